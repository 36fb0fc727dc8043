#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Port names of Windows, pure so that every system's suite tests them.
namespace qvo {

// The path CreateFile takes for a port name: ports from COM10 up open only as "\\.\COM10",
// so every "COMn" (any case, n from 1) gets that prefix; other names are kept as they are.
std::string win32DevicePath(const std::string& name);

// The number of a COM port named "COMn" or "\\.\COMn" (any case, n from 1 to 256, no leading
// zero): one port has one number however a client spells it. nullopt for any other name.
std::optional<int> comPortNumber(std::string_view name);

// What a Windows device instance id tells of a USB device.
struct UsbHardwareId {
  int64_t vid = 0;
  int64_t pid = 0;
  // nullopt when Windows made the instance part up (it then holds '&'): no serial number.
  std::optional<std::string> serial;
  bool operator==(const UsbHardwareId&) const = default;
};

// Parses `USB\VID_xxxx&PID_xxxx[&...]\instance` (letters in any case, four hex digits each);
// nullopt for anything else, such as a port that is not on USB.
std::optional<UsbHardwareId> parseUsbHardwareId(std::string_view id);

}  // namespace qvo
