#pragma once
#include <string>

namespace qvo {
struct Arguments;
}

namespace qvo::fleet {

// `qvo_zigbee fleet`: reads the job, plans the boards, runs the steps as child processes of
// `program` and reports; returns 0 (every board passed), 1 (one failed), 2 (a bad job file or
// usage), 130 (the user's interrupt) or 128 + N (signal N: SIGTERM, SIGHUP, SIGPIPE).
int fleetMain(const Arguments& args, const std::string& program);

}  // namespace qvo::fleet
