#pragma once
// Names and texts as a hostile device, file name or service may make them, with what a log line
// or a terminal is to show of each.
#include <string>

namespace qvo::test {

struct HostileText {
  std::string raw;
  std::string shown;
};

inline const HostileText kHostileTexts[] = {
    {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    {"x\nCRITICAL [2026-01-01 00:00:00,000]  forged",
     "x\\x0ACRITICAL [2026-01-01 00:00:00,000]  forged"},
    {"x\r\nERROR", "x\\x0D\\x0AERROR"},
    {"\x1b]0;pwned\x07title", "\\x1B]0;pwned\\x07title"},
    {"\x1b[2J\x1b[1;1Hclear", "\\x1B[2J\\x1B[1;1Hclear"},
    {"back\bspace\x7f", "back\\x08space\\x7F"},
    {std::string("nul\0byte", 8), "nul\\x00byte"},
    {"c1\xc2\x9b?25l", "c1\\xC2\\x9B?25l"},
    {"c1 \x9b"
     "2J, \xff\xc3",
     "c1 \\x9B2J, \\xFF\\xC3"},
    {"C:\\fw\\app.hex", "C:\\fw\\app.hex"},
    {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
};

}  // namespace qvo::test
