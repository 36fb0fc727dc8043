/*
 * Compares exact text and values: hex dump strings, the progress and step lines a console draws,
 * and two checksum functions. The console tests share a fixture that points the console at an
 * in-memory stream and captures the log beside it, so what is drawn and what is logged can be
 * checked separately. They empty the stream between calls, so that each expectation covers one
 * call, while the captured log is left to grow and is mostly searched instead of compared whole.
 */
#include "common/qvo_aux.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/log.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

// With rows of 32 bytes, a dump that fills a row opens with a newline and the shift, and a shorter
// one does not. no_ss drops only that opening; the break before a second row stays.
struct HexCase {
  std::vector<uint8_t> bytes;
  std::string shift;
  bool no_ss;
  std::string expected;
};

// Builds the expected dump independently of the tested function: groups(2, 0x10) gives " 10 10".
// The buffer holds exactly a blank, two digits and the terminator.
std::string groups(int n, uint8_t value) {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, " %02X", value);
    s += buf;
  }
  return s;
}

TEST(SplitHexBuff, RowsShiftAndLeadingNewline) {
  const HexCase cases[] = {
      {{0x01, 0xAB}, "", false, " 01 AB"},
      {std::vector<uint8_t>(16, 0x10), "", false, groups(16, 0x10)},
      {std::vector<uint8_t>(32, 0xFF), "", false, "\n" + groups(32, 0xFF)},
      {std::vector<uint8_t>(33, 0x00), "\t", false, "\n\t" + groups(32, 0x00) + "\n\t 00"},
      {std::vector<uint8_t>(33, 0x00), "\t", true, groups(32, 0x00) + "\n\t 00"},
      {{}, "", false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(splitHexBuff(ByteSpan(c.bytes), 32, c.shift, c.no_ss), c.expected) << c.bytes.size();
  EXPECT_EQ(splitHexBuff(std::nullopt), "NONE");
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Must stay declared before console, which is built with its address and is destroyed first.
  std::ostringstream out;
  test::LogCapture logged{log::INFO};
  Console console{&out};
};

const std::string kDotsText(30, '.');

// Text is padded to 40 columns (12 + 28). The bar has 50 cells, one '=' per full 2%, then '>':
// 47.9 gives 23 '=', '>' and 26 blanks. At 100 the '>' comes on top of 50 '='.
TEST_F(ConsoleTest, ProgressBarWidthsAndLogRecords) {
  console.printStatus("Writing data", 0);
  EXPECT_EQ(out.str(), "\r" + std::string("Writing data") + std::string(28, ' ') + " [>" +
                           std::string(49, ' ') + "] (0%)");
  EXPECT_EQ(logged.text(), "INFO Status: Writing data Started\n");
  out.str("");
  console.printStatus("Writing data", 47.9);
  EXPECT_EQ(out.str(), "\rWriting data" + std::string(28, ' ') + " [" + std::string(23, '=') + ">" +
                           std::string(26, ' ') + "] (47%)");
  out.str("");
  console.printStatus("Writing data", 99.9);
  EXPECT_EQ(out.str(),
            "\rWriting data" + std::string(28, ' ') + " [" + std::string(49, '=') + ">] (99%)");
  out.str("");
  console.printStatus("Writing data", 100);
  EXPECT_EQ(out.str(),
            "\rWriting data" + std::string(28, ' ') + " [" + std::string(50, '=') + ">] (100%)");
  EXPECT_NE(logged.text().find("INFO Status: Writing data Finished\n"), std::string::npos);
}

// The result is right-aligned in 30 columns after the dots: 23 + 7 for TIMEOUT, 28 + 2 for OK.
// Text over 40 columns is kept whole and pushes the rest right.
TEST_F(ConsoleTest, StepLinesPadAndAlign) {
  console.finallizeStepStatus("", "TIMEOUT");
  EXPECT_EQ(out.str(),
            "\r" + std::string(40, ' ') + " " + kDotsText + std::string(23, ' ') + "TIMEOUT\n");
  out.str("");
  const std::string longText(45, 'x');
  console.finallizeStepStatus(longText, "OK");
  EXPECT_EQ(out.str(), "\r" + longText + " " + kDotsText + std::string(28, ' ') + "OK\n");
}

// Disabling the console silences only the stream; log records and the error count go on.
TEST_F(ConsoleTest, DisabledConsoleStillLogs) {
  console.cli_Enable(false);
  console.printStatus("Openning port");
  console.printError("boom");
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(logged.text().find("INFO Status: Openning port"), std::string::npos);
  EXPECT_NE(logged.text().find("ERROR  0\t boom"), std::string::npos);
  EXPECT_EQ(console.global_error_count, 1);
}

TEST_F(ConsoleTest, PrintErrorClosesOpenStatusAsFailed) {
  console.printStatus("Step");
  out.str("");
  console.printError("bad");
  EXPECT_EQ(out.str(), "\rStep" + std::string(36, ' ') + " " + kDotsText + std::string(24, ' ') +
                           "FAILED\n\nError  0\t bad\n");
  EXPECT_TRUE(console.global_stat.empty());
  ASSERT_EQ(console.global_errors.size(), 1u);
}

TEST(SerialApiChecksums, KnownValues) {
  const Bytes soft_reset = {0x03, 0x00, 0x08};
  // The bytes combine to 0x0B, whose complement is 0xF4.
  EXPECT_EQ(Checksum(soft_reset), 0xF4);
  // CRC-16/SPI-FUJITSU check value over "123456789".
  const std::string check = "123456789";
  const Bytes data(check.begin(), check.end());
  EXPECT_EQ(calcSigmaCRC16(0x1D0F, data, 0, data.size()), 0xE5CC);
  // 0xCC9C is the register after the single marker byte 0x00 from 0x1D0F.
  const Bytes zero = {0x00};
  EXPECT_EQ(calcSigmaCRC16(0x1D0F, zero, 0, 1), 0xCC9C);
  // A range that runs past the end of the data counts the absent byte as 0xFF.
  EXPECT_EQ(calcSigmaCRC16(0x1D0F, {}, 0, 1), calcSigmaCRC16(0x1D0F, Bytes{0xFF}, 0, 1));
}

}  // namespace
}  // namespace qvo
