// Windows side of the served lines: a line is a COM port the system knows, "COMn" or
// "\\.\COMn" alike. There are no pseudo-terminals to allow.
#include <windows.h>

#include "platform/windows_port_names.hpp"
#include "served_lines.hpp"

namespace qvo::service {

std::optional<LineIdentity> serialDevice(const std::string& name) {
  const auto number = comPortNumber(name);
  if (!number) return std::nullopt;
  const std::string port = "COM" + std::to_string(*number);
  char target[512];
  if (::QueryDosDeviceA(port.c_str(), target, sizeof target) == 0) return std::nullopt;
  return LineIdentity{port, static_cast<uint64_t>(*number)};
}

bool pseudoTerminal(const LineIdentity&) {
  return false;
}

bool ptyMultiplexer(const LineIdentity&) {
  return false;
}

}  // namespace qvo::service
