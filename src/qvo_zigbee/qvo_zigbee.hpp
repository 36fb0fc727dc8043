#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/version.hpp"

namespace qvo {

// Version of the tool, shown by the banner as four two-digit hex groups (00.00.00.04): the
// project version's components, one byte each.
inline constexpr uint32_t MY_VERSION =
    (kVersionMajor << 24) | (kVersionMinor << 16) | (kVersionPatch << 8) | kVersionTweak;
// EZSP protocol version that connect asks the board for, unless -pv says otherwise.
inline constexpr int PROTOCOL_VERSION = 13;

struct Arguments;

// A command whose code stands above the flows (fleet, which reads the option tables and runs
// the flows as child processes). It writes its own output and returns its exit status.
struct OuterCommand {
  const char* name;
  int (*run)(const Arguments& args, const std::string& program);
};

// Parses the command line, runs one flow and returns the process exit status:
// 0, -1 for a failure a flow detected, 2 for a usage error. `outer` serves the commands of the
// table that name no flow; without one, such a command is a usage error.
int Main(int argc, char** argv, std::initializer_list<OuterCommand> outer = {});

// "*** Platform: <OS name> Version: 00.00.00.04 ***", the line printed without a sub-command.
std::string bannerLine();

// "qvo_zigbee 0.0.0.4", the line printed by --version.
std::string versionLine();

}  // namespace qvo
