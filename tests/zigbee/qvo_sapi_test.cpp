/*
 * Checks the Serial API framing first as pure functions and then over a scripted line. The frame
 * tests build bytes, compare them with fixed values and feed whole or damaged frames to the
 * parsers. The link tests share one fixture in which each frame written by the link takes the next
 * entry from a reply queue, and simulated time measures the waits. Assertions then look at the
 * returned record, the bytes written and the captured log. Queue the replies before the call that
 * should receive them, because they are delivered during the write.
 */
#include "zigbee/qvo_sapi.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <sstream>

#include "common/log.hpp"
#include "platform/interrupt.hpp"
#include "support/byte_cat.hpp"
#include "support/fake_port.hpp"

namespace qvo {
namespace {

using test::cat;
using test::FakeLine;
using test::FakeTime;

// The counter is a byte, so it would wrap to 0 after 255; the 253 bytes used below run from 0 to
// 252 without repeating.
Bytes iota(size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

// A frame the board sends, with TYPE = response.
Bytes boardFrame(uint8_t cmd, const Bytes& payload) {
  // The builder returns an optional and the result is dereferenced unchecked, so the payload must
  // fit the normal form, at most 252 bytes.
  return *buildNormalFrame(cmd, payload, std::nullopt, RESPONSE_CODE);
}

// ---- Frames without I/O ----------------------------------------------------------------

TEST(SapiFrames, KnownNormalFrames) {
  // LEN counts the bytes after itself: TYPE, command and checksum make 3. The checksum is FF ^ 03
  // ^ 00 ^ 08 = F4, so SOF is left out of it.
  EXPECT_EQ(*buildNormalFrame(0x08, {}), (Bytes{0x01, 0x03, 0x00, 0x08, 0xF4}));

  // 22 payload bytes plus 3 give LEN 25, which is 0x19.
  const Bytes modem{0xAB, 0xCD, 0x00, 0x00, 0x11, 0x0B, 0x0F, 0x0E, 0x11, 0x22, 0x33,
                    0x44, 0x55, 0x0F, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  const Bytes expected = cat({{0x01, 0x19, 0x00, 0x2B}, modem, {0x26}});
  EXPECT_EQ(*buildNormalFrame(0x2B, modem), expected);
}

TEST(SapiFrames, CallbackByteIsCountedAndChecksummed) {
  const Bytes frame = *buildNormalFrame(0x10, Bytes{0xAA}, uint8_t{0x42});
  // LEN = 1 payload + 3 + callback; checksum = FF ^ 05 ^ 00 ^ 10 ^ AA ^ 42.
  EXPECT_EQ(frame, (Bytes{0x01, 0x05, 0x00, 0x10, 0xAA, 0x42, 0x02}));
  // The record drops SOF and checksum but keeps LEN. The parser has no way to tell a callback byte
  // from payload, so 0x42 simply ends the record.
  EXPECT_EQ(parseSapiFrame(frame, false), (RecvRecord{RECV_OK, 5, 0x00, 0x10, 0xAA, 0x42}));
}

// LEN is a single byte, so payload + 3 + callback may reach 255: 252 bytes fit alone, 251 with a
// callback byte. Beyond that the frame is refused, or takes the extended form when that is
// enabled.
TEST(SapiFrames, LengthLimitsOfTheNormalForm) {
  struct Case {
    size_t payload;
    bool callback;
    bool ext_api;
    std::optional<size_t> wire_size;  // nullopt: refused
    bool extended;
  };
  // The wire size is LEN + 2 in the normal form, hence 257 at the limit. The extended form adds 8
  // bytes to the payload: six of header and two of CRC, so 253 becomes 261.
  const Case cases[] = {
      {252, false, false, 257, false}, {253, false, false, std::nullopt, false},
      {251, true, false, 257, false},  {252, true, false, std::nullopt, false},
      {252, false, true, 257, false},  {253, false, true, 261, true},
  };
  for (const Case& c : cases) {
    const Bytes payload(c.payload, 0x5A);
    std::optional<uint8_t> cb;
    if (c.callback) cb = 1;
    const std::optional<Bytes> frame = buildSapiFrame(0x2B, payload, cb, c.ext_api);
    SCOPED_TRACE(testing::Message() << c.payload << " cb=" << c.callback << " ext=" << c.ext_api);
    ASSERT_EQ(frame.has_value(), c.wire_size.has_value());
    if (!frame) continue;
    EXPECT_EQ(frame->size(), *c.wire_size);
    // A zero in the LEN position marks the extended form, which is why a normal frame can never
    // carry LEN 0.
    EXPECT_EQ((*frame)[1] == 0x00, c.extended);
    if (!c.extended) {
      EXPECT_EQ((*frame)[1], 0xFF);
    }
  }
}

// The outgoing 16-bit LEN is payload + 3, so 253 bytes give 256, sent as 01 00 after the zero
// marker. The CRC bytes are not in that count, unlike in the incoming frames tested further down.
TEST(SapiFrames, ExtendedFrameLayoutAndCrc) {
  const Bytes payload = iota(253);
  // CRC values from an independent CRC-16/SPI-FUJITSU over 00 00 2B payload [callback].
  const Bytes plain = *buildExtendedFrame(0x2B, payload);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 6), (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x2B}));
  EXPECT_EQ(Bytes(plain.end() - 2, plain.end()), (Bytes{0xB4, 0x63}));

  const Bytes with_cb = *buildExtendedFrame(0x2B, payload, uint8_t{7});
  ASSERT_EQ(with_cb.size(), 262u);
  EXPECT_EQ(with_cb[3], 0x01);  // LEN 257 counts the callback byte
  EXPECT_EQ(Bytes(with_cb.end() - 3, with_cb.end()), (Bytes{0x07, 0xF4, 0xB8}));

  // 65533 + 3 = 65536 is one more than the 16-bit LEN can hold.
  EXPECT_FALSE(buildExtendedFrame(0x2B, Bytes(0xFFFF - 2, 0)).has_value());
}

// The body parser gets LEN separately and the bytes after it, checksum included, so the body size
// must equal LEN. LEN 1 is the smallest valid body: just the checksum, FF ^ 01 = FE. LEN 0 leaves
// no room even for that.
TEST(SapiFrames, ReceivedNormalBodies) {
  const Bytes good = boardFrame(0x2A, {0x01, 0x02});
  const Bytes body(good.begin() + 2, good.end());
  Bytes bad_sum = body;
  bad_sum.back() ^= 0x01;
  struct Case {
    uint8_t len;
    Bytes body;
    RecvRecord expected;
  };
  const Case cases[] = {
      {good[1], body, {RECV_OK, 5, 0x01, 0x2A, 0x01, 0x02}},
      {1, {0xFE}, {RECV_OK, 1}},
      {good[1], Bytes(body.begin(), body.end() - 1), {RECV_INVALIDDATALEN}},
      {good[1], bad_sum, {RECV_INVALIDCRC}},
      {0, {}, {RECV_INVALIDDATALEN}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseNormalBody(c.len, c.body), c.expected) << int(c.len);
}

// The record keeps the three length bytes, so the payload starts at index 6 instead of 4 as in a
// normal record. LEN 3 is the minimum, meaning two CRC bytes and nothing else; LEN 2 is refused.
// With the extended form off, the zero marker is read as an invalid normal LEN.
TEST(SapiFrames, ReceivedExtendedFrames) {
  const Bytes good = buildIncomingExtendedFrame(RESPONSE_CODE, 0x2A, Bytes{0x10, 0x20});
  // LEN = 2 (TYPE, FUNC) + 2 payload + 2 CRC + 1.
  EXPECT_EQ(Bytes(good.begin(), good.begin() + 4), (Bytes{0x01, 0x00, 0x00, 0x07}));
  Bytes bad_crc = good;
  bad_crc.back() ^= 0x80;
  struct Case {
    Bytes frame;
    bool ext_api;
    RecvRecord expected;
  };
  const Case cases[] = {
      {good, true, {RECV_OK, 0x00, 0x00, 0x07, 0x01, 0x2A, 0x10, 0x20}},
      {bad_crc, true, {RECV_INVALIDCRC}},
      {Bytes(good.begin(), good.end() - 1), true, {RECV_INVALIDDATALEN_EXT}},
      {{0x01, 0x00, 0x00, 0x02, 0x00}, true, {RECV_INVALIDDATALEN_EXT}},
      {{0x01, 0x00, 0x00}, true, {RECV_INVALIDDATALEN_EXT}},
      {{0x01, 0x00, 0x00, 0x03, 0xCC, 0x9C}, true, {RECV_OK, 0x00, 0x00, 0x03}},
      {good, false, {RECV_INVALIDDATALEN}},
      {{0x06, 0x03}, false, {RECV_NOSOF}},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(parseSapiFrame(cases[i].frame, cases[i].ext_api), cases[i].expected) << i;
}

// ---- The link over a scripted line -------------------------------------------------------

class SapiLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure(log::DEBUG, std::nullopt, "%(levelname)s %(message)s");
    log::setStream(&logged);
    // The acknowledgements the link writes must not use up a reply, so only writes that start with
    // SOF count. With an empty queue the frame is still counted but the line stays silent.
    line->on_write = [this](FakeLine& l, const Bytes& w) {
      if (w.size() < 2 || w[0] != SOF_CODE) return;  // control bytes get no answer
      ++frames_sent;
      if (replies.empty()) return;
      l.push(replies.front());
      replies.pop_front();
    };
    ASSERT_TRUE(link.port().Open());
  }
  // The log settings are global, so the stream is detached before the logged member is destroyed.
  void TearDown() override {
    log::setStream(nullptr);
    log::reset();
  }

  // Members are constructed in this order and the later ones refer to time, so it has to stay
  // first.
  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  SerialAPICommand link{
      "fake", SerialAPICommand::DEFAULT_BAUDRATE, time,
      [this](const std::string& name, int rate) { return test::makeFakePort(line, name, rate); }};
  std::deque<Bytes> replies;  // what the board answers to each frame, in order
  int frames_sent = 0;
  std::ostringstream logged;
};

const Bytes kSoftResetRequest{0x01, 0x03, 0x00, 0x08, 0xF4};
const Bytes kAck{ACK_CODE};

// Unread bytes are discarded before the request goes out; otherwise 0x55 would be taken for the
// control byte that answers it.
TEST_F(SapiLinkTest, ExchangeAcknowledgesTheReplyAndDropsStaleInput) {
  line->push({0x55, 0x01});  // leftovers from before the request
  replies = {cat({kAck, boardFrame(0x08, {0x00})})};
  EXPECT_EQ(link.softReset(), (RecvRecord{RECV_OK, 4, 0x01, 0x08, 0x00}));
  EXPECT_EQ(line->written, cat({kSoftResetRequest, kAck}));
}

// Three attempts are the default, so the fourth NAK stays queued until the next assignment
// replaces it. The last argument of sendCommandUnSz lowers the number of attempts to one.
TEST_F(SapiLinkTest, NakAndCanAreRetriedUntilRetriesRunOut) {
  replies = {{NACK_CODE}, {NACK_CODE}, {NACK_CODE}, {NACK_CODE}};
  EXPECT_EQ(link.softReset(), RecvRecord{RECV_NOACK});
  EXPECT_EQ(frames_sent, 3);

  replies = {{NACK_CODE}};
  EXPECT_EQ(link.sendCommandUnSz(0x08, {}, false, false, 1), RecvRecord{RECV_NOACK});
  EXPECT_EQ(frames_sent, 4);
}

// On CAN the link first receives and acknowledges the frame the board was sending, then repeats
// its own request. That gives request, ACK, request, ACK on the line.
TEST_F(SapiLinkTest, CanTakesTheBoardsFrameThenSendsAgain) {
  replies = {cat({{CAN_CODE}, boardFrame(0x49, {0x01})}), cat({kAck, boardFrame(0x08, {})})};
  EXPECT_EQ(link.softReset(), (RecvRecord{RECV_OK, 3, 0x01, 0x08}));
  EXPECT_EQ(line->written, cat({kSoftResetRequest, kAck, kSoftResetRequest, kAck}));
  EXPECT_NE(logged.str().find("WARNING !!!CANCODE"), std::string::npos);
}

// Silence or a byte that is not a known control code ends the exchange at once; just NAK and CAN
// lead to another attempt.
TEST_F(SapiLinkTest, MissingOrStrangeControlByteEndsWithoutRetransmission) {
  EXPECT_EQ(link.softReset(), RecvRecord{RECV_NOACK});
  EXPECT_EQ(frames_sent, 1);
  EXPECT_DOUBLE_EQ(time.elapsed_s(), 1.0);  // one read timeout of the line

  replies = {{0x00}};
  EXPECT_EQ(link.sendCommandUnSz(0x08, {}, false, true), RecvRecord{RECV_NOACK});
  EXPECT_EQ(frames_sent, 2);
}

TEST_F(SapiLinkTest, AckWithoutReplyGivesNoSofAfterTheSofTimeout) {
  replies = {kAck, kAck};
  EXPECT_EQ(link.softReset(), RecvRecord{RECV_NOSOF});
  EXPECT_DOUBLE_EQ(time.elapsed_s(), 3.5);
  // With the fourth argument set, a 0 precedes the receive code once the frame was acknowledged.
  // The missing acknowledgement in the test above is still reported as a plain RECV_NOACK.
  EXPECT_EQ(link.sendCommandUnSz(0x08, {}, false, true), (RecvRecord{0, RECV_NOSOF}));
  EXPECT_EQ(line->written, cat({kSoftResetRequest, kSoftResetRequest}));  // nothing to acknowledge
}

// A NAK needs a SOF and at least one byte after it. A lone SOF, or input without one, counts as no
// frame and gets no answer. Bytes ahead of the SOF are skipped.
TEST_F(SapiLinkTest, ReceiveAnswersEveryFrameWithAckOrNak) {
  const Bytes good = boardFrame(0x2A, {0x00, 0x0B, 0xC4});
  Bytes bad_sum = good;
  bad_sum.back() ^= 0xFF;
  struct Case {
    Bytes input;
    bool ext_api;
    int result;
    Bytes answer;
  };
  const Case cases[] = {
      {cat({{0x00, 0x42, 0x15}, good}), false, RECV_OK, kAck},
      {Bytes(good.begin(), good.end() - 1), false, RECV_INVALIDDATALEN, {NACK_CODE}},
      {bad_sum, false, RECV_INVALIDCRC, {NACK_CODE}},
      {{0x01, 0x00}, false, RECV_INVALIDDATALEN, {NACK_CODE}},
      {{0x01, 0x00, 0x00, 0x02}, true, RECV_INVALIDDATALEN_EXT, {NACK_CODE}},
      {buildIncomingExtendedFrame(RESPONSE_CODE, 0x2A, Bytes{0x01}), true, RECV_OK, kAck},
      {{0x01}, false, RECV_NOSOF, {}},
      {{0x42}, false, RECV_NOSOF, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Rejected input may leave bytes behind and the extended setting persists in the link, so both
    // are set afresh for each case.
    line->input.clear();
    line->written.clear();
    line->push(cases[i].input);
    link.enableExtAPI(cases[i].ext_api);
    EXPECT_EQ(link.recvIncomingRequest()[0], cases[i].result) << i;
    EXPECT_EQ(line->written, cases[i].answer) << i;
  }
}

// The counter starts at 1; two sends and then 252 more bring it to 255, and after that value is
// used it wraps to 0. With an empty payload the callback byte sits at index 4, after SOF, LEN,
// TYPE and command.
TEST_F(SapiLinkTest, SeqNoCountsEveryFrameAndWraps) {
  EXPECT_EQ(link.seqNo(), 1);
  link.sendData(0x08, {}, true);
  EXPECT_EQ(line->writes.back()[4], 1);  // the callback byte
  link.sendData(0x08, {});               // without a callback byte it still counts
  for (int i = 0; i < 252; ++i) link.sendData(0x08, {});
  EXPECT_EQ(link.seqNo(), 255);
  link.sendData(0x08, {}, true);
  EXPECT_EQ(line->writes.back()[4], 255);
  link.sendData(0x08, {}, true);
  EXPECT_EQ(line->writes.back()[4], 0);
}

TEST_F(SapiLinkTest, OversizedPayloadIsRefusedBeforeWriting) {
  const Bytes payload(253, 0x00);
  EXPECT_EQ(link.sendCommandUnSz(0x2B, payload), RecvRecord{RECV_NOACK});
  EXPECT_TRUE(line->written.empty());
  // A refused frame takes no sequence number.
  EXPECT_EQ(link.seqNo(), 1);
  EXPECT_NE(logged.str().find("ERROR Serial API: 253 payload bytes do not fit a frame"),
            std::string::npos);

  // The extended mode still accepts a normal reply, since its LEN byte is not zero.
  link.enableExtAPI();
  replies = {cat({kAck, boardFrame(0x2B, {})})};
  EXPECT_EQ(link.sendCommandUnSz(0x2B, payload)[0], RECV_OK);
  // The request is the first write; the last one is the ACK for the reply.
  EXPECT_EQ(line->writes.front().size(), 261u);
}

// No reply is queued, so both calls fail, but the request remains the last write because nothing
// is acknowledged.
TEST_F(SapiLinkTest, WrappersPutAddressAndSizeMsbFirst) {
  link.readNVM(0xABCDEF, 0x0102);
  EXPECT_EQ(line->writes.back(), *buildNormalFrame(0x2A, Bytes{0xAB, 0xCD, 0xEF, 0x01, 0x02}));
  link.writeNVM(0x123456, Bytes{0x99});
  EXPECT_EQ(line->writes.back(),
            *buildNormalFrame(0x2B, Bytes{0x12, 0x34, 0x56, 0x00, 0x01, 0x99}));
}

TEST_F(SapiLinkTest, InterruptEndsTheSofWaitOnlyWhileCaught) {
  {
    InterruptScope scope;
    requestInterrupt();
    EXPECT_EQ(link.recvIncomingRequest(), RecvRecord{RECV_NOSOF});
    EXPECT_DOUBLE_EQ(time.elapsed_s(), 0.0);
  }
  // The flag outlives its scope; later exchanges still wait their full time.
  EXPECT_FALSE(link.waitSOF());
  EXPECT_DOUBLE_EQ(time.elapsed_s(), 3.5);
  InterruptScope clears_the_flag_for_later_tests;
}

TEST_F(SapiLinkTest, PortFailuresFollowTheRaisePolicy) {
  link.port().Close(true);
  EXPECT_EQ(link.recvIncomingRequest(), RecvRecord{RECV_NOSOF});  // polled, not spun
  // The wait loop must sleep between polls of a closed port, or simulated time would stand still
  // and the timeout would never come. The tolerance allows for rounding when many short sleeps are
  // added up.
  EXPECT_NEAR(time.elapsed_s(), 3.5, 1e-9);

  link.setPortExcPolicy(true);
  EXPECT_THROW(link.softReset(), QVOSerialPortException);
}

// A rate of -1 selects 115200 while the default constant opens the port at 230400. The quantum is
// stored as given and limited to 240 on reading when the extended form is off, so 500 comes back
// in full once it is on.
TEST(SapiLinkSettings, RateRuleQuantumAndSofTimeout) {
  auto line = std::make_shared<FakeLine>();
  const auto factory = [&](const std::string& name, int rate) {
    return test::makeFakePort(line, name, rate);
  };
  FakeTime time;
  SerialAPICommand slow("fake", -1, time, factory);
  EXPECT_EQ(slow.port().baudrate(), 115200);
  EXPECT_EQ(slow.portRate(), 115200);
  SerialAPICommand fast("fake", SerialAPICommand::DEFAULT_BAUDRATE, time, factory);
  EXPECT_EQ(fast.port().baudrate(), 230400);

  fast.setDataQuantum(500);
  EXPECT_EQ(fast._getQuantumSize(), 240);
  fast.enableExtAPI();
  EXPECT_EQ(fast._getQuantumSize(), 500);
  fast.enableExtAPI(false);
  fast.setDataQuantum(100);
  EXPECT_EQ(fast._getQuantumSize(), 100);

  EXPECT_DOUBLE_EQ(fast.getRcvSofTimeout(), 3.5);
}

}  // namespace
}  // namespace qvo
