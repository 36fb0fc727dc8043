#pragma once

namespace qvo {

// Parses the command line, runs one flow and returns the process exit status.
int Main(int argc, char** argv);

}  // namespace qvo
