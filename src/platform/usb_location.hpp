#pragma once
#include <string>
#include <string_view>

namespace qvo {

// The USB interface a Linux device sits under, from its sysfs path
// (".../usb1/1-3/1-3.2/1-3.2:1.0/ttyUSB0" gives "1-3.2:1.0": bus 1, hub port 3, its port 2,
// configuration 1, interface 0). Empty when no component of the path is a USB interface.
std::string usbLocationFromSysfsPath(std::string_view path);

}  // namespace qvo
