/*
 * Drives ZigbeeClass through a real AshClass over a fake line, with a fake board answering the
 * decoded host commands. Most operations travel as a custom frame whose payload starts with a
 * function id; a few use frames of their own. The fixture connects before each test, so counters
 * of opens, resets and commands already include that handshake. A scripted answer serves one
 * command and takes precedence; otherwise the tunnel function answers if it is set, and the
 * accepting board if not. Tests compare results, the bytes the board received and the log lines.
 */
#include "zigbee/zigbee.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_board.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"
#include "zigbee/sapi_table.hpp"

namespace qvo {
namespace {

using test::BoardAnswer;
using test::FakeBoard;
using test::FakeLine;
using test::FakeTime;
using test::HostEzsp;
using test::LogCapture;

// The log tests below see this status as 0x000F000B.
constexpr int kTimeout = ZigbeeStatus::STATUS_RESPONSE_TIMOUT;

// Builds a token reply: a length byte that is always 16, then the text cut or padded with zeros to
// 16 bytes. Pomelo fills six of them and leaves ten zeros.
Bytes text16(const std::string& s) {
  Bytes out(17, 0x00);
  out[0] = 16;
  for (size_t i = 0; i < s.size() && i < 16; ++i) out[i + 1] = static_cast<uint8_t>(s[i]);
  return out;
}

// A board that accepts everything the way the firmware does.
BoardAnswer acceptingBoard(const HostEzsp& c) {
  // These two frames do not go through the tunnel, so they are recognised by frame id before the
  // custom payload is examined.
  if (c.frame_id == EzspClass::EZSP_SET_RADIO_POWER) return BoardAnswer::data({0x00});
  if (c.frame_id == EzspClass::EZSP_GET_MFG_TOKEN) return BoardAnswer::data(text16("Pomelo"));
  const Bytes p = c.customPayload();
  if (p.empty()) return BoardAnswer::silence();
  switch (p[0]) {
    case SapiClass::FUNC_ID_SERIAL_API_SOFT_RESET:
      return BoardAnswer::rstack();
    case SapiClass::FUNC_ID_SERIAL_API_SETUP:
      // The first byte repeats the sub-command of the power request and the second is its result,
      // where 0 would mean refused.
      return BoardAnswer::custom(p[0], {0x04, 0x01});
    case SapiClass::FUNC_ID_QVO_SERIAL_API_OPTIONS:
      // The sub-command has to be echoed or the reply is rejected. Three result bytes follow
      // because pti reads the third one.
      return BoardAnswer::custom(p[0], {p.at(1), 0x00, 0x00, 0x00});
    default:
      return BoardAnswer::custom(p[0], {0x00});
  }
}

class ZigbeeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tunnel function is looked up on each command, so a test can set it after connecting.
    // Once set it also receives the frames that are not custom ones.
    board.on_command = [this](const HostEzsp& c) {
      return tunnel ? tunnel(c.customPayload()) : acceptingBoard(c);
    };
    ASSERT_TRUE(zb.connect("fake"));
  }
  // Answers every later custom frame with `reply` as its reply parameters.
  void answerWith(Bytes reply) {
    tunnel = [reply](const Bytes&) { return BoardAnswer::data(reply); };
  }
  // Needs at least one custom frame sent before; the handshake alone does not count.
  Bytes lastPayload() const { return board.customPayloads().back(); }
  size_t sent() const { return board.commands.size(); }

  // Construction follows this order: the line refers to time, the board to the line, and zb to the
  // ash object.
  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  FakeBoard board{line};
  std::function<BoardAnswer(const Bytes&)> tunnel;
  std::shared_ptr<AshClass> ash = std::make_shared<AshClass>(
      time, [this](const std::string& n, int b) { return test::makeFakePort(line, n, b, true); });
  // With the version fixed at 13, a board that reports 12 fails the handshake.
  ZigbeeClass zb{13, ash};
};

// The port is opened once, but each connect resets the board and sends the version command again.
// That command uses the legacy frame format, and its sequence number starts over at 0 after the
// reset.
TEST_F(ZigbeeTest, SecondConnectOnlyResetsAndRepeatsTheHandshake) {
  EXPECT_TRUE(zb.connected());
  EXPECT_EQ(line->opens, 1);
  EXPECT_TRUE(zb.connect("fake"));
  EXPECT_EQ(line->opens, 1);
  EXPECT_EQ(board.resets, 2);
  ASSERT_EQ(board.commands.size(), 2u);
  EXPECT_TRUE(board.commands[1].legacy);
  EXPECT_EQ(board.commands[1].seq, 0);
}

// The steps run in the order port, reset, version. With the port already open the first step is
// skipped, so the open failure can be provoked only after a disconnect.
TEST_F(ZigbeeTest, ConnectFailuresNameTheStep) {
  LogCapture log;
  board.answer_reset = false;
  EXPECT_FALSE(zb.connect("fake"));
  EXPECT_TRUE(log.has("CRITICAL Reset protocol fail"));
  EXPECT_TRUE(zb.connected());  // the port stays open for the next attempt

  board.answer_reset = true;
  board.protocol_version = 12;
  EXPECT_FALSE(zb.connect("fake"));
  EXPECT_TRUE(log.has("CRITICAL Set version protocol fail"));
  EXPECT_EQ(line->opens, 1);

  ASSERT_TRUE(zb.disconnect());
  EXPECT_FALSE(zb.connected());
  line->fail_open = true;
  EXPECT_FALSE(zb.connect("fake"));
  EXPECT_TRUE(log.has("CRITICAL Connect port fail"));
  EXPECT_FALSE(zb.connected());
}

TEST_F(ZigbeeTest, DisconnectClosesAndTheNextConnectReopens) {
  LogCapture log;
  EXPECT_TRUE(zb.disconnect());
  EXPECT_EQ(line->closes, 1);
  EXPECT_TRUE(zb.connect("fake"));
  EXPECT_EQ(line->opens, 2);

  // This object never opened a port, so there is nothing to close and disconnect reports failure.
  ZigbeeClass never_connected(13, std::make_shared<AshClass>(time));
  EXPECT_FALSE(never_connected.disconnect());
  EXPECT_TRUE(log.has("CRITICAL Disconnect - fail"));
}

// Byte order differs by command. NVM addresses and sizes go most significant first, so 0x78000
// becomes 07 80 00, while the option and bootloader commands send it least significant first as 00
// 80 07 00. The rate 115200 is 0x1C200 and goes out as 00 C2 01 00, but the last radiotest
// argument, 1000, is sent as 00 00 03 E8.
TEST_F(ZigbeeTest, OperationsPutTheirBytesIntoTheTunnel) {
  const Bytes data48(48, 0x5A);
  const struct {
    const char* name;
    std::function<bool(ZigbeeClass&)> run;
    Bytes payload;
    bool result;
  } cases[] = {
      {"readNVM",
       [](ZigbeeClass& z) { return z.readNVM(0xFFFF00, 49).has_value(); },
       {0x2A, 0xFF, 0xFF, 0x00, 0x00, 0x31},
       true},
      {"writeNVM", [&](ZigbeeClass& z) { return z.writeNVM(0x78000, data48); },
       [&] {
         // The size field is taken from the data: 48 bytes give 00 30.
         Bytes b{0x2B, 0x07, 0x80, 0x00, 0x00, 0x30};
         b.insert(b.end(), data48.begin(), data48.end());
         return b;
       }(),
       true},
      // The accepting board echoes the hand-overs, which counts as a refusal.
      {"update",
       [](ZigbeeClass& z) { return z.update(0x78000); },
       {0xF8, 0x0F, 0x00, 0x80, 0x07, 0x00},
       false},
      {"se",
       [](ZigbeeClass& z) { return z.se(0x78000); },
       {0xF8, 0x0C, 0x00, 0x80, 0x07, 0x00},
       false},
      {"bootloader",
       [](ZigbeeClass& z) { return z.bootloader(0x78000); },
       {0xF4, 0x00, 0x80, 0x07, 0x00},
       true},
      {"uart",
       [](ZigbeeClass& z) { return z.uart(115200); },
       {0xF8, 0x05, 0x00, 0xC2, 0x01, 0x00},
       true},
      {"pti",
       [](ZigbeeClass& z) { return z.pti(1, 460800); },
       {0xF8, 0x0A, 0x01, 0x01, 0x00, 0x08, 0x07, 0x00},
       true},
      {"radiotest",
       [](ZigbeeClass& z) { return z.radiotest(3, 1, 11, 180, 1000); },
       {0xF8, 0x0B, 0x03, 0x01, 0x0B, 0xB4, 0x00, 0x00, 0x03, 0xE8},
       true},
      {"setRadioPower_raw",
       [](ZigbeeClass& z) { return z.setRadioPower_raw(5); },
       {0x0B, 0x04, 0x05, 0x00},
       true},
      {"softReset", [](ZigbeeClass& z) { return z.softReset(); }, {0x08}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(zb), c.result) << c.name;
    // The payload is checked even where the call returns false, because the refusal comes from the
    // board after the bytes were sent.
    EXPECT_EQ(lastPayload(), c.payload) << c.name;
  }
}

// A reply is status, length, function id and parameters, and the length counts the id and the
// parameters. The link result is examined first, then the length, the board status and finally the
// id. Several cases break two rules at once to fix that order: 02 05 2A has both a bad length and
// a bad status and must report the length.
TEST_F(ZigbeeTest, TunnelChecksRunInOrder) {
  const struct {
    const char* name;
    BoardAnswer answer;
    int status;
  } cases[] = {
      {"link failure", BoardAnswer::silence(), kTimeout},
      {"board reset", BoardAnswer::rstack(), ZigbeeStatus::STATUS_RESPONSE_RST_ACK},
      {"fewer than 3 bytes", BoardAnswer::data({0x00, 0x00}), ZigbeeStatus::STATUS_WRONG_LENGTH},
      {"length byte disagrees", BoardAnswer::data({0x00, 0x05, 0x2A, 0x01}),
       ZigbeeStatus::STATUS_WRONG_LENGTH},
      {"length before board status", BoardAnswer::data({0x02, 0x05, 0x2A}),
       ZigbeeStatus::STATUS_WRONG_LENGTH},
      {"board status", BoardAnswer::data({0x02, 0x01, 0x2A}), 0x02},
      {"board status before echo", BoardAnswer::data({0x02, 0x01, 0x2B}), 0x02},
      {"another function id", BoardAnswer::data({0x00, 0x01, 0x2B}),
       ZigbeeStatus::STATUS_RESPONSE_WRONG_CMD},
  };
  for (const auto& c : cases) {
    board.script.push_back(c.answer);
    const TunnelReply r = zb.sendCommandUnSz(0x2A, {});
    EXPECT_EQ(r.status, c.status) << c.name;
    // No data comes with a failure, so callers can test the data alone.
    EXPECT_FALSE(r.data) << c.name;
  }
  // Length 3 covers the id 2A and the two parameters, and only the parameters are returned.
  board.script.push_back(BoardAnswer::data({0x00, 0x03, 0x2A, 0x07, 0x08}));
  const TunnelReply ok = zb.sendCommandUnSz(0x2A, {});
  EXPECT_EQ(ok.status, ZigbeeStatus::EMBER_SUCCESS);
  EXPECT_EQ(ok.data, (Bytes{0x07, 0x08}));
}

// From protocol version 14 on, the tunnel reads a 4-byte status and maps it as it maps the
// 1-byte one; a reply in the old format no longer lines up.
TEST_F(ZigbeeTest, TunnelReadsFourByteStatusesFromVersion14) {
  // It shares the open ash object with zb, so connecting it just resets the board and negotiates
  // again, this time accepting the version the board reports.
  ZigbeeClass wide{EzspClass::PROTOCOL_VERSION_AUTO, ash};
  board.protocol_version = 16;
  ASSERT_TRUE(wide.connect("fake"));
  // The minimum is now six bytes: four of status, the length and the function id. An old reply 00
  // 02 2A 07 has only four and fails on length. The 0x00010000 case would look like success if
  // just the low byte were read.
  const struct {
    const char* name;
    BoardAnswer answer;
    int status;
  } cases[] = {
      {"board status", BoardAnswer::customWide(0x2A, {}, 0x21), 0x21},
      {"status in its high bytes", BoardAnswer::customWide(0x2A, {}, 0x00010000), 0x00010000},
      {"another function id", BoardAnswer::customWide(0x2B, {}),
       ZigbeeStatus::STATUS_RESPONSE_WRONG_CMD},
      {"length byte disagrees", BoardAnswer::data({0, 0, 0, 0, 0x03, 0x2A}),
       ZigbeeStatus::STATUS_WRONG_LENGTH},
      {"status cut short", BoardAnswer::data({0, 0, 0, 0, 0x01}),
       ZigbeeStatus::STATUS_WRONG_LENGTH},
      {"1-byte status", BoardAnswer::custom(0x2A, {0x07}), ZigbeeStatus::STATUS_WRONG_LENGTH},
  };
  for (const auto& c : cases) {
    board.script.push_back(c.answer);
    const TunnelReply r = wide.sendCommandUnSz(0x2A, {});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.data) << c.name;
  }
  board.script.push_back(BoardAnswer::customWide(0x2A, {0x07, 0x08}));
  EXPECT_EQ(wide.sendCommandUnSz(0x2A, {}).data, (Bytes{0x07, 0x08}));

  LogCapture log;
  // The log prints the whole status with eight digits, so the second byte, 0C, is visible too.
  board.script.push_back(BoardAnswer::customWide(0x2A, {}, 0x0C01));
  EXPECT_FALSE(wide.readNVM(0xFFFF00, 49));
  EXPECT_TRUE(log.has("CRITICAL Invalid readNVM: 0x00000C01"));

  // The status says only that the tunnel worked; whether the power was accepted is in the second
  // parameter, 1 for yes and 0 for no.
  board.script.push_back(BoardAnswer::customWide(0x0B, {0x04, 0x01}));
  EXPECT_TRUE(wide.setRadioPower_raw(7));
  board.script.push_back(BoardAnswer::customWide(0x0B, {0x04, 0x00}));
  EXPECT_FALSE(wide.setRadioPower_raw(7));
}

// An option reply must arrive, contain at least the echoed sub-command, and echo the right one.
// The echo is then removed, so 05 01 02 yields 01 02 to the caller.
TEST_F(ZigbeeTest, OptionRepliesAreChecked) {
  LogCapture log;
  board.script.push_back(BoardAnswer::silence());
  EXPECT_FALSE(zb.sendCommandUnSzOptions(5, {}));
  EXPECT_TRUE(log.has("CRITICAL FUNC_ID_QVO_SERIAL_API_OPTIONS: sub 0x00000005 ezsp: 0x000F000B"));

  board.script.push_back(BoardAnswer::custom(0xF8, {0x06, 0x00}));
  EXPECT_FALSE(zb.sendCommandUnSzOptions(5, {}));
  EXPECT_TRUE(log.has("CRITICAL FUNC_ID_QVO_SERIAL_API_OPTIONS: sub 0x00000005 - does not match"));

  board.script.push_back(BoardAnswer::custom(0xF8, {}));
  EXPECT_FALSE(zb.sendCommandUnSzOptions(5, {}));
  EXPECT_TRUE(log.has("CRITICAL FUNC_ID_QVO_SERIAL_API_OPTIONS: sub 0x00000005 - reply too short"));

  board.script.push_back(BoardAnswer::custom(0xF8, {0x05, 0x01, 0x02}));
  EXPECT_EQ(zb.sendCommandUnSzOptions(5, {}), (Bytes{0x01, 0x02}));
}

// A board that hands over control stops answering, so silence, a reset or an unrelated echo all
// count as success. Only a reply with the matching echo shows that it is still running the old
// code, which makes the call fail.
TEST_F(ZigbeeTest, HandOversSucceedWhenNoValidReplyComes) {
  board.script.push_back(BoardAnswer::silence());
  EXPECT_TRUE(zb.update(0x78000));
  board.script.push_back(BoardAnswer::rstack());
  EXPECT_TRUE(zb.se(0x78000));
  board.script.push_back(BoardAnswer::custom(0xF8, {0x0E}));  // echoes another sub-command
  EXPECT_TRUE(zb.update(0x78000));
}

// Zero means accepted for each of these commands, but its position differs: uart and radiotest
// read the first byte after the echo, pti the third. A reply that ends before that byte is a
// failure with its own log line.
TEST_F(ZigbeeTest, OptionResultBytes) {
  LogCapture log;
  const struct {
    const char* name;
    std::function<bool(ZigbeeClass&)> run;
    Bytes result;  // after the sub-command echo
    bool ok;
    const char* line;
  } cases[] = {
      {"uart refused",
       [](ZigbeeClass& z) { return z.uart(9600); },
       {0x03},
       false,
       "CRITICAL Change baudrate: 0x00000003"},
      {"uart short",
       [](ZigbeeClass& z) { return z.uart(9600); },
       {},
       false,
       "CRITICAL Change baudrate: reply too short"},
      {"pti refused",
       [](ZigbeeClass& z) { return z.pti(0, 9600); },
       {0x01, 0x00, 0x07},
       false,
       "CRITICAL Change pti: 0x00000007"},
      {"pti examines only byte 2",
       [](ZigbeeClass& z) { return z.pti(0, 9600); },
       {0xFF, 0xFF, 0x00},
       true,
       nullptr},
      {"pti short",
       [](ZigbeeClass& z) { return z.pti(0, 9600); },
       {0x01, 0x00},
       false,
       "CRITICAL Change pti: reply too short"},
      {"radiotest refused",
       [](ZigbeeClass& z) { return z.radiotest(0, 0, 11, 0, 1); },
       {0x04},
       false,
       "CRITICAL Rail mode: invalid parametr: 0x00000004"},
      {"radiotest short",
       [](ZigbeeClass& z) { return z.radiotest(0, 0, 11, 0, 1); },
       {},
       false,
       "CRITICAL Rail mode: reply too short"},
  };
  for (const auto& c : cases) {
    tunnel = [&c](const Bytes& p) {
      // Putting the requested sub-command in front gets the reply past the echo check, so each
      // case reaches the test of its result byte.
      Bytes result{p.at(1)};
      result.insert(result.end(), c.result.begin(), c.result.end());
      return BoardAnswer::custom(p[0], result);
    };
    // Several cases share the start of their message, so lines left from an earlier case must not
    // satisfy the next one.
    log.clear();
    EXPECT_EQ(c.run(zb), c.ok) << c.name;
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
    }
  }
}

// The logged number shows where the failure arose: the link timeout, the status byte sent by the
// board, or the refusal of a frame that is too long. All three pass through the same message.
TEST_F(ZigbeeTest, MemoryAccessFailuresAreLogged) {
  LogCapture log;
  board.script.push_back(BoardAnswer::silence());
  EXPECT_FALSE(zb.readNVM(0xFFFF00, 49));
  EXPECT_TRUE(log.has("CRITICAL Invalid readNVM: 0x000F000B"));
  board.script.push_back(BoardAnswer::custom(0x2B, {}, 0x02));
  EXPECT_FALSE(zb.writeNVM(0x78000, Bytes(4, 0)));
  EXPECT_TRUE(log.has("CRITICAL Invalid writeNVM: 0x00000002"));
  // 114 data bytes make a 120-byte tunnel payload: the custom frame refuses it.
  EXPECT_FALSE(zb.writeNVM(0x78000, Bytes(114, 0)));
  EXPECT_TRUE(log.has("CRITICAL Invalid writeNVM: 0x000F0005"));
  // The board may return more than asked for.
  board.script.push_back(BoardAnswer::custom(0x2A, Bytes(70, 0x11)));
  EXPECT_EQ(zb.readNVM(0xFFFF00, 49)->size(), 70u);
}

// Even a reply with status 0 is a failure here, because only the RSTACK proves that the board
// restarted.
TEST_F(ZigbeeTest, SoftResetCountsOnlyAnRstack) {
  board.script.push_back(BoardAnswer::custom(0x08, {0x00}));
  EXPECT_FALSE(zb.softReset());
  board.script.push_back(BoardAnswer::silence());
  EXPECT_FALSE(zb.softReset());
  board.script.push_back(BoardAnswer::rstack());
  EXPECT_TRUE(zb.softReset());
}

TEST_F(ZigbeeTest, RadioPower) {
  LogCapture log;
  board.script.push_back(BoardAnswer::custom(0x0B, {0x04, 0x00}));
  EXPECT_FALSE(zb.setRadioPower_raw(7));
  // The sub-command echo is present but the result byte is missing, which is logged separately
  // from a refusal.
  board.script.push_back(BoardAnswer::custom(0x0B, {0x04}));
  EXPECT_FALSE(zb.setRadioPower_raw(7));
  EXPECT_TRUE(log.has("CRITICAL setRadioPower_raw: reply too short"));

  // The dBm form uses its own frame with one signed byte, so -5 is sent as 0xFB.
  EXPECT_TRUE(zb.setRadioPower_dBm(-5));
  EXPECT_EQ(board.commands.back().frame_id, 0x99);
  EXPECT_EQ(board.commands.back().params, (Bytes{0xFB}));
  board.script.push_back(BoardAnswer::silence());
  EXPECT_FALSE(zb.setRadioPower_dBm(3));
}

TEST_F(ZigbeeTest, ManufacturingTokens) {
  // Six letters, the two bytes C3 A9 that encode one accented letter in UTF-8, and eight zeros
  // make up the 16 bytes.
  const Bytes name = {'P', 'o', 'm', 'e', 'l', 'o', 0xC3, 0xA9, 0, 0, 0, 0, 0, 0, 0, 0};
  // The braces give a single byte with the value 16, the length prefix; parentheses would create
  // 16 zero bytes instead.
  Bytes token{16};
  token.insert(token.end(), name.begin(), name.end());
  board.script.push_back(BoardAnswer::data(token));
  const auto text = zb.getManufacturing();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(name.begin(), name.end()));  // trailing zeros kept
  // Here 0x0B is the id of a direct frame; the tunnel uses the same number as a function id for
  // the power setup.
  EXPECT_EQ(board.commands.back().frame_id, 0x0B);
  EXPECT_EQ(board.commands.back().params, (Bytes{0x01}));

  EXPECT_TRUE(zb.getBoardName());
  EXPECT_EQ(board.commands.back().params, (Bytes{0x02}));

  // Each reply breaks one rule: a length other than 16, a byte 0xFF that cannot occur in UTF-8, a
  // text shorter than its announced length, and no bytes at all.
  Bytes fifteen = text16("x");
  fifteen[0] = 15;
  Bytes not_utf8 = text16("x");
  not_utf8[2] = 0xFF;
  const Bytes cut = {16, 'a', 'b'};
  for (const auto& reply : {fifteen, not_utf8, cut, Bytes{}}) {
    board.script.push_back(BoardAnswer::data(reply));
    EXPECT_FALSE(zb.getBoardName()) << reply.size();
  }
  board.script.push_back(BoardAnswer::silence());
  EXPECT_FALSE(zb.getManufacturing());
}

// Values are checked against the width of their field before anything is sent, since cutting them
// down would address the wrong memory or set another value. Addresses have three bytes, so
// 0x1000000 is the first one refused, and sizes have two, so 0x10000 is. The dBm value must lie
// between -128 and 127.
TEST_F(ZigbeeTest, ArgumentsThatDoNotFitAreRefusedUnsent) {
  LogCapture log;
  // The handshake has already added a command, so the count is compared with this value and not
  // with zero.
  const size_t before = sent();
  EXPECT_EQ(zb.sendCommandUnSz(0x100, {}).status, ZigbeeStatus::EMBER_BAD_ARGUMENT);
  EXPECT_EQ(zb.sendCommandUnSz(-1, {}).status, ZigbeeStatus::EMBER_BAD_ARGUMENT);
  EXPECT_FALSE(zb.sendCommandUnSzOptions(0x100, {}));
  EXPECT_FALSE(zb.readNVM(0x1000000, 1));
  EXPECT_FALSE(zb.readNVM(0, 0x10000));
  EXPECT_FALSE(zb.writeNVM(0x1000000, Bytes{1}));
  EXPECT_FALSE(zb.pti(256, 9600));
  EXPECT_FALSE(zb.radiotest(0, 0, 256, 0, 1));
  EXPECT_FALSE(zb.radiotest(0, 0, 11, 256, 1));
  EXPECT_FALSE(zb.radiotest(-1, 0, 11, 0, 1));
  EXPECT_FALSE(zb.setRadioPower_raw(256));
  EXPECT_FALSE(zb.setRadioPower_dBm(128));
  EXPECT_FALSE(zb.setRadioPower_dBm(-129));
  EXPECT_EQ(sent(), before);
  EXPECT_TRUE(log.has("CRITICAL radiotest channel: 256 does not fit its field"));
}

// The request asks for 49 bytes (0x31), yet se_version occupies bytes 49 to 52 of the reply. It is
// read here because the block has 53 bytes and surplus bytes are kept.
TEST_F(ZigbeeTest, BoardInfoThroughTheTunnel) {
  Bytes block(53, 0x00);
  block[12] = 0x01;  // sdk_version, least significant first
  // The same kind of single nonzero byte gives 1 in the first field and 0x02000000 in this one,
  // which exposes a mixed-up byte order.
  block[49] = 0x02;  // se_version, most significant first
  board.script.push_back(BoardAnswer::custom(0x2A, block));
  const auto info = zb.getBoardInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sdk_version, 0x01u);
  EXPECT_EQ(info->se_version, 0x02000000u);
  EXPECT_EQ(lastPayload(), (Bytes{0x2A, 0xFF, 0xFF, 0x00, 0x00, 0x31}));

  board.script.push_back(BoardAnswer::silence());
  EXPECT_FALSE(zb.getBoardInfo());
}

// Covers a successful call, a failing one that logs, and a disconnect, since each could print by a
// different path.
TEST_F(ZigbeeTest, NothingReachesTheConsole) {
  testing::internal::CaptureStdout();
  zb.readNVM(0xFFFF00, 49);
  board.script.push_back(BoardAnswer::silence());
  zb.uart(9600);
  zb.disconnect();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The default width is four bytes. Negative numbers are extended with their sign, so -1 in ten
// bytes is ten times FF. Widths above eight need care in the implementation, because shifting a
// 64-bit value by 64 or more is undefined in C++.
TEST(ByteOrder, IntToBytearrayLsbMsb) {
  EXPECT_EQ(intToBytearrayLsbMsb(0x78000), (Bytes{0x00, 0x80, 0x07, 0x00}));
  EXPECT_EQ(intToBytearrayLsbMsb(-2, 2), (Bytes{0xFE, 0xFF}));
  EXPECT_EQ(intToBytearrayLsbMsb(-1, 10), Bytes(10, 0xFF));
  EXPECT_EQ(intToBytearrayLsbMsb(0x0102, 10), (Bytes{0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(intToBytearrayLsbMsb(5, 0), Bytes{});
}

// With the flag true the first byte is the least significant. When bytes are missing, the width
// still decides the places: 01 02 read over four bytes is 0x01020000 most significant first, but
// 0x0201 the other way.
TEST(ByteOrder, CostructInt) {
  const Bytes b = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(costruct_int(b, 4, true), 0x04030201);
  EXPECT_EQ(costruct_int(b, 4, false), 0x01020304);
  // Missing positions count as zero in their places.
  EXPECT_EQ(costruct_int(Bytes{0x01, 0x02}, 4, false), 0x01020000);
  EXPECT_EQ(costruct_int(Bytes{0x01, 0x02}, 4, true), 0x0201);
  EXPECT_EQ(costruct_int(Bytes{}, 4, true), 0);
  // All eight bytes must contribute; the comparison is unsigned because every bit is set,
  // including the sign position.
  EXPECT_EQ(static_cast<uint64_t>(costruct_int(Bytes(8, 0xFF), 8, false)), UINT64_MAX);
}

}  // namespace
}  // namespace qvo
