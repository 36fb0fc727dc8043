#include "platform/usb_location.hpp"

#include <gtest/gtest.h>

namespace qvo {
namespace {

TEST(UsbLocation, TheInterfaceComponentOfASysfsPath) {
  const std::pair<const char*, const char*> cases[] = {
      // usb-serial: the tty sits under its interface
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3.2/1-3.2:1.0/ttyUSB0", "1-3.2:1.0"},
      // cdc-acm: the device link is the interface itself; the second port of a dual adapter
      {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.2", "3-1:1.2"},
      {"/sys/devices/platform/soc/3f980000.usb/usb1/1-1/1-1.1/1-1.1.3/1-1.1.3:1.0/ttyUSB1",
       "1-1.1.3:1.0"},
      // not USB: a built-in UART, a PCI card
      {"/sys/devices/platform/serial8250/tty/ttyS0", ""},
      {"/sys/devices/pci0000:00/0000:00:16.3/tty/ttyS4", ""},
      // names that only look close
      {"/sys/devices/usb1/1-3", ""},
      {"/sys/devices/usb1/1-3:1", ""},
      {"/sys/devices/usb1/1-.2:1.0", ""},
      {"", ""},
  };
  for (const auto& [path, location] : cases)
    EXPECT_EQ(usbLocationFromSysfsPath(path), location) << path;
}

}  // namespace
}  // namespace qvo
