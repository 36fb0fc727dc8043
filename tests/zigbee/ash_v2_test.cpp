/*
 * Runs the host side of the ASH link, AshClass, against a fake line and a fake clock. A test
 * queues the board's bytes with push(), calls reset() or response(), and then compares the reply,
 * the bytes the host wrote, the sequence numbers and the time that passed. Timeouts cost no real
 * waiting and can be compared exactly, because the clock is simulated. A DATA frame moves the
 * receive number and is answered on the line, while a successful write moves the send number; both
 * go back to 0 only when a reset is confirmed by an RSTACK.
 */
#include "zigbee/ash_v2.hpp"

#include <gtest/gtest.h>

#include "support/byte_cat.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

using test::cat;
using test::FakeLine;
using test::FakeTime;
using test::LogCapture;

class AshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ash.connect("fake", 115200));
    // Forgets what connecting may have written, so writes[0] is the first frame a test causes. The
    // call counter is not cleared, which is why tests count from its current value.
    line->writes.clear();
    line->written.clear();
  }
  double elapsed() const { return time.elapsed_s(); }

  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  int ports_made = 0;
  // Called on each connect. The lambda uses line and ports_made, so ash is declared after them and
  // destroyed before them.
  AshClass ash{time, [this](const std::string& name, int baud) {
                 ++ports_made;
                 return test::makeFakePort(line, name, baud, /*raise=*/true);
               }};
};

TEST_F(AshTest, ResetSendsCancelAndRstThenAcceptsRstack) {
  LogCapture log;
  ASSERT_TRUE(ash.write(Bytes{1}));  // move the sequence numbers away from 0
  line->push(ash::_frame_data(Bytes{9, 9, 9}, 4, 1));
  ash.response();
  ASSERT_EQ(ash.sendSeq(), 1);
  ASSERT_EQ(ash.recSeq(), 5);
  line->writes.clear();

  line->push(ash::_rstack_frame(0x0B));
  EXPECT_TRUE(ash.reset());
  ASSERT_EQ(line->writes.size(), 1u);
  // The cancel byte 0x1A leads the RST in the same write, so a half-sent frame before it is
  // dropped by the receiver and cannot spoil the reset.
  EXPECT_EQ(line->writes[0], (Bytes{0x1A, 0xC0, 0x38, 0xBC, 0x7E}));
  EXPECT_EQ(ash.sendSeq(), 0);
  EXPECT_EQ(ash.recSeq(), 0);
  EXPECT_TRUE(log.has("Resetting ASH"));
  EXPECT_TRUE(log.has("RSTACK Version: 0x02 Reason code: 0x0B"));
}

// The send number stays 1 through silence and through a wrong frame type: the numbers may be
// zeroed only once the board has confirmed that it starts over as well.
TEST_F(AshTest, ResetFailsWithoutRstackAndKeepsSequenceNumbers) {
  ASSERT_TRUE(ash.write(Bytes{1}));
  EXPECT_FALSE(ash.reset());  // silence: the 2 s window ends
  EXPECT_DOUBLE_EQ(elapsed(), 2.0);
  line->push(ash::_ack_frame(1));
  EXPECT_FALSE(ash.reset());  // another frame type
  EXPECT_EQ(ash.sendSeq(), 1);
  // fail_on_call is an absolute call number, so calls + 1 picks the very next use of the port.
  line->fail_on_call = line->calls + 1;
  EXPECT_FALSE(ash.reset());  // the write raises
}

TEST_F(AshTest, FirstDataFrameAndSequenceWrap) {
  ASSERT_TRUE(ash.write(Bytes{0x00, 0x00, 0x00, 0x0D}));
  EXPECT_EQ(line->writes[0], (Bytes{0x00, 0x42, 0x21, 0xA8, 0x59, 0x7C, 0x05, 0x7E}));
  for (int i = 1; i < 8; ++i) ASSERT_TRUE(ash.write(Bytes{0x00}));
  // The number has three bits, so the eighth frame carries 7 (7 << 4 = 0x70) and the ninth starts
  // again at 0.
  EXPECT_EQ(line->writes[7][0], 0x70);  // frmNum 7
  EXPECT_EQ(ash.sendSeq(), 0);
  ASSERT_TRUE(ash.write(Bytes{0x00}));
  EXPECT_EQ(line->writes[8][0], 0x00);  // back to frmNum 0
}

TEST_F(AshTest, FailedWriteKeepsSequenceAndLogs) {
  LogCapture log;
  line->fail_on_call = line->calls + 1;
  EXPECT_FALSE(ash.write(Bytes{1, 2}));
  // The number moves only after the port took the frame. Otherwise the next write would leave a
  // gap in the sequence the board sees.
  EXPECT_EQ(ash.sendSeq(), 0);
  EXPECT_TRUE(log.has("Sending - fail"));
}

struct ReceiveCase {
  const char* name;
  Bytes input;
  int status;
  int type;
  Bytes data;
  Bytes answer;  // what the host writes back
  double elapsed_s;
};

// What the host reports for a non-DATA frame: the unstuffed frame, then the flag.
Bytes unstuffedWithFlag(const Bytes& line_bytes) {
  // The flag comes off before unescaping and goes back on after it. Control byte and CRC stay in,
  // so an RSTACK is reported as six bytes.
  Bytes out = ash::_unstuff(ByteSpan(line_bytes).first(line_bytes.size() - 1));
  out.push_back(0x7E);
  return out;
}

Bytes corruptCrc(Bytes frame) {
  // The byte before the flag is the low half of the CRC; control byte and payload stay intact, so
  // the frame type is still recognised.
  frame[frame.size() - 2] ^= 0x01;
  return frame;
}

TEST_F(AshTest, ReceiveCases) {
  // On the line, randomizing turns the 0x7E and 0x11 in here into 0x5F and 0xB9. Escaping is
  // covered by the case whose control byte is 0x1A.
  const Bytes payload = {0x01, 0x7E, 0x11, 0x00};
  const Bytes error = ash::_error_frame(0x51);
  // A timeout reports the bytes as they came: the pair 0x7D 0x5E is not turned back into 0x7E.
  const Bytes unfinished = {0x01, 0x7D, 0x5E, 0x02};
  const Bytes rstack = ash::_rstack_frame(0x02);
  // Only DATA frames are answered: frame 3 gets ACK 4, and a corrupt one gets a NAK, while a
  // broken ACK gets nothing. An empty frame ends the call at once with a status, but a substituted
  // frame does not count as a frame, so the wait goes on until the next good one or the end of the
  // 2 s.
  const ReceiveCase cases[] = {
      {"data", ash::_frame_data(payload, 3, 0), 0, ash::FRAME_TYPE_DATA, payload,
       ash::_ack_frame(4), 0},
      {"reserved control byte", ash::_frame_data(payload, 1, 2, true), 0, ash::FRAME_TYPE_DATA,
       payload, ash::_ack_frame(2), 0},
      {"wrong crc",
       corruptCrc(ash::_frame_data(payload, 5, 0)),
       ZigbeeStatus::STATUS_CRC_FAIL,
       ash::FRAME_TYPE_DATA,
       {},
       ash::_nak_frame(6),
       0},
      {"crc wraps ackNum",
       corruptCrc(ash::_frame_data(payload, 7, 0)),
       ZigbeeStatus::STATUS_CRC_FAIL,
       ash::FRAME_TYPE_DATA,
       {},
       ash::_nak_frame(0),
       0},
      {"error frame", error, 0, ash::FRAME_TYPE_ERROR, unstuffedWithFlag(error), {}, 0},
      {"rstack", rstack, 0, ash::FRAME_TYPE_RST_ACK, unstuffedWithFlag(rstack), {}, 0},
      {"flag first", {0x7E}, ZigbeeStatus::STATUS_PAKET_FAIL, ash::FRAME_TYPE_EMPTY, {}, {}, 0},
      {"flag after cancel",
       {0x01, 0x1A, 0x7E},
       ZigbeeStatus::STATUS_PAKET_FAIL,
       ash::FRAME_TYPE_EMPTY,
       {},
       {},
       0},
      {"escape only",
       {0x7D, 0x7E},
       ZigbeeStatus::STATUS_PAKET_FAIL,
       ash::FRAME_TYPE_EMPTY,
       {},
       {},
       0},
      {"single byte", {0x81, 0x7E}, ZigbeeStatus::STATUS_CRC_FAIL, ash::FRAME_TYPE_ACK, {}, {}, 0},
      {"silence", {}, ZigbeeStatus::STATUS_RESPONSE_TIMOUT, ash::FRAME_TYPE_EMPTY, {}, {}, 2},
      {"unfinished frame",
       unfinished,
       ZigbeeStatus::STATUS_RESPONSE_TIMOUT,
       ash::FRAME_TYPE_EMPTY,
       unfinished,
       {},
       2},
      {"substituted frame vanishes",
       {0x81, 0x18, 0x59, 0x7E},
       ZigbeeStatus::STATUS_RESPONSE_TIMOUT,
       ash::FRAME_TYPE_EMPTY,
       {},
       {},
       2},
      {"frame after a substituted one", cat({{0x81, 0x18, 0x7E}, ash::_frame_data(payload, 0, 0)}),
       0, ash::FRAME_TYPE_DATA, payload, ash::_ack_frame(1), 0},
      {"cancelled start", cat({{0x01, 0x02, 0x1A}, ash::_frame_data(payload, 2, 0)}), 0,
       ash::FRAME_TYPE_DATA, payload, ash::_ack_frame(3), 0},
  };
  for (const auto& c : cases) {
    // Each case has its own clock, line and host, so no sequence number or leftover byte reaches
    // the next. The written bytes are compared whole, which also requires connect() to write
    // nothing.
    FakeTime clock;
    auto l = std::make_shared<FakeLine>(&clock);
    AshClass a(clock,
               [&](const std::string& n, int b) { return test::makeFakePort(l, n, b, true); });
    ASSERT_TRUE(a.connect("fake"));
    l->push(c.input);
    const AshReply r = a.response();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.frame_type, c.type) << c.name;
    EXPECT_EQ(r.data, c.data) << c.name;
    EXPECT_EQ(l->written, c.answer) << c.name;
    EXPECT_DOUBLE_EQ(clock.elapsed_s(), c.elapsed_s) << c.name;
  }
}

TEST_F(AshTest, ReceiveLogsIncorrectPackets) {
  LogCapture log;
  line->push({0x7E});
  ash.response();
  // The line feed matters: without it the CRC message, which starts with the same words, would
  // match too.
  EXPECT_TRUE(log.has("Recived: incorrect paket\n"));
  line->push(corruptCrc(ash::_ack_frame(0)));
  ash.response();
  EXPECT_TRUE(log.has("Recived: incorrect paket CRC"));
}

TEST_F(AshTest, OnlyDataFramesMoveTheReceiveSequence) {
  // On a fresh link frame 4 makes the number 5 at once: it is taken from the frame received, plus
  // one, and not counted up from 0.
  line->push(ash::_frame_data(Bytes{1}, 4, 0));
  ash.response();
  EXPECT_EQ(ash.recSeq(), 5);
  line->push(ash::_ack_frame(2));
  ash.response();
  line->push(ash::_nak_frame(3));
  ash.response();
  EXPECT_EQ(ash.recSeq(), 5);
  // The host's next DATA frame acknowledges frame 4.
  ASSERT_TRUE(ash.write(Bytes{0}));
  EXPECT_EQ(ash::ackNumOf(line->writes.back()[0]), 5);
}

TEST_F(AshTest, OneFramePerCallAndTheRestIsKept) {
  const Bytes big(200, 0x7E);  // every byte escaped on the line
  line->push(cat({ash::_frame_data(big, 0, 0), ash::_rstack_frame(1)}));
  const int calls_before = line->calls;
  const AshReply first = ash.response();
  EXPECT_EQ(first.frame_type, ash::FRAME_TYPE_DATA);
  EXPECT_EQ(first.data, big);
  // Bytes come in chunks: a few reads for ~400 line bytes, plus the ACK write.
  EXPECT_LE(line->calls - calls_before, 3);
  // The first call has already read the RSTACK off the line, so the bytes after a frame must be
  // kept for the next call, or that frame would be lost.
  EXPECT_TRUE(line->input.empty());
  const AshReply second = ash.response();  // served from what was already read
  EXPECT_EQ(second.frame_type, ash::FRAME_TYPE_RST_ACK);
  EXPECT_DOUBLE_EQ(elapsed(), 0.0);
}

TEST_F(AshTest, PortFailureEndsTheReceiveWithAStatus) {
  line->push({0x01, 0x02});
  // The very next port call fails, and response() returns at once instead of using up its 2 s,
  // with a status of its own that callers can tell from silence.
  line->fail_on_call = line->calls + 1;
  const AshReply r = ash.response();
  EXPECT_EQ(r.status, AshClass::STATUS_PORT_FAIL);
  EXPECT_EQ(r.frame_type, ash::FRAME_TYPE_EMPTY);
  EXPECT_TRUE(r.data.empty());
  EXPECT_DOUBLE_EQ(elapsed(), 0.0);

  AshClass unconnected(time);
  EXPECT_EQ(unconnected.response().status, AshClass::STATUS_PORT_FAIL);
  EXPECT_FALSE(unconnected.write(Bytes{1}));
}

TEST_F(AshTest, ConnectMakesANewPortEachTimeAndReportsFailures) {
  LogCapture log;
  EXPECT_TRUE(ash.connect("fake"));
  // SetUp made the first port, so this is the second.
  EXPECT_EQ(ports_made, 2);
  EXPECT_EQ(line->closes, 1);  // the first port closed itself when dropped
  EXPECT_TRUE(log.has("DEBUG Connected - ok"));

  // Both ways an open can fail come back as false. The port that worked until then is given up as
  // well, so the write below has nothing to use.
  line->refuse_open = true;
  EXPECT_FALSE(ash.connect("fake"));
  line->refuse_open = false;
  line->fail_open = true;
  EXPECT_FALSE(ash.connect("fake"));
  EXPECT_TRUE(log.has("DEBUG Connected - fail"));
  EXPECT_FALSE(ash.write(Bytes{1}));  // no port after a failed connect
}

TEST_F(AshTest, DisconnectWaitsHalfASecondThenCloses) {
  LogCapture log;
  // Counted from here, so the check proves that disconnect() itself closed the port, not a later
  // destructor.
  const int closes = line->closes;
  EXPECT_TRUE(ash.disconnect());
  EXPECT_DOUBLE_EQ(elapsed(), 0.5);
  EXPECT_EQ(line->closes, closes + 1);
  EXPECT_TRUE(log.has("Disconnect - ok"));

  AshClass unconnected(time);
  EXPECT_FALSE(unconnected.disconnect());
  EXPECT_TRUE(log.has("Disconnect - fail"));
}

}  // namespace
}  // namespace qvo
