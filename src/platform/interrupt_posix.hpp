#pragma once

// POSIX side of the interrupt: the descriptor that blocking waits poll beside their line.
namespace qvo {

// Readable once an interrupt has been caught; -1 outside any scope.
int interruptFd();

// Lines whose exclusive flag (TIOCEXCL) this process set: an end of the process outside any
// scope clears it on each, since the flag outlives the descriptor while a pseudo-terminal's
// other end stays open. Safe from any thread.
void holdExclusiveLine(int fd);
void dropExclusiveLine(int fd);

// The environment variable through which the fleet runner gives a child its process id; the
// child ends as on SIGHUP when that process is gone.
inline constexpr const char* kRunnerPidVariable = "QVO_FLEET_RUNNER_PID";

}  // namespace qvo
