/*
 * Checks the ASH framing between a host and a Zigbee radio, from its single steps up to whole
 * frames. To send, the payload is randomized, the control byte and CRC are put around it, reserved
 * bytes are escaped and the flag 0x7E closes the frame. To receive, FrameDecoder cuts the stream
 * at the flags and hands out bytes that are still escaped, and parseFrame undoes the escaping,
 * checks the CRC and restores the payload. Fixed byte strings stand beside the round trips,
 * because a mistake made alike in both directions would cancel out in a round trip.
 */
#include "zigbee/ash_frame.hpp"

#include <gtest/gtest.h>

namespace qvo::ash {
namespace {

Bytes B(std::initializer_list<uint8_t> bytes) {
  return Bytes(bytes);
}

// The CRC register starts at 0xFFFF, so empty input returns just that. The value for 0xC0 comes
// back in the RST frame further down, high byte first, as 0x38 0xBC.
TEST(AshCrc, CcittFalseCheckValueAndKnownFrames) {
  const std::string check = "123456789";
  EXPECT_EQ(crc16(ByteSpan(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x29B1);
  EXPECT_EQ(crc16({}), 0xFFFF);
  EXPECT_EQ(crc16(B({0xC0})), 0x38BC);
}

// All 256 values are tried, since escaping one too many would change the line bytes just as
// missing one would. An escaped byte becomes 0x7D and the byte XOR 0x20, so 0x7E is sent as 0x7D
// 0x5E.
TEST(AshStuffing, EscapesExactlyTheSixReservedBytes) {
  for (int v = 0; v < 256; ++v) {
    const uint8_t byte = static_cast<uint8_t>(v);
    const Bytes stuffed = _stuff(B({byte}));
    const bool reserved = byte == 0x7E || byte == 0x7D || byte == 0x11 || byte == 0x13 ||
                          byte == 0x18 || byte == 0x1A;
    if (reserved)
      EXPECT_EQ(stuffed, B({0x7D, static_cast<uint8_t>(byte ^ 0x20)})) << v;
    else
      EXPECT_EQ(stuffed, B({byte})) << v;
    EXPECT_EQ(_unstuff(stuffed), B({byte})) << v;
  }
}

TEST(AshStuffing, TrailingEscapeIsDropped) {
  EXPECT_EQ(_unstuff(B({0x01, 0x7D})), B({0x01}));
  EXPECT_EQ(_unstuff(B({0x7D})), Bytes{});
}

// Zero bytes expose the sequence itself. An even value is halved (0x42 to 0x21); an odd one is
// halved and XORed with 0xB8 (0x21 to 0x10 to 0xA8). As the payload is only XORed with it, a
// second pass restores the data, provided each call starts again at 0x42.
TEST(AshRandomize, SequenceStartsAsPublishedAndIsItsOwnInverse) {
  EXPECT_EQ(_randomize(Bytes(10, 0x00)),
            B({0x42, 0x21, 0xA8, 0x54, 0x2A, 0x15, 0xB2, 0x59, 0x94, 0x4A}));
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(_randomize(_randomize(data)), data);
}

TEST(AshFrames, HostFramesOnTheLine) {
  EXPECT_EQ(_rst_frame(), B({0xC0, 0x38, 0xBC, 0x7E}));
  EXPECT_EQ(_ack_frame(1), B({0x81, 0x60, 0x59, 0x7E}));
  EXPECT_EQ(_nak_frame(1), B({0xA1, 0x44, 0x3B, 0x7E}));
  // Only the payload is randomized: the control byte stays 0x00, and the last payload byte 0x0D
  // meets the fourth sequence value 0x54 and becomes 0x59.
  EXPECT_EQ(_frame_data(B({0x00, 0x00, 0x00, 0x0D}), 0, 0),
            B({0x00, 0x42, 0x21, 0xA8, 0x59, 0x7C, 0x05, 0x7E}));
}

// The frame number sits in bits 4 to 6, the retransmit flag in bit 3 and the acknowledge number in
// bits 0 to 2: 0x10 + 0x08 + 0x02 gives 0x1A.
TEST(AshFrames, DataControlFields) {
  EXPECT_EQ(dataControl(1, true, 2), 0x1A);
  EXPECT_EQ(dataControl(7, false, 7), 0x77);
  EXPECT_EQ(frmNumOf(0x1A), 1);
  EXPECT_TRUE(reTxOf(0x1A));
  EXPECT_EQ(ackNumOf(0x1A), 2);
  // A reserved control byte is escaped like any other byte.
  const Bytes frame = _frame_data(B({0x55}), 1, 2, true);
  EXPECT_EQ(frame[0], 0x7D);
  EXPECT_EQ(frame[1], 0x3A);
}

TEST(AshFrames, TypeOfControlByte) {
  // The pairs are the edges of each range: a clear top bit means DATA, while RST, RSTACK and ERROR
  // match one exact value each.
  const std::pair<uint8_t, int> cases[] = {
      {0x00, FRAME_TYPE_DATA},    {0x7F, FRAME_TYPE_DATA},    {0x80, FRAME_TYPE_ACK},
      {0x9F, FRAME_TYPE_ACK},     {0xA0, FRAME_TYPE_NAK},     {0xBF, FRAME_TYPE_NAK},
      {0xC0, FRAME_TYPE_RST},     {0xC1, FRAME_TYPE_RST_ACK}, {0xC2, FRAME_TYPE_ERROR},
      {0xC3, FRAME_TYPE_UNKNOWN}, {0xFF, FRAME_TYPE_UNKNOWN},
  };
  for (const auto& [control, type] : cases) EXPECT_EQ(getTypeFrame(control), type) << +control;
}

// Drops the closing flag: the decoder hands out the bytes before it.
ByteSpan beforeFlag(const Bytes& frame) {
  // The result is a view into the frame, so a temporary frame passed in lasts only to the end of
  // the full expression. The frame must not be empty, or size() - 1 would wrap.
  return ByteSpan(frame).first(frame.size() - 1);
}

TEST(AshParse, DataFrameRoundTripsThroughEveryByteValue) {
  Bytes payload(256);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  const Bytes frame = _frame_data(payload, 5, 3);
  const ParsedFrame parsed = parseFrame(beforeFlag(frame));
  EXPECT_EQ(parsed.type, FRAME_TYPE_DATA);
  EXPECT_TRUE(parsed.crc_ok);
  EXPECT_EQ(frmNumOf(parsed.control()), 5);
  EXPECT_EQ(ackNumOf(parsed.control()), 3);
  EXPECT_EQ(parsed.payload, payload);
}

TEST(AshParse, BoardFramesAndBrokenFrames) {
  const ParsedFrame rstack = parseFrame(beforeFlag(_rstack_frame(0x0B)));
  EXPECT_EQ(rstack.type, FRAME_TYPE_RST_ACK);
  EXPECT_TRUE(rstack.crc_ok);
  ASSERT_EQ(rstack.unstuffed.size(), 5u);
  EXPECT_EQ(rstack.unstuffed[1], 0x02);
  EXPECT_EQ(rstack.unstuffed[2], 0x0B);

  const ParsedFrame error = parseFrame(beforeFlag(_error_frame(0x51)));
  EXPECT_EQ(error.type, FRAME_TYPE_ERROR);
  EXPECT_TRUE(error.crc_ok);

  Bytes corrupt = _frame_data(B({1, 2, 3}), 0, 0);
  // Index 2 is the second payload byte, on the line as 0x02 ^ 0x21 = 0x23. It turns into 0x22,
  // which is not reserved either, so only the CRC check can notice the change.
  corrupt[2] ^= 0x01;
  const ParsedFrame bad = parseFrame(beforeFlag(corrupt));
  EXPECT_EQ(bad.type, FRAME_TYPE_DATA);
  EXPECT_FALSE(bad.crc_ok);
  EXPECT_TRUE(bad.payload.empty());

  EXPECT_EQ(parseFrame({}).type, FRAME_TYPE_EMPTY);
  EXPECT_EQ(parseFrame(B({0x7D})).type, FRAME_TYPE_EMPTY);
  const ParsedFrame single = parseFrame(B({0x00}));
  EXPECT_EQ(single.type, FRAME_TYPE_DATA);
  EXPECT_FALSE(single.crc_ok);
  // Two bytes: the CRC of nothing is 0xFFFF, which only an unknown control byte can match.
  const ParsedFrame two = parseFrame(B({0xFF, 0xFF}));
  EXPECT_TRUE(two.crc_ok);
  EXPECT_EQ(two.type, FRAME_TYPE_UNKNOWN);
  EXPECT_TRUE(two.payload.empty());
}

TEST(AshDecoder, SplitsFramesAndKeepsTheRest) {
  Bytes stream = _ack_frame(1);
  const Bytes second = _rstack_frame(2);
  stream.insert(stream.end(), second.begin(), second.end());
  FrameDecoder decoder;
  const auto first = decoder.feed(stream);
  ASSERT_TRUE(first.raw);
  // The count takes in the flag, although raw leaves it out. The caller feeds again from there,
  // because one call hands out one frame at most.
  EXPECT_EQ(first.consumed, 4u);
  EXPECT_EQ(*first.raw, B({0x81, 0x60, 0x59}));
  const auto next = decoder.feed(ByteSpan(stream).subspan(first.consumed));
  ASSERT_TRUE(next.raw);
  EXPECT_EQ(parseFrame(*next.raw).type, FRAME_TYPE_RST_ACK);
}

TEST(AshDecoder, CancelSubstituteAndEmptyFrames) {
  FrameDecoder decoder;
  // Cancel drops what came before it.
  auto r = decoder.feed(B({0x01, 0x02, 0x1A, 0x81, 0x60, 0x59, 0x7E}));
  ASSERT_TRUE(r.raw);
  EXPECT_EQ(*r.raw, B({0x81, 0x60, 0x59}));
  // A substitute byte makes the whole frame vanish; the next one is still found.
  r = decoder.feed(B({0x81, 0x18, 0x59, 0x7E, 0xC0, 0x38, 0xBC, 0x7E}));
  ASSERT_TRUE(r.raw);
  // Four bytes of the dropped frame and four of the good one: the caller has to skip both.
  EXPECT_EQ(r.consumed, 8u);
  EXPECT_EQ(*r.raw, B({0xC0, 0x38, 0xBC}));
  // A flag right after a cancel is an empty frame; XON and XOFF are ordinary bytes here.
  r = decoder.feed(B({0x1A, 0x7E}));
  ASSERT_TRUE(r.raw);
  EXPECT_TRUE(r.raw->empty());
  r = decoder.feed(B({0x11, 0x13}));
  EXPECT_FALSE(r.raw);
  EXPECT_EQ(decoder.pending(), B({0x11, 0x13}));
}

}  // namespace
}  // namespace qvo::ash
