#pragma once
// Which lines the service offers, and which client holds each. A line is known by the device
// it is, not by the name a client sent: "/dev/pts/./3", "../../dev/pts/3" and a symbolic link
// all name one line.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "common/qvo_serialport.hpp"

namespace qvo::service {

struct LineIdentity {
  std::string real_path;  // what the service opens: the name checked is the name opened
  dev_t rdev = 0;         // the character device's number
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
