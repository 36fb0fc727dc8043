/*
 * Tests the radio flows without hardware, from the byte builders up to whole command runs. The
 * flow tests replace the two factories through which a flow gets its links, so a scripted board
 * answers the EZSP part on one fake line and a scripted modem answers the framed part on another.
 * Each line runs on its own fake clock, which lets a test measure the modem link's waits exactly.
 * Console output goes into a string stream, and what the board received is kept in vectors for
 * comparison. A receive loop has no end of its own, so the scripts request an interrupt after a
 * chosen number of ACKs.
 */
#include "qvo_zigbee/radio.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/strfmt.hpp"
#include "platform/interrupt.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "support/byte_cat.hpp"
#include "support/fake_board.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"
#include "zigbee/sapi_table.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {
namespace {

using test::BoardAnswer;
using test::cat;
using test::FakeBoard;
using test::FakeLine;
using test::FakeTime;
using test::HostEzsp;
using test::LogCapture;

constexpr uint8_t kOptionsCommand = 0xF8;
const Bytes kAckFrame{ACK_CODE};
// Start byte, length 3, type 0, function 0x08, checksum. The length leaves out the start byte and
// the checksum, and the checksum is 0xFF XORed with what lies between: 0xFF ^ 0x03 ^ 0x00 ^ 0x08 =
// 0xF4.
const Bytes kSoftResetFrame{0x01, 0x03, 0x00, 0x08, 0xF4};

std::string step(const std::string& text, const std::string& result) {
  return strfmt("\r%-40s %s%30s\n", text.c_str(), "..............................", result.c_str());
}

// A frame the board sends in modem mode.
Bytes modemFrame(uint8_t func, const Bytes& payload) {
  // The response type byte becomes the 1 that the received records below carry as element 2, ahead
  // of the function id.
  return *buildNormalFrame(func, payload, std::nullopt, RESPONSE_CODE);
}
// A radio receive notification: element 4 (not shown), channel index, RSSI, frame bytes.
Bytes notification(uint8_t channel_index, uint8_t rssi, const Bytes& frame) {
  // In the received record, status, length, type and function id are elements 0 to 3, so this
  // payload puts the channel index at element 5 and the RSSI at 6.
  return modemFrame(0x2A, cat({{0x00, channel_index, rssi}, frame}));
}

// Captures the flows' console for one test.
class ConsoleCapture : public ::testing::Test {
 protected:
  void SetUp() override { console().setStream(&out); }
  // The console outlives the fixture, so it must let go of `out` before that stream is destroyed.
  void TearDown() override { console().setStream(nullptr); }
  std::ostringstream out;
};

// ---- Pure pieces ---------------------------------------------------------------------------

TEST(RadioBytes, IntToBytearrayMsbLsb) {
  struct Case {
    int64_t value;
    int size;
    Bytes expected;
  };
  // The result has exactly `size` bytes, the most significant first: small values are padded with
  // zeros in front, -1 fills with ones, and size 0 gives no bytes. The call after the loop shows
  // that the size defaults to 4.
  const Case cases[] = {
      {0xABCD00, 3, {0xAB, 0xCD, 0x00}},
      {0x1234, 4, {0x00, 0x00, 0x12, 0x34}},
      {0x1ABCD, 2, {0xAB, 0xCD}},  // higher bits dropped
      {-1, 2, {0xFF, 0xFF}},
      {5, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(intToBytearrayMsbLsb(c.value, c.size), c.expected);
  EXPECT_EQ(intToBytearrayMsbLsb(0x01020304), (Bytes{1, 2, 3, 4}));
}

TEST(RadioBytes, ModemStringFramesOnTheLine) {
  // The length 0x19 is 25: the 27 bytes of the frame less start byte and checksum. Inside the
  // payload, 0x11 is 17, the number of bytes from the channel 0x0B up to 0xEE.
  const Bytes ch11 = *buildNormalFrame(0x2B, modemStringPayload(11));
  EXPECT_EQ(ch11, (Bytes{0x01, 0x19, 0x00, 0x2B, 0xAB, 0xCD, 0x00, 0x00, 0x11,
                         0x0B, 0x0F, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0F,
                         0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x26}));
  const Bytes ch20 = *buildNormalFrame(0x2B, modemStringPayload(20));
  // The channel is byte 9 of the frame. Going from 11 to 20 flips the bits 0x0B ^ 0x14 = 0x1F, so
  // the checksum moves from 0x26 to 0x26 ^ 0x1F = 0x39.
  EXPECT_EQ(ch20[9], 0x14);
  EXPECT_EQ(ch20.back(), 0x39);
}

TEST(RadioBytes, RailModeCodes) {
  EXPECT_EQ(railModeCode("CARRIER"), 1);
  EXPECT_EQ(railModeCode("PN9"), 2);
  EXPECT_EQ(railModeCode("B10"), 3);
  EXPECT_EQ(railModeCode("PKG"), 4);
  EXPECT_EQ(railModeCode("MODEM"), 5);
  // Names match by exact case, and an unknown one gives no code rather than a default.
  EXPECT_EQ(railModeCode("modem"), std::nullopt);
}

using PrintNotification = ConsoleCapture;

TEST_F(PrintNotification, NotificationLinesAndUnknownRecords) {
  // The channel index is printed in hex without padding and the RSSI as an unsigned decimal byte.
  // The return value tells the caller whether the record was a radio notification.
  EXPECT_TRUE(RailTestFuncPrintNotification({RECV_OK, 8, 1, 0x2A, 0x00, 0x1A, 200, 0x01, 0xAB}));
  EXPECT_EQ(out.str(), "Radio channelHoppingChannelIndex: 0x1A\nRadio rssi: 200\n 01 AB\n");

  out.str("");
  EXPECT_TRUE(RailTestFuncPrintNotification({RECV_OK, 6, 1, 0x2A, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(out.str(), "Radio channelHoppingChannelIndex: 0x0\nRadio rssi: 255\n\n");

  out.str("");
  EXPECT_FALSE(RailTestFuncPrintNotification({RECV_OK, 3, 1, 0x49}));
  EXPECT_EQ(out.str(), "Unknown notification\n");
}

TEST_F(PrintNotification, TooShortRecordsThrowBeforePrinting) {
  // Seven elements are the least a 0x2A record can have; the last case has six and so lacks the
  // RSSI. The length is checked before the first line goes out, so no half-printed notification
  // appears.
  const RecvRecord short_records[] = {{RECV_OK, 1}, {RECV_OK, 2, 1}, {RECV_OK, 5, 1, 0x2A, 0, 3}};
  for (const RecvRecord& rec : short_records)
    EXPECT_THROW(RailTestFuncPrintNotification(rec), NotificationTooShort) << rec.size();
  EXPECT_EQ(out.str(), "");
}

// ---- Receive loop over a scripted modem line --------------------------------------------

class ReceiveLoopTest : public ConsoleCapture {
 protected:
  void SetUp() override {
    ConsoleCapture::SetUp();
    // Counting starts at 1 with the first ACK, so the default `interrupt_after_acks` of 0 never
    // matches and no interrupt is requested.
    line->on_write = [this](FakeLine&, const Bytes& w) {
      if (w == kAckFrame && ++acks == interrupt_after_acks) requestInterrupt();
    };
    ASSERT_TRUE(link.port().Open());
  }
  void TearDown() override {
    ConsoleCapture::TearDown();
    InterruptScope clears_the_flag_for_later_tests;
  }

  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  SerialAPICommand link{"fake", 115200, time, [this](const std::string& n, int b) {
                          return test::makeFakePort(line, n, b);
                        }};
  int acks = 0;
  int interrupt_after_acks = 0;
  LogCapture log;
};

TEST_F(ReceiveLoopTest, CountsGoodAndBadNotificationsUntilInterrupted) {
  Bytes corrupt = notification(1, 2, {0x03});
  // Flipping one checksum bit makes the link answer with a NACK. Such a frame never reaches the
  // print step and changes neither counter; the single failure counted below comes from the intact
  // 0x49 frame.
  corrupt.back() ^= 0x01;
  line->push(cat({notification(0x0C, 0xC4, {0x11, 0x22}), corrupt, modemFrame(0x49, {0x01}),
                  notification(0x0D, 0x05, {})}));
  // The NACK does not count, so the third ACK belongs to the 0x0D notification. That frame is
  // still printed and counted although the interrupt is already pending when it is handled.
  interrupt_after_acks = 3;

  const RxCounters counters = railTestReceiveLoop(link);
  EXPECT_EQ(counters.count_rx_ok, 2);
  EXPECT_EQ(counters.count_rx_fail, 1);
  EXPECT_EQ(out.str(),
            "Radio channelHoppingChannelIndex: 0xC\nRadio rssi: 196\n 11 22\n"
            "Radio rx ok: 1\n\n"
            "Unknown notification\nRadio rx fail: 1\n\n"
            "Radio channelHoppingChannelIndex: 0xD\nRadio rssi: 5\n\n"
            "Radio rx ok: 2\n\n");
  EXPECT_EQ(line->written, (Bytes{ACK_CODE, NACK_CODE, ACK_CODE, ACK_CODE}));
  // The interrupt ended the wait for the next frame at once, not after 3.5 s.
  EXPECT_DOUBLE_EQ(time.elapsed_s(), 0.0);
}

TEST_F(ReceiveLoopTest, ARecordTooShortToPrintEndsTheLoop) {
  struct Case {
    Bytes frame;
    const char* logged;
  };
  // Both frames pass the checksum (0xFF ^ 0x01 = 0xFE in the first), so the link ACKs them and the
  // failure arises later, on the record. The first yields just status and length; the second stops
  // one element short of the RSSI.
  const Case cases[] = {
      {{SOF_CODE, 0x01, 0xFE}, "receive record of 2 elements has no function id"},
      {modemFrame(0x2A, {0x00, 0x01}), "radio notification of 6 elements lacks channel or RSSI"},
  };
  for (const Case& c : cases) {
    line->written.clear();
    // The previous pass left its second notification unread on the line, and it would otherwise be
    // taken as the first frame of this pass.
    line->input.clear();
    line->push(cat({c.frame, notification(1, 1, {})}));
    const RxCounters counters = railTestReceiveLoop(link);
    EXPECT_EQ(counters.count_rx_ok + counters.count_rx_fail, 0);
    EXPECT_EQ(line->written, kAckFrame);  // the frame itself was fine; the next one is not taken
    EXPECT_TRUE(log.has(std::string("ERROR Radio receive loop ended: ") + c.logged));
  }
  EXPECT_EQ(out.str(), "");
}

// ---- Whole flows: a scripted board for the EZSP part, a scripted modem line after it -----

class RadioFlowTest : public ConsoleCapture {
 protected:
  void SetUp() override {
    ConsoleCapture::SetUp();
    board.on_command = [this](const HostEzsp& c) { return answer(c); };
    // The flows build their own links, so the factories are the one place to slip the fake lines
    // in. The earlier factories are kept for TearDown, because these lambdas capture the fixture
    // and must not outlive it.
    previous_board = setZigbeeFactory([this](int pv) {
      return std::make_unique<ZigbeeClass>(
          pv, std::make_shared<AshClass>(time, [this](const std::string& n, int b) {
            return test::makeFakePort(ezsp_line, n, b, true);
          }));
    });
    previous_link = setSerialLinkFactory([this](const std::string& n, int b) {
      // Counted so that a test can tell a flow that never got as far as the modem part from one
      // that failed in it.
      ++links_made;
      link_rate = b;
      return std::make_unique<SerialAPICommand>(
          n, b, link_time,
          [this](const std::string& pn, int pb) { return test::makeFakePort(modem_line, pn, pb); });
    });
    modem_line->on_write = [this](FakeLine& l, const Bytes& w) { onModemWrite(l, w); };
    args.device = "fake";
    args.debug = "DEBUG";
    args.debug_format = "%(levelname)s %(message)s";  // as LogCapture writes it
    args.mode = "PKG";
  }
  void TearDown() override {
    setZigbeeFactory(previous_board);
    setSerialLinkFactory(previous_link);
    ConsoleCapture::TearDown();
    InterruptScope clears_the_flag_for_later_tests;
  }

  // The board in EZSP mode: options sub-commands succeed unless refused, soft reset restarts.
  BoardAnswer answer(const HostEzsp& c) {
    // This command returns before the recording below, so it does not show up in `custom`. Its
    // refusal has to be silence, since any reply counts as success.
    if (c.frame_id == EzspClass::EZSP_SET_RADIO_POWER)  // only a failed exchange fails it
      return refuse_dbm ? BoardAnswer::silence() : BoardAnswer::data({0x00});
    const Bytes p = c.customPayload();
    // Recorded before the answer is chosen, so a refused command is in `custom` too.
    custom.push_back(p);
    if (p.empty()) return BoardAnswer::silence();
    if (p[0] == SapiClass::FUNC_ID_SERIAL_API_SOFT_RESET) return BoardAnswer::rstack();
    if (p[0] == SapiClass::FUNC_ID_SERIAL_API_SETUP)
      return BoardAnswer::custom(p[0], {0x04, static_cast<uint8_t>(refuse_raw ? 0 : 1)});
    if (p[0] != kOptionsCommand || p.size() < 2) return BoardAnswer::silence();
    // The PTI reply echoes the mode byte p[3] ahead of the status, while the other options reply
    // with the status right after the sub-command. A status of 0 accepts and any other value
    // refuses.
    if (p[1] == SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI)
      return BoardAnswer::custom(kOptionsCommand, {p[1], 0x01, p[3], refuse_option});
    return BoardAnswer::custom(kOptionsCommand, {p[1], refuse_option});
  }

  // The board in modem mode: answers each request, then sends `after_string` once.
  void onModemWrite(FakeLine& l, const Bytes& w) {
    if (w == kAckFrame) {
      if (++modem_acks == interrupt_after_acks) requestInterrupt();
      return;
    }
    // The size check keeps the read of the function id at w[3] inside the frame.
    if (w.size() < 4 || w[0] != SOF_CODE) return;
    // Recorded even when the modem is to stay silent, so a test can count the attempts that got no
    // answer.
    modem_frames.push_back(w);
    if (!modem_answers) return;
    // ACK first, then a response with the request's own function id. `after_string` is queued
    // behind that response, so the notifications are there when the receive loop starts.
    l.push(cat({kAckFrame, modemFrame(w[3], {0x01})}));
    if (w[3] == 0x2B) l.push(after_string);
  }

  std::string stdoutText() const { return out.str(); }

  FakeTime time;
  FakeTime link_time;  // only the frame link's waits run on this clock
  std::shared_ptr<FakeLine> ezsp_line = std::make_shared<FakeLine>(&time);
  std::shared_ptr<FakeLine> modem_line = std::make_shared<FakeLine>(&link_time);
  FakeBoard board{ezsp_line};
  ZigbeeFactory previous_board;
  SerialLinkFactory previous_link;
  Arguments args;
  LogCapture log;

  std::vector<Bytes> custom;  // custom-frame payloads the board received
  uint8_t refuse_option = 0;
  bool refuse_dbm = false;
  bool refuse_raw = false;

  int links_made = 0;
  int link_rate = 0;
  bool modem_answers = true;
  Bytes after_string;
  std::vector<Bytes> modem_frames;
  int modem_acks = 0;
  int interrupt_after_acks = 0;
};

// The first pair belongs to the EZSP link, which is closed before the modem link opens the same
// device as the second pair.
const std::string kFourSteps = step("Openning port", "OK") + step("Close port", "OK") +
                               step("Openning port", "OK") + step("Close port", "OK");

TEST_F(RadioFlowTest, RadiotestDefaultsHoldTheLineOpenForTimeoutPlusHalfASecond) {
  EXPECT_EQ(radiotestFunc(args), 0);
  ASSERT_EQ(custom.size(), 2u);
  // Byte 2 is the PKG mode code 4 and byte 4 the channel 11. The last four bytes are 1000, the
  // most significant first, unlike the baud rates in the PTI and UART commands below, which go out
  // with the least significant byte first.
  EXPECT_EQ(custom[0], (Bytes{kOptionsCommand, 0x0B, 4, 249, 11, 180, 0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(custom[1], Bytes{SapiClass::FUNC_ID_SERIAL_API_SOFT_RESET});
  EXPECT_EQ(stdoutText(), kFourSteps);
  EXPECT_EQ(link_rate, 115200);
  EXPECT_DOUBLE_EQ(link_time.elapsed_s(), 1.5);
  EXPECT_TRUE(modem_line->written.empty());
}

TEST_F(RadioFlowTest, NonModemHoldTimes) {
  struct Case {
    const char* mode;
    int64_t timeout;
    bool opened_modem;
    double hold_s;
  };
  // The hold is the timeout in milliseconds plus 500: 0 gives 0.5 s, 2500 gives 3.0 s and 1 gives
  // 0.501 s. In a mode other than MODEM, `opened_modem` changes nothing here.
  const Case cases[] = {
      {"CARRIER", 0, false, 0.5}, {"B10", 2500, true, 3.0}, {"PN9", 1, false, 0.501}};
  for (const Case& c : cases) {
    // The clock adds up over runs, so it is set back in place; the modem line keeps its pointer to
    // the same object.
    link_time = FakeTime{};
    args.mode = c.mode;
    args.timeout = c.timeout;
    args.opened_modem = c.opened_modem;
    EXPECT_EQ(radiotestFunc(args), 0) << c.mode;
    EXPECT_NEAR(link_time.elapsed_s(), c.hold_s, 1e-9) << c.mode;
  }
  EXPECT_TRUE(modem_line->written.empty());
}

TEST_F(RadioFlowTest, ModemReportsNotificationsUntilInterruptedThenResetsTheBoard) {
  args.mode = "MODEM";
  args.channel = 20;
  after_string = cat({notification(3, 0xB0, {0xDE, 0xAD}), modemFrame(0x49, {})});
  // The interrupt ends the receive loop but not the flow, which must still send the soft reset and
  // close the port.
  interrupt_after_acks = 3;  // the string's reply and both notifications

  EXPECT_EQ(radiotestFunc(args), 0);
  EXPECT_EQ(custom[0][4], 20);
  ASSERT_EQ(modem_frames.size(), 2u);
  EXPECT_EQ(modem_frames[0], *buildNormalFrame(0x2B, modemStringPayload(20)));
  EXPECT_EQ(modem_frames[1], kSoftResetFrame);
  EXPECT_EQ(stdoutText(), step("Openning port", "OK") + step("Close port", "OK") +
                              step("Openning port", "OK") +
                              "Radio channelHoppingChannelIndex: 0x3\nRadio rssi: 176\n DE AD\n"
                              "Radio rx ok: 1\n\n"
                              "Unknown notification\nRadio rx fail: 1\n\n" +
                              step("Close port", "OK"));
  EXPECT_DOUBLE_EQ(link_time.elapsed_s(), 1.0);  // settle before the string, after the reset
}

TEST_F(RadioFlowTest, OpenedModemLeavesTheBoardInModemMode) {
  args.mode = "MODEM";
  // No interrupt is scripted, so this run also shows that the flow returns by itself when the
  // modem is to stay open.
  args.opened_modem = true;
  EXPECT_EQ(radiotestFunc(args), 0);
  ASSERT_EQ(modem_frames.size(), 1u);  // the string, no soft reset
  EXPECT_EQ(stdoutText(), step("Openning port", "OK") + step("Close port", "OK") +
                              step("Openning port", "OK") + "(!) KEEP MODEM OPENED\n" +
                              step("Close port", "OK"));
}

TEST_F(RadioFlowTest, FailuresEndWithMinusOneAndNoSecondClose) {
  args.mode = "MODEM";
  // Three failures follow, each at an earlier stage than the last: no answer to the string, a
  // modem port that does not open, then a refused EZSP command. The switches set earlier stay on,
  // but the third run ends before it could meet them.
  modem_answers = false;
  EXPECT_EQ(radiotestFunc(args), -1);
  EXPECT_TRUE(log.has("CRITICAL Failed to send string over radio"));
  EXPECT_EQ(modem_frames.size(), 1u);  // no retransmission, no reset
  EXPECT_EQ(stdoutText(),
            step("Openning port", "OK") + step("Close port", "OK") + step("Openning port", "OK"));

  out.str("");
  modem_line->refuse_open = true;
  EXPECT_EQ(radiotestFunc(args), -1);
  EXPECT_TRUE(log.has("CRITICAL Unable to connect to device"));
  EXPECT_EQ(stdoutText(), step("Openning port", "OK") + step("Close port", "OK"));

  out.str("");
  // The two runs above made links, so the count restarts to show that a refused command stops the
  // flow before it makes one.
  links_made = 0;
  refuse_option = 0x02;  // the board rejects the test parameters
  EXPECT_EQ(radiotestFunc(args), -1);
  EXPECT_EQ(links_made, 0);
  EXPECT_EQ(stdoutText(), step("Openning port", "OK"));
}

TEST_F(RadioFlowTest, PtiOnlyForTheExactTextTrue) {
  const std::pair<const char*, uint8_t> cases[] = {
      {"True", 1}, {"False", 0}, {"true", 0}, {"0", 0}, {"1", 0}};
  args.pti_baud = 460800;
  for (const auto& [text, mode] : cases) {
    custom.clear();
    out.str("");
    args.mode = text;
    EXPECT_EQ(ptiFunc(args), 0) << text;
    ASSERT_EQ(custom.size(), 1u) << text;  // no soft reset
    // Byte 3 is the mode: 1 for the exact text True and 0 for every other text tried, even "1".
    // The rate 460800 is 0x00070800, sent as 00 08 07 00.
    EXPECT_EQ(custom[0], (Bytes{kOptionsCommand, 0x0A, 0x01, mode, 0x00, 0x08, 0x07, 0x00}))
        << text;
    EXPECT_EQ(stdoutText(), step("Openning port", "OK") + step("Close port", "OK"));
  }
  refuse_option = 0x01;
  EXPECT_EQ(ptiFunc(args), -1);
}

TEST_F(RadioFlowTest, UartSendsTheRateThenResetsWithoutReconnecting) {
  args.new_ = 460800;
  EXPECT_EQ(ultra_uartFunc(args), 0);
  ASSERT_EQ(custom.size(), 2u);
  EXPECT_EQ(custom[0], (Bytes{kOptionsCommand, 0x05, 0x00, 0x08, 0x07, 0x00}));
  EXPECT_EQ(custom[1], Bytes{SapiClass::FUNC_ID_SERIAL_API_SOFT_RESET});
  EXPECT_EQ(stdoutText(), step("Openning port", "OK") + step("Close port", "OK"));

  custom.clear();
  refuse_option = 0x01;
  EXPECT_EQ(ultra_uartFunc(args), -1);
  // The refused command alone was recorded; resetting the board anyway would restart it on a rate
  // it never accepted.
  EXPECT_EQ(custom.size(), 1u);  // no reset after a refusal
}

// Every step line is printed and the port closed; a step that printed FAIL then fails the run
// with one diagnosis that names the value the board did not accept.
TEST_F(RadioFlowTest, RadioPowerStepsThenMinusOneAfterAFailedStep) {
  struct Case {
    int64_t dbm, raw;
    bool refuse_dbm, refuse_raw;
    std::string steps;
    int status;
    std::string refused;  // in the diagnosis; empty when the run succeeds
  };
  // A value of -1 means that setting is not requested, and with both at -1 the run prints NOT and
  // succeeds. The {-20, 200} case shows that a failed dBm step does not stop the raw step, and
  // that the diagnosis names only the refused value.
  const Case cases[] = {
      {-1, -1, false, false, step("RADIO POWER", "NOT"), 0, ""},
      {10, -1, false, false, step("RADIO POWER DBM", "OK"), 0, ""},
      {-1, 7, false, true, step("RADIO POWER RAW", "FAIL"), -1,
       "did not accept the raw transmit power level 7"},
      {-20, 200, true, false, step("RADIO POWER DBM", "FAIL") + step("RADIO POWER RAW", "OK"), -1,
       "did not accept the transmit power of -20 dBm"},
      {3, 9, true, true, step("RADIO POWER DBM", "FAIL") + step("RADIO POWER RAW", "FAIL"), -1,
       "did not accept the transmit power of 3 dBm nor the raw transmit power level 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dbm << "/" << c.raw);
    out.str("");
    log.clear();
    // The last diagnosis outlives a run, so one left from the previous case could pass for this
    // one's.
    clearDiagnosis();
    args.dbm = c.dbm;
    args.raw = c.raw;
    refuse_dbm = c.refuse_dbm;
    refuse_raw = c.refuse_raw;
    EXPECT_EQ(setRadioPowerFunc(args), c.status);
    EXPECT_EQ(stdoutText(), step("Openning port", "OK") + c.steps + step("Close port", "OK"));
    if (c.refused.empty()) {
      EXPECT_FALSE(lastDiagnosis());
      continue;
    }
    ASSERT_TRUE(lastDiagnosis());
    EXPECT_EQ(lastDiagnosis()->error, "the board on fake " + c.refused);
    EXPECT_NE(lastDiagnosis()->hint.find("outside the range that the board's radio supports"),
              std::string::npos);
    // The diagnosis is the run's last record, after the close.
    const std::string text = log.text();
    EXPECT_TRUE(text.ends_with("ERROR " + diagnosisText(*lastDiagnosis()) + "\n")) << text;
  }
}

}  // namespace
}  // namespace qvo
