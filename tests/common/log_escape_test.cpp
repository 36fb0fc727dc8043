#include "common/log_escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/hostile_text.hpp"
#include "support/log_capture.hpp"

namespace qvo::log {
namespace {

using namespace std::string_literals;

// Outside text cannot forge a record: every control byte and the backslash are shown as
// \xNN; printable text, UTF-8 included, stays as it is.
TEST(LogEscaping, ControlBytesAndBackslashBecomeHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"open\nCRITICAL [forged]  x", "open\\x0ACRITICAL [forged]  x"},
      {"a\rb\tc\x1b[2J", "a\\x0Db\\x09c\\x1B[2J"},
      {"nul\0end"s, "nul\\x00end"},
      {"\x7f", "\\x7F"},
      {"C:\\x0A", "C:\\x5Cx0A"},  // a literal "\x0A" does not pass for an escaped newline
      {"csi\xc2\x9bJ", "csi\\xC2\\x9BJ"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escaped(in), out) << out;
}

TEST(LogEscaping, ControlsEscapedKeepsTheBackslash) {
  for (const auto& c : test::kHostileTexts) EXPECT_EQ(controlsEscaped(c.raw), c.shown) << c.shown;
  EXPECT_EQ(controlsEscaped("\\\\.\\COM3"), "\\\\.\\COM3");
  EXPECT_EQ(controlsEscaped(" 0\t boom"), " 0\t boom");
}

// Every record is one line, whatever its message holds: the escaping is the log's own, not
// each call site's.
TEST(LogEscaping, EveryRecordStaysOneLine) {
  for (const auto& c : test::kHostileTexts) {
    test::LogCapture logged;
    critical("Can't open port " + c.raw);
    EXPECT_EQ(logged.text(), "CRITICAL Can't open port " + c.shown + "\n") << c.shown;
  }
}

// A traffic record keeps its hex dump's rows, while its head and anything but the rows' line
// breaks is escaped like any other record.
TEST(LogEscaping, TrafficDumpKeepsItsRowsOnly) {
  for (const auto& c : test::kHostileTexts) {
    test::LogCapture logged;
    recordWithDump(INFO, "SerialPort.Read(" + c.raw + "):", "\n 7E 1A\n C1\x1b");
    EXPECT_EQ(logged.text(), "INFO SerialPort.Read(" + c.shown + "):\n 7E 1A\n C1\\x1B\n")
        << c.shown;
  }
}

}  // namespace
}  // namespace qvo::log
