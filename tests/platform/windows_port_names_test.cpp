/*
 * Checks how port names and USB instance ids in Windows spelling are taken apart. Each test walks
 * a table of inputs with expected results and prints the input when a row fails, so one bad row
 * does not stop the others. The two COM tests share a rule: only a well-formed COM number counts,
 * in either letter case.
 */
#include "platform/windows_port_names.hpp"

#include <gtest/gtest.h>

namespace qvo {
namespace {

// The expected value has the parser's own return type, so rows compare directly. Each row expects
// an id; a std::nullopt inside one stands for its serial number.
struct IdCase {
  const char* id;
  std::optional<UsbHardwareId> expected;
};

TEST(UsbHardwareId, ParsesVendorProductAndSerial) {
  const IdCase cases[] = {
      {R"(USB\VID_10C4&PID_EA60\0001)", UsbHardwareId{0x10C4, 0xEA60, "0001"}},
      {R"(usb\vid_10c4&pid_ea60\a1b2C3)", UsbHardwareId{0x10C4, 0xEA60, "a1b2C3"}},
      {R"(USB\VID_0403&PID_6001&REV_0600\FT1ABCDE)", UsbHardwareId{0x0403, 0x6001, "FT1ABCDE"}},
      // Windows makes an instance up for a device without serial number, and for each
      // interface of a composite device.
      {R"(USB\VID_2341&PID_0043\6&2B5C1E0&0&2)", UsbHardwareId{0x2341, 0x0043, std::nullopt}},
      {R"(USB\VID_1915&PID_520F&MI_01\7&1A2B3C&0&0001)",
       UsbHardwareId{0x1915, 0x520F, std::nullopt}},
      {R"(USB\VID_FFFF&PID_0000)", UsbHardwareId{0xFFFF, 0, std::nullopt}},
      {R"(USB\VID_10C4&PID_EA60\)", UsbHardwareId{0x10C4, 0xEA60, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUsbHardwareId(c.id), c.expected) << c.id;
}

// Near misses: a vendor of three digits, a product of five, a G among the hex digits, the two
// fields swapped, no product, and text straight after the last digit.
TEST(UsbHardwareId, RefusesWhatIsNotAUsbDeviceId) {
  for (const char* id :
       {"", R"(ACPI\PNP0501\1)", R"(FTDIBUS\VID_0403+PID_6001+A1\0000)",
        R"(USB\VID_10C&PID_EA60\1)", R"(USB\VID_10C4&PID_EA6G\1)", R"(USB\PID_EA60&VID_10C4\1)",
        R"(USB\VID_10C4\1)", R"(USB\VID_10C4&PID_EA601\1)", "USB\\VID_10C4&PID_EA60x"}) {
    EXPECT_EQ(parseUsbHardwareId(id), std::nullopt) << id;
  }
}

// A name that already has the prefix comes back unchanged, and so does text that is no COM name;
// letter case is kept.
TEST(Win32DevicePath, PrefixesComPortsOnly) {
  const std::pair<const char*, const char*> cases[] = {{"COM1", R"(\\.\COM1)"},
                                                       {"COM12", R"(\\.\COM12)"},
                                                       {"com256", R"(\\.\com256)"},
                                                       {R"(\\.\COM3)", R"(\\.\COM3)"},
                                                       {"COM", "COM"},
                                                       {"COM0", "COM0"},
                                                       {"COM1x", "COM1x"},
                                                       {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                                                       {"", ""}};
  for (const auto& [name, path] : cases) EXPECT_EQ(win32DevicePath(name), path) << name;
}

// COM012 has no number although COM12 has one: a leading zero is refused. 256 is the highest
// number accepted.
TEST(ComPortNumber, OnePortHasOneNumberHoweverSpelled) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"COM1", 1},        {"com12", 12},  {R"(\\.\COM12)", 12}, {"COM256", 256}, {"COM257", {}},
      {"COM0", {}},       {"COM012", {}}, {"COM", {}},          {"COM1x", {}},   {R"(\\.\)", {}},
      {"/dev/ttyS0", {}}, {"", {}},       {"COM1000", {}}};
  for (const auto& [name, number] : cases) EXPECT_EQ(comPortNumber(name), number) << name;
}

}  // namespace
}  // namespace qvo
