/*
 * Runs the EZSP command layer on top of the ASH layer against a fake board on a fake serial line.
 * A call on `ezsp` goes out as an ASH frame into `line->writes`; the board records the decoded
 * command in `board.commands` and answers from `board.script` when a test has queued something,
 * else by echoing the parameters. Version commands are answered from `board.protocol_version`
 * unless scripted. Other commands are sent after `handshake`, which leaves the sequence number at
 * 1.
 */
#include "zigbee/ezsp.hpp"

#include <gtest/gtest.h>

#include "common/strfmt.hpp"
#include "support/fake_board.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

using test::BoardAnswer;
using test::FakeBoard;
using test::FakeLine;
using test::FakeTime;
using test::LogCapture;

// Members are declared in dependency order: the line needs the clock, the board needs the line,
// and `ezsp` needs `ash`. Set-up connects and resets but leaves out the handshake, so that tests
// can watch or break it.
class EzspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.on_command = [](const test::HostEzsp& c) { return BoardAnswer::data(c.params); };
    ASSERT_TRUE(ezsp.connect("fake"));
    ASSERT_TRUE(ezsp.reset());
  }
  // Starts with a completed handshake.
  void handshake() { ASSERT_TRUE(ezsp.version()); }

  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  FakeBoard board{line};
  AshClass ash{time, [this](const std::string& n, int b) {
                 return test::makeFakePort(line, n, b, /*raise=*/true);
               }};
  EzspClass ezsp{13, ash};
};

TEST_F(EzspTest, HandshakeThenFirstCommandSequenceNumbers) {
  LogCapture log;
  line->writes.clear();
  // Before ASH randomises it, the payload is 00 00 00 0D: sequence 0, control 0, frame id 0 and
  // version 13. The 7C 05 ahead of the closing 7E is the CRC.
  handshake();
  // The version command is the first DATA frame after the reset.
  EXPECT_EQ(line->writes.at(0), (Bytes{0x00, 0x42, 0x21, 0xA8, 0x59, 0x7C, 0x05, 0x7E}));
  EXPECT_TRUE(log.has("EZSP Stack Type: 2, Stack Version: 0700, Protocol version: 13"));

  const uint8_t one[] = {0x08};
  const EzspReply r = ezsp.customFrame(one);
  EXPECT_EQ(r.status, ZigbeeStatus::EMBER_SUCCESS);
  // Sequence 1, two control bytes, frame id 0x0047 low byte first, then a length byte of 1 ahead
  // of the payload 08.
  EXPECT_EQ(board.commands.back().frame, (Bytes{0x01, 0x00, 0x01, 0x47, 0x00, 0x01, 0x08}));
  EXPECT_EQ(r.data, (Bytes{0x01, 0x08}));  // the board echoed the parameters
}

TEST_F(EzspTest, HandshakeRejectsAnotherProtocolVersion) {
  LogCapture log;
  board.protocol_version = 12;
  EXPECT_FALSE(ezsp.version());
  EXPECT_TRUE(log.has("CRITICAL Protocol version: 12, does not match the required: 13"));
  EXPECT_EQ(ezsp.sequence(), 1);  // the command went out
}

// auto asks with 13 and, when the board names another version this host speaks, repeats the
// version command with it (extended format, as every frame after the first) and goes on with it.
TEST_F(EzspTest, AutoAdoptsTheBoardsVersionWithinTheRange) {
  const struct {
    int board;
    bool connects;
    // Versions 8 to 18 are adopted; 7 and 19 fall outside and leave the object at 13 after a
    // single command.
    int spoken;
    size_t version_commands;
  } cases[] = {
      {13, true, 13, 1}, {8, true, 8, 2},   {16, true, 16, 2},
      {18, true, 18, 2}, {7, false, 13, 1}, {19, false, 13, 1},
  };
  for (const auto& c : cases) {
    EzspClass automatic{EzspClass::PROTOCOL_VERSION_AUTO, ash};
    ASSERT_TRUE(automatic.reset());
    board.commands.clear();
    board.protocol_version = c.board;
    LogCapture log;
    EXPECT_EQ(automatic.version(), c.connects) << c.board;
    EXPECT_EQ(automatic.protocolVersion(), c.spoken) << c.board;
    ASSERT_EQ(board.commands.size(), c.version_commands) << c.board;
    EXPECT_EQ(board.commands[0].params, Bytes{13});
    if (c.version_commands == 2) {
      EXPECT_FALSE(board.commands[1].legacy);
      EXPECT_EQ(board.commands[1].frame,
                (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(c.board)}));
      EXPECT_TRUE(log.has(strfmt("DEBUG EZSP protocol version %d adopted", c.board)));
    }
    EXPECT_EQ(log.has(strfmt("does not match the required: 13")), !c.connects) << c.board;
  }
}

TEST_F(EzspTest, AutoFailsWhenTheBoardDoesNotConfirmItsVersion) {
  EzspClass automatic{EzspClass::PROTOCOL_VERSION_AUTO, ash};
  ASSERT_TRUE(automatic.reset());
  board.protocol_version = 16;
  // Consumed by the repeated version command, since the first one is still answered with 16. The
  // four bytes are version 15, stack type 2 and stack version 0x0700, low byte first.
  board.script.push_back(BoardAnswer::data({15, 0x02, 0x00, 0x07}));
  LogCapture log;
  EXPECT_FALSE(automatic.version());
  EXPECT_TRUE(log.has("CRITICAL Protocol version: 15, does not match the required: 16"));
  board.script.push_back(BoardAnswer::silence());
  EXPECT_FALSE(automatic.version());

  // The next handshake starts over from 13: a board may have been upgraded in between.
  board.protocol_version = 14;
  EXPECT_TRUE(automatic.version());
  EXPECT_EQ(automatic.protocolVersion(), 14);
  EXPECT_EQ(automatic.statusWidth(), 4u);
}

TEST_F(EzspTest, ReplyStatusWidthFollowsTheVersion) {
  // One byte reads 0x21; four bytes, low byte first, read 0x00010021, and the trailing 07 is no
  // part of the status.
  const Bytes params = {0x21, 0x00, 0x01, 0x00, 0x07};
  EXPECT_EQ(ezsp.statusWidth(), 1u);
  EXPECT_EQ(ezsp.replyStatus(params), 0x21);
  EzspClass wide{14, ash};
  EXPECT_EQ(wide.replyStatus(params), 0x10021);
  EXPECT_EQ(wide.replyStatus(Bytes{0x00, 0x00, 0x00, 0x00}), 0);
  // A status cut short gives no value, so it cannot be mistaken for success, which is 0.
  EXPECT_EQ(wide.replyStatus(Bytes{0x00, 0x00, 0x00}), std::nullopt);
  EXPECT_EQ(EzspClass(13, ash).replyStatus(Bytes{}), std::nullopt);
}

TEST_F(EzspTest, HandshakeFailsOnSilenceShortReplyOrFailedWrite) {
  line->on_write = nullptr;  // the board is gone
  EXPECT_FALSE(ezsp.version());

  // One byte short of a full version reply, which has a three-byte header and four parameter
  // bytes.
  line->push(ash::_frame_data(Bytes{0, 0x80, 0, 13, 2, 0}, 0, 0));  // 6 bytes
  line->fail_on_call = 0;
  EXPECT_FALSE(ezsp.version());

  const int seq = ezsp.sequence();
  // Makes the next call on the line fail. A command that was not written must not use up its
  // sequence number.
  line->fail_on_call = line->calls + 1;
  EXPECT_FALSE(ezsp.version());
  EXPECT_EQ(ezsp.sequence(), seq);
}

TEST_F(EzspTest, SizeLimitsOfCommandsAndCustomFrames) {
  handshake();
  const size_t sent = board.commands.size();
  // At the limits: 122 parameter bytes for a command, 119 payload bytes for a custom frame. The
  // latter makes a frame of 125 bytes: 5 of header, 1 of length and 119 of payload.
  EXPECT_EQ(ezsp.command(0x10, Bytes(122, 0xAA)).status, ZigbeeStatus::EMBER_SUCCESS);
  EXPECT_EQ(ezsp.customFrame(Bytes(119, 0x55)).status, ZigbeeStatus::EMBER_SUCCESS);
  EXPECT_EQ(board.commands.back().frame.size(), 125u);
  const int seq = ezsp.sequence();
  const size_t writes = line->writes.size();
  // One byte more is refused before anything is written, so the sequence, the line and the board
  // stay as they were.
  EXPECT_EQ(ezsp.command(0x10, Bytes(123, 0xAA)).status, ZigbeeStatus::STATUS_OVERLOW);
  EXPECT_EQ(ezsp.customFrame(Bytes(120, 0x55)).status, ZigbeeStatus::STATUS_OVERLOW);
  EXPECT_EQ(ezsp.sequence(), seq);
  EXPECT_EQ(line->writes.size(), writes);
  EXPECT_EQ(board.commands.size(), sent + 2);
}

TEST_F(EzspTest, FrameIdAboveOneByteGoesLittleEndian) {
  handshake();
  EXPECT_EQ(ezsp.command(EzspClass::EZSP_RESET_NODE, {}).status, ZigbeeStatus::EMBER_SUCCESS);
  const Bytes& f = board.commands.back().frame;
  EXPECT_EQ(f[3], 0x04);
  EXPECT_EQ(f[4], 0x01);
}

TEST_F(EzspTest, SequenceNumberWrapsAfter255) {
  handshake();
  while (ezsp.sequence() != 255) ASSERT_EQ(ezsp.command(0x10, {}).status, 0);
  // 255 is still sent as a number of its own; after it the counter returns to 0.
  EXPECT_EQ(ezsp.command(0x10, {}).status, 0);
  EXPECT_EQ(board.commands.back().seq, 255);
  EXPECT_EQ(ezsp.sequence(), 0);
  EXPECT_EQ(ezsp.command(0x10, {}).status, 0);
  EXPECT_EQ(board.commands.back().seq, 0);
}

TEST_F(EzspTest, ReplyJudgement) {
  handshake();
  Bytes bad_crc = ash::_frame_data(Bytes{1, 0x80, 1, 0x10, 0}, 0, 0);
  // Damages the checksum, which sits just before the closing flag byte.
  bad_crc[bad_crc.size() - 2] ^= 0xFF;
  // With both fields wrong the frame id mismatch is reported, so it takes precedence over the
  // sequence.
  BoardAnswer wrong_both = BoardAnswer::data({});
  wrong_both.frame_id = 0x11;
  wrong_both.seq = 99;
  BoardAnswer wrong_seq = BoardAnswer::data({});
  wrong_seq.seq = 99;
  const struct {
    const char* name;
    BoardAnswer answer;
    int status;
  } cases[] = {
      {"ack instead of data", BoardAnswer::line(ash::_ack_frame(0)),
       ZigbeeStatus::STATUS_UNEXPECTED_ANSWER},
      {"error frame", BoardAnswer::line(ash::_error_frame(0x51)),
       ZigbeeStatus::STATUS_UNEXPECTED_ANSWER},
      {"rstack", BoardAnswer::rstack(), ZigbeeStatus::STATUS_RESPONSE_RST_ACK},
      {"id and sequence differ", wrong_both, ZigbeeStatus::STATUS_FAIL_FRAME_ID},
      {"sequence differs", wrong_seq, ZigbeeStatus::STATUS_FAIL_FRAME_SEQ},
      {"silence", BoardAnswer::silence(), ZigbeeStatus::STATUS_RESPONSE_TIMOUT},
      {"bad crc", BoardAnswer::line(bad_crc), ZigbeeStatus::STATUS_CRC_FAIL},
      {"shorter than the header", BoardAnswer::line(ash::_frame_data(Bytes{1, 0, 1, 0x10}, 0, 0)),
       ZigbeeStatus::STATUS_WRONG_LENGTH},
  };
  for (const auto& c : cases) {
    // The cases share one connection, so each bad answer must leave it usable for the next command
    // and for the good one at the end.
    board.script.push_back(c.answer);
    const EzspReply r = ezsp.command(0x10, {});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.data) << c.name;
  }
  const uint8_t params[] = {7, 8, 9};
  const EzspReply ok = ezsp.command(0x10, params);
  EXPECT_EQ(ok.status, ZigbeeStatus::EMBER_SUCCESS);
  EXPECT_EQ(ok.data, (Bytes{7, 8, 9}));
}

TEST_F(EzspTest, FailedWriteAndFailedResetKeepTheSequence) {
  handshake();
  const int seq = ezsp.sequence();
  line->fail_on_call = line->calls + 1;
  EXPECT_EQ(ezsp.command(0x10, {}).status, ZigbeeStatus::STATUS_WRITE_FAIL);
  EXPECT_EQ(ezsp.sequence(), seq);

  board.answer_reset = false;
  // A failed reset leaves the counter alone; a successful one sets it back to 0.
  EXPECT_FALSE(ezsp.reset());
  EXPECT_EQ(ezsp.sequence(), seq);
  board.answer_reset = true;
  EXPECT_TRUE(ezsp.reset());
  EXPECT_EQ(ezsp.sequence(), 0);
}

}  // namespace
}  // namespace qvo
