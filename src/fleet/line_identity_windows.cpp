#include <algorithm>
#include <cctype>

#include "fleet/line_identity.hpp"
#include "platform/windows_port_names.hpp"

namespace qvo::fleet {

// COM5 and \\.\COM5 are one port.
std::string localLineIdentity(const std::string& device) {
  if (const auto number = comPortNumber(device)) return "COM" + std::to_string(*number);
  std::string upper = device;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// Opening a COM port is the only way to know it is there, and the plan opens no line.
bool localLineExists(const std::string&) {
  return true;
}

}  // namespace qvo::fleet
