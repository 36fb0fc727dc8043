#pragma once
// A single board command recorded into the results store, so that a technician's script keeps
// a record too: only with --store, or QVO_STORE outside a fleet run (whose steps the run itself
// records). The console's reports pass through unchanged and are kept; at the result they are
// written as a run of one board and one step.
#include <optional>
#include <string>
#include <vector>

namespace qvo {

struct Arguments;

// The store the command records into; nullopt for none, with `error` set when the one asked for
// cannot be used (a password in its URL, an engine this build lacks).
std::optional<std::string> singleRunStore(const Arguments& args, std::string& error);

// Wraps the run's console sink so that the command is recorded into `location`.
void recordThisRun(const Arguments& args, const std::vector<std::string>& words,
                   const std::string& location);

}  // namespace qvo
