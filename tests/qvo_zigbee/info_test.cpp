/*
 * Tests the board information report at two levels. The InfoReport tests print a hand-filled
 * BoardInfo into a console of their own and compare the text. The InfoFlowTest tests run infoFunc
 * from the arguments to the closed port, with a scripted board that answers the block read and the
 * two token reads. fullRecord and fullBlock describe the same board, once decoded and once as
 * bytes, so both levels expect the same kFullReport.
 */
#include "qvo_zigbee/info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "common/strfmt.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "support/console_text.hpp"
#include "support/fake_board.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"
#include "zigbee/ezsp_frame_ids.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {
namespace {

using test::BoardAnswer;
using test::FakeBoard;
using test::FakeLine;
using test::FakeTime;
using test::HostEzsp;
using test::LogCapture;

constexpr uint32_t kBuildTs = 1684332202;  // 2023-05-17T14:03:22 UTC
constexpr uint8_t kReadNvm = 0x2A;

// The serial-number record: parent 0x0807060504030201, the build time, sequence 12345, and
// its check byte 0x8A (0xFF XOR the first 15 bytes).
const std::array<uint8_t, 16> kSn = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                     0xAA, 0xDE, 0x64, 0x64, 0x39, 0x30, 0x00, 0x8A};

// Report texts are compared in UTC so they do not depend on the machine's zone.
using UtcTest = test::UtcZone;

// Every optional field is filled here, so a test gets a shorter report by resetting fields. Some
// values show up in another form: lock status 2 prints as APP_LOCKED, and version 0x0203000A as
// 02.03.00.10.
BoardInfo fullRecord() {
  BoardInfo info;
  info.core_version = 0x0102;
  info.build_seq = 1234;
  info.build_ts = kBuildTs;
  info.hw_revision = 0x00A1;
  info.sdk_version = 0x0203000A;
  info.chip_uuid = 0x0011223344556677ULL;
  info.sn_raw = kSn;
  info.bootloader_version = 0x02030003;
  info.bootloader_crc32 = 0xDEADBEEF;
  info.lock_status = 2;
  info.se_version = 0x00010002;
  info.image_base_min = 0x40000;
  info.image_base_max = 0x80000;
  info.page_size = 0x2000;
  info.family_name = "EFR32MG21";
  info.chip_name = "EFR32MG21A020F1024IM32";
  info.crc32_key_update = 0x12345678;
  info.b_user_data_valid = true;
  info.b_user_data_pin_valid = true;
  return info;
}

// The same board as it sends its information block.
Bytes fullBlock() {
  // 70 bytes reach just past the flag byte at offset 69, the last one written below.
  Bytes b(70, 0);
  // Writes the low `width` bytes of `v` from offset `at`, most significant first: put(2, 1234, 4)
  // stores 00 00 04 D2.
  auto put = [&](size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
  };
  put(0, 0x0102, 2);
  put(2, 1234, 4);
  put(6, kBuildTs, 4);
  put(10, 0x00A1, 2);
  // These bytes go out as 0A 00 03 02 and, read from the least significant end, give the
  // 0x0203000A of fullRecord.
  put(12, 0x0A000302, 4);  // the version field is least significant byte first
  put(16, 0x0011223344556677ULL, 8);
  std::copy(kSn.begin(), kSn.end(), b.begin() + 24);
  put(40, 0x02030003, 4);
  put(44, 0xDEADBEEF, 4);
  b[48] = 2;
  put(49, 0x00010002, 4);
  put(53, 0x40000, 4);
  put(57, 0x80000, 4);
  put(61, 0x2000, 2);
  b[63] = 1;  // EFR32MG21
  b[64] = 4;  // EFR32MG21A020F1024IM32
  put(65, 0x12345678, 4);
  // Two bits are set, matching the two user data flags that fullRecord marks valid.
  b[69] = 0x03;
  return b;
}

// The decoded lines read the raw bytes least significant first. Bytes 8 to 11, AA DE 64 64, make
// 0x6464DEAA, which is 1684332202 or kBuildTs; bytes 12 to 14, 39 30 00, make 0x003039, which is
// 12345 and prints with six digits.
const std::string kSnText =
    "\n\tSN:\n"
    "\t\tRAW: 01 02 03 04 05 06 07 08 AA DE 64 64 39 30 00 8A\n"
    "\t\tPRG. UUID: \t0807060504030201\n"
    "\t\tTIMESATMP: \t2023-05-17T14:03:22\n"
    "\t\tSEQUENCE: \t012345\n"
    "\t\tCRC8: \t\t8a\n"
    "\t\tVALID: \t\tYES\n";

// The number bases are mixed: the build sequence and the version bytes are decimal, while the core
// version, checksums, image limits, page size and revision are hexadecimal. The odd spacing and
// tabs are part of the expected text.
const std::string kFullReport =
    "\n\tFIRMWARE:\n"
    "\t\tQVO CORE VERSION: \t0102\n"
    "\t\tBUILD SEQUENCE: \t00001234\n"
    "\t\tBUILD DATETIME: \t2023-05-17T14:03:22\n"
    "\t\tVERSION: \t\t02.03.00.10\n"
    "\t\tBOOTLOADER VERSION: \t02.03.00.03\n"
    "\t\tBOOTLOADER CRC32: \tdeadbeef\n"
    "\t\tSE VERSION:       \t00.01.00.02\n"
    "\t\tIMAGE MIN:       \t00040000\n"
    "\t\tIMAGE MAX:       \t00080000\n"
    "\t\tPAGE SIZE:       \t00002000\n"
    "\t\tCRC32 KEY UPDATE:\t12345678\n"
    "\t\tUSER DATA:\t\tVALID\n"
    "\t\tUSER DATA PIN:\tVALID\n"
    "\n\tHARDWARE:\n"
    "\t\tREVISION: \t00a1\n"
    "\t\tCHIP UUID: \t0011223344556677\n"
    "\t\tLOCK: \t\tAPP_LOCKED\n"
    "\t\tFAMILY: \tEFR32MG21\n"
    "\t\tCHIP: \t\tEFR32MG21A020F1024IM32\n" +
    kSnText;

using InfoReport = UtcTest;

// Uses a console of its own, so the shared one needs no set-up or clean-up here.
std::string printed(const BoardInfo& info) {
  std::ostringstream out;
  Console console(&out);
  printPomeloBoardInfo(info, console);
  return out.str();
}

// The highest byte comes first. Two digits are a minimum width, not a limit: 0x64FF0001 gives
// 100.255.00.01.
TEST(InfoVersionText, FourBytesAsTwoDigitDecimals) {
  const std::pair<uint32_t, const char*> cases[] = {{0x07030100, "07.03.01.00"},
                                                    {0x0203000A, "02.03.00.10"},
                                                    {0x64FF0001, "100.255.00.01"},
                                                    {0, "00.00.00.00"}};
  for (const auto& [version, text] : cases)
    EXPECT_EQ(func_update_version_int_to_str(version), text);
}

TEST_F(InfoReport, FullRecordPrintsEveryLine) {
  EXPECT_EQ(printed(fullRecord()), kFullReport);
}

TEST_F(InfoReport, ShortBlockRecordPrintsOnlyTheFixedLines) {
  BoardInfo info = fullRecord();
  info.se_version = 0;
  info.lock_status = 0;
  info.image_base_min.reset();
  info.image_base_max.reset();
  info.page_size.reset();
  info.crc32_key_update.reset();
  info.family_name.reset();
  info.chip_name.reset();
  info.b_user_data_valid.reset();
  info.b_user_data_pin_valid.reset();
  EXPECT_EQ(printed(info),
            "\n\tFIRMWARE:\n"
            "\t\tQVO CORE VERSION: \t0102\n"
            "\t\tBUILD SEQUENCE: \t00001234\n"
            "\t\tBUILD DATETIME: \t2023-05-17T14:03:22\n"
            "\t\tVERSION: \t\t02.03.00.10\n"
            "\t\tBOOTLOADER VERSION: \t02.03.00.03\n"
            "\t\tBOOTLOADER CRC32: \tdeadbeef\n"
            "\t\tSE VERSION:       \t00.00.00.00\n"
            "\n\tHARDWARE:\n"
            "\t\tREVISION: \t00a1\n"
            "\t\tCHIP UUID: \t0011223344556677\n"
            "\t\tLOCK: \t\tUNLOCKED\n" +
                kSnText);
}

// Code 2 is covered by the full report. Codes 5 and 255 have no name and give a line without the
// usual tabs.
TEST_F(InfoReport, LockCodesAndFlagLines) {
  const std::pair<int, const char*> locks[] = {{0, "\t\tLOCK: \t\tUNLOCKED\n"},
                                               {1, "\t\tLOCK: \t\tDBG_LOCKED\n"},
                                               {3, "\t\tLOCK: \t\tFULL_LOCKED\n"},
                                               {5, "\t\tLOCK:UNKNOWN\n"},
                                               {255, "\t\tLOCK:UNKNOWN\n"}};
  for (const auto& [code, line] : locks) {
    BoardInfo info = fullRecord();
    info.lock_status = static_cast<uint8_t>(code);
    EXPECT_NE(printed(info).find(line), std::string::npos) << code;
  }
  BoardInfo pin_only = fullRecord();
  // Empty braces clear the optional; they do not store false in it.
  pin_only.b_user_data_valid = {};
  const std::string text = printed(pin_only);
  // The colon matters: "USER DATA:" does not match the "USER DATA PIN:" line, which must still be
  // there.
  EXPECT_EQ(text.find("USER DATA:"), std::string::npos);
  EXPECT_NE(text.find("\t\tUSER DATA PIN:\tVALID\n"), std::string::npos);
}

// The text of a finished step: it starts with a carriage return and ends with OK and a newline.
std::string stepLine(const char* text) {
  return "\r" + test::stepText(text, "OK") + "\n";
}

// A 16-byte token reply: length byte, then the text padded with zero characters.
Bytes token(const std::string& text) {
  // The text must fit in the 16 bytes after the length byte, since the copy does not check it.
  Bytes reply(17, 0);
  reply[0] = 16;
  std::copy(text.begin(), text.end(), reply.begin() + 1);
  return reply;
}

// Runs infoFunc over a scripted board, with the flows' console writing into `out`.
class InfoFlowTest : public UtcTest {
 protected:
  void SetUp() override {
    // The base class sets the zone to UTC first, and TearDown restores in the reverse order.
    UtcTest::SetUp();
    previous_ = setZigbeeFactory([this](int pv) {
      // Noted so that a test can check which version the flow passed to the factory.
      protocol_version = pv;
      return std::make_unique<ZigbeeClass>(pv, ash_);
    });
    console().setStream(&out);
    args.device = "fake";
    args.debug_format = "%(levelname)s %(message)s";
    board.on_command = [this](const HostEzsp& c) { return answer(c); };
  }
  void TearDown() override {
    setZigbeeFactory(previous_);
    console().setStream(nullptr);
    UtcTest::TearDown();
  }

  // Plays the board's side: token 1 gets the manufacturer string and other tokens the board name,
  // and a read request gets the block. The replies are members looked up at call time, so a test
  // can change one before it runs the flow.
  BoardAnswer answer(const HostEzsp& c) {
    if (c.frame_id == EzspFrameIds::EZSP_GET_MFG_TOKEN && !c.params.empty())
      return c.params[0] == 1 ? mfg_string : board_name;
    const Bytes p = c.customPayload();
    if (!p.empty() && p[0] == kReadNvm) return read_reply;
    // Other commands get no reply from this handler.
    return BoardAnswer::silence();
  }

  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  FakeBoard board{line};
  BoardAnswer read_reply = BoardAnswer::custom(kReadNvm, fullBlock());
  BoardAnswer mfg_string = BoardAnswer::data(token("Marqen"));
  BoardAnswer board_name = BoardAnswer::data(token("Pomelo"));
  int protocol_version = 0;
  std::ostringstream out;
  Arguments args;
  LogCapture log;

 private:
  std::shared_ptr<AshClass> ash_ = std::make_shared<AshClass>(
      time, [this](const std::string& n, int b) { return test::makeFakePort(line, n, b, true); });
  ZigbeeFactory previous_;
};

TEST_F(InfoFlowTest, PrintsTheWholeReportBetweenOpenAndClose) {
  args.protocol_version = 9;
  board.protocol_version = 9;
  ASSERT_EQ(infoFunc(args), 0) << log.text();
  // "Marqen" and "Pomelo" have six letters each, so ten zero characters fill up the 16 bytes.
  const std::string zeros(10, '\0');  // token texts are printed whole
  EXPECT_EQ(out.str(), stepLine("Openning port") + "\n\t\t\t\tBOARD INFORMATION\n" + kFullReport +
                           "\n\tMFG STRING:\n\t\tMarqen" + zeros +
                           "\n\n\tMFG_BOARD_NAME:\n\t\tPomelo" + zeros + "\n" +
                           stepLine("Close port"));
  EXPECT_EQ(protocol_version, 9);
  // The information block is asked for at 0xFFFF00, 49 bytes.
  ASSERT_FALSE(board.customPayloads().empty());
  EXPECT_EQ(board.customPayloads()[0], (Bytes{kReadNvm, 0xFF, 0xFF, 0x00, 0x00, 49}));
}

// Covers two ways to fail, a reply of one status byte and no reply; both print None, and the flow
// still closes the port and returns 0.
TEST_F(InfoFlowTest, TokenFailuresPrintNoneAndStillSucceed) {
  mfg_string = BoardAnswer::data({0x05});  // an error status instead of a length
  board_name = BoardAnswer::silence();
  ASSERT_EQ(infoFunc(args), 0) << log.text();
  const std::string text = out.str();
  EXPECT_NE(text.find("\n\tMFG STRING:\n\t\tNone\n\n\tMFG_BOARD_NAME:\n\t\tNone\n" +
                      stepLine("Close port")),
            std::string::npos)
      << text;
}

TEST_F(InfoFlowTest, UnreadableBlockEndsWithoutReportOrClose) {
  // The reply carries status 0x05 and no data; the same status appears in the log line checked
  // below.
  read_reply = BoardAnswer::custom(kReadNvm, {}, 0x05);
  EXPECT_EQ(infoFunc(args), -1);
  EXPECT_EQ(out.str(), stepLine("Openning port"));
  EXPECT_TRUE(log.has("Invalid readNVM: 0x00000005")) << log.text();
}

TEST_F(InfoFlowTest, SilentBoardFailsTheConnectWithNothingPrinted) {
  board.answer_reset = false;
  EXPECT_EQ(infoFunc(args), -1);
  // Even the opening step leaves no text, because its line appears only once the connect has
  // succeeded.
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(log.has("CRITICAL")) << log.text();
}

// The unknown field name makes logging set-up fail, and that comes before the port: the line sees
// no open and no written bytes.
TEST_F(InfoFlowTest, LoggingSetUpFailureTouchesNoPort) {
  args.debug_format = "%(nosuch)s";
  EXPECT_EQ(infoFunc(args), -1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(line->opens, 0);
  EXPECT_TRUE(line->written.empty());
}

}  // namespace
}  // namespace qvo
