#pragma once
// The serial ports the operating system lists; one source file per system.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qvo {

// One entry of a port listing. "uuid" is absent for a USB device without serial number; a
// remote host may report it as an integer.
struct PortRecord {
  std::string name;
  int64_t vid = 0;
  int64_t pid = 0;
  std::optional<std::variant<std::string, int64_t>> uuid;
  std::string description;
  // The physical socket: the USB port path and interface as Linux names them ("1-3.2:1.0"), or
  // Windows' location path. Empty when the system gives none (not USB, an older service).
  std::string location{};
  int64_t combinedId() const { return vid * 65536 + pid; }
};

// Why a QVO_EXTRA_PORTS entry cannot be a line of this system, or "": one source file per system.
std::string extraPortProblem(const std::string& name);
// The operating system's own enumeration behind localPortList; one source file per system.
std::vector<PortRecord> systemPortList();

}  // namespace qvo
