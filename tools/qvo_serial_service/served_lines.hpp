#pragma once
// Which lines the service offers, and which client holds each. A line is known by the device
// it is, not by the name a client sent: "/dev/pts/./3", "../../dev/pts/3" and a symbolic link
// all name one line.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "port/qvo_serialport.hpp"

namespace qvo::service {

struct LineIdentity {
  std::string real_path;  // what the service opens: the name checked is the name opened
  // The character device's number on POSIX, the COM port's number on Windows.
  uint64_t rdev = 0;
};

// What the service offers: the serial lines of the port listing (USB, ACM, platform UARTs),
// and pseudo-terminals only when allowed (the simulator and tests). A pseudo-terminal may be
// another user's login session.
struct ServedLines {
  bool allow_pty = false;
};

// The line that `device` names when the service offers it, else the refusal text for the
// client. `listing` is the machine's port listing.
std::variant<LineIdentity, std::string> resolveServedLine(const std::string& device,
                                                          const std::vector<PortRecord>& listing,
                                                          const ServedLines& rules);

// The operating system's side, in served_lines_posix.cpp and served_lines_windows.cpp.
// The serial device `name` reaches, when it is one of this machine.
std::optional<LineIdentity> serialDevice(const std::string& name);
// Whether `line` is a pseudo-terminal (Windows has none).
bool pseudoTerminal(const LineIdentity& line);
// Whether `line` is the pseudo-terminal multiplexer (ptmx, under any of its names): each open
// of it makes a new pseudo-terminal, so it is no line to serve.
bool ptyMultiplexer(const LineIdentity& line);

// Lines open through any connection: one client per line.
class DeviceClaims {
 public:
  bool claim(const LineIdentity& line);
  void release(const LineIdentity& line);

 private:
  std::mutex lock_;
  std::vector<LineIdentity> in_use_;
};

}  // namespace qvo::service
