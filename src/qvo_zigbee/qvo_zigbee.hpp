#pragma once
#include <cstdint>
#include <string>

namespace qvo {

// Version of the tool, shown by the banner as four two-digit hex groups (00.00.00.04).
inline constexpr uint32_t MY_VERSION = 4;
// EZSP protocol version that connect asks the board for, unless -pv says otherwise.
inline constexpr int PROTOCOL_VERSION = 13;

// Parses the command line, runs one flow and returns the process exit status:
// 0, -1 for a failure a flow detected, 2 for a usage error.
int Main(int argc, char** argv);

// "*** Platform: <OS name> Version: 00.00.00.04 ***", the line printed without a sub-command.
std::string bannerLine();

}  // namespace qvo
