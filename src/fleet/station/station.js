// The station page: renders the run from its event stream.
