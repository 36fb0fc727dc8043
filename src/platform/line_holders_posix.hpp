#pragma once
// Which processes hold a character device open, read from /proc/PID/fd and fdinfo (under a
// root that tests replace with a fixture tree).
#include <sys/types.h>

#include <optional>
#include <string>

namespace qvo {

struct LineQuery {
  dev_t rdev = 0;                     // the line
  std::optional<unsigned> pty_index;  // its number when it is a pseudo-terminal's slave
  // The devpts instance that slave lives in (its node's st_dev): each mount of devpts (a
  // container's) numbers its terminals from 0, so a number alone names one in each.
  std::optional<dev_t> pty_instance{};
  pid_t self = 0;   // this process, whose descriptor
  int own_fd = -1;  // `own_fd` does not count
};

// Whether some process holds the line, not counting a process that holds the other end of the
// pseudo-terminal (its owner: a simulator, socat, a serial server keep both ends). nullopt when
// that cannot be told (no such tree, or a process's descriptors that may not be read).
std::optional<bool> lineHeldByAnotherProcess(const LineQuery& line,
                                             const std::string& proc_root = "/proc");

// The number N of /dev/pts/N when `rdev` is a pseudo-terminal's slave.
std::optional<unsigned> ptySlaveIndex(dev_t rdev);

}  // namespace qvo
