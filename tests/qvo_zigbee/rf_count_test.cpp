// The counting rules of a radio verdict: each packet once, strangers never, sequence numbers
// that wrap, and the limits a count misses.
#include "qvo_zigbee/rf_count.hpp"

#include <gtest/gtest.h>

namespace qvo::rf {
namespace {

// The tag of the run under test; strings with another tag, such as kTag + 1, must count as
// strangers.
constexpr uint32_t kTag = 0xC0FFEE01;

TEST(RfTestString, IsTheModemStringWithTagAndSequenceInItsFreeBytes) {
  // The tag fills bytes 9 to 12 and the sequence number bytes 13 and 14, both most significant
  // byte first. They replace 0x77 to 0xCC of the modem string, and the other eleven bytes stay as
  // they are there.
  EXPECT_EQ(testString(11, 0x01020304, 0x0A0B),
            (Bytes{0x0B, 0x0F, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0F, 0x01, 0x02, 0x03, 0x04,
                   0x0A, 0x0B, 0xDD, 0xEE}));
  // 65535 is the highest number the two sequence bytes can hold.
  const auto back = parseTestString(testString(26, kTag, 65535));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channel, 26);
  EXPECT_EQ(back->tag, kTag);
  EXPECT_EQ(back->seq, 65535);

  Bytes other_fixed = testString(11, kTag, 1);
  // Byte 3 is one of the fixed bytes. One changed fixed byte, or a single byte too many, is enough
  // for the parser to reject a frame.
  other_fixed[3] = 0x12;
  Bytes longer = testString(11, kTag, 1);
  longer.push_back(0);
  EXPECT_FALSE(parseTestString(other_fixed));
  EXPECT_FALSE(parseTestString(longer));
}

struct HeardFrame {
  Bytes frame;
  int rssi;
  // The verdict for this frame alone, given the frames listed before it.
  Heard expected;
};

TEST(RfFrameCounter, CountsEachPacketOnceAndNoStranger) {
  struct Case {
    const char* what;
    uint32_t sent;
    std::vector<HeardFrame> heard;
    uint32_t counted, duplicates, strangers;
  };
  // Numbers start at 0, so after two packets sent the valid ones are 0 and 1, and sequence 2 is a
  // stranger. A frame must parse and match both channel and tag before its number is looked at as
  // a packet of this run.
  const Case cases[] = {
      {"all heard",
       3,
       {{testString(18, kTag, 0), -60, Heard::Counted},
        {testString(18, kTag, 1), -62, Heard::Counted},
        {testString(18, kTag, 2), -64, Heard::Counted}},
       3,
       0,
       0},
      {"a packet heard twice counts once",
       2,
       {{testString(18, kTag, 1), -60, Heard::Counted},
        {testString(18, kTag, 1), -60, Heard::Duplicate}},
       1,
       1,
       0},
      {"another run's tag, another channel, a packet not yet sent, foreign bytes",
       2,
       {{testString(18, kTag + 1, 0), -60, Heard::Stranger},
        {testString(11, kTag, 0), -60, Heard::Stranger},
        {testString(18, kTag, 2), -60, Heard::Stranger},
        {Bytes{0x41, 0x88, 0x01}, -60, Heard::Stranger}},
       0,
       0,
       4},
      {"nothing sent: everything is a stranger",
       0,
       {{testString(18, kTag, 0), -60, Heard::Stranger}},
       0,
       0,
       1},
  };
  for (const Case& c : cases) {
    FrameCounter counter(18, kTag);
    // All packets are sent before the first is heard, because a number the counter has not yet
    // sent would be judged a stranger.
    for (uint32_t i = 0; i < c.sent; ++i) counter.sent();
    for (const HeardFrame& h : c.heard)
      EXPECT_EQ(counter.heard(h.frame, h.rssi), h.expected) << c.what;
    EXPECT_EQ(counter.heardCount(), c.counted) << c.what;
    EXPECT_EQ(counter.duplicates(), c.duplicates) << c.what;
    EXPECT_EQ(counter.strangers(), c.strangers) << c.what;
  }
}

TEST(RfFrameCounter, SequenceNumbersWrapToTheLatestPacketSentWithThem) {
  FrameCounter counter(11, kTag);
  // The packets are numbered 0 to 65545. Sequence 5 fits both 5 and 65541, and the later one is
  // taken; sequence 20 would next fit 65556, which was not sent, so it stays with packet 20.
  for (uint32_t i = 0; i < 65536 + 10; ++i) counter.sent();
  // Sequence 5 names packet 65541 now, not packet 5; sequence 20 only packet 20.
  EXPECT_EQ(counter.heard(testString(11, kTag, 5), -60), Heard::Counted);
  EXPECT_EQ(counter.heard(testString(11, kTag, 20), -60), Heard::Counted);
  EXPECT_EQ(counter.heard(testString(11, kTag, 5), -60), Heard::Duplicate);
  EXPECT_EQ(counter.heard(testString(11, kTag, 20), -60), Heard::Duplicate);
  EXPECT_EQ(counter.heardCount(), 2u);

  FrameCounter early(11, kTag);
  // Only packet 0 exists here. Looking back from it for number 65535 would lead below zero, and
  // that must end as a stranger instead of wrapping round.
  early.sent();
  EXPECT_EQ(early.heard(testString(11, kTag, 65535), -60), Heard::Stranger)
      << "no packet of that number was sent yet";
}

TEST(RfFrameCounter, FiguresComeFromTheCountedFramesOnly) {
  FrameCounter counter(26, kTag);
  for (int i = 0; i < 4; ++i) counter.sent();
  // With packets sent but none heard the loss is complete, and there is no RSSI to average, so the
  // mean is empty rather than 0.
  EXPECT_EQ(counter.perPercent(), 100.0);
  EXPECT_FALSE(counter.rssiMean());
  counter.heard(testString(26, kTag, 0), -70);
  counter.heard(testString(26, kTag, 0), -10);    // duplicate: not in the figures
  counter.heard(testString(26, kTag + 9, 0), 0);  // stranger: neither
  counter.heard(testString(26, kTag, 3), -60);
  // Two of four packets were counted. Had the duplicate at -10 been included, the maximum would be
  // -10 and the mean would no longer be -65.
  EXPECT_EQ(counter.perPercent(), 50.0);
  EXPECT_EQ(counter.rssiMin(), -70);
  EXPECT_EQ(counter.rssiMax(), -60);
  EXPECT_EQ(counter.rssiMean(), -65.0);
  EXPECT_EQ(FrameCounter(26, kTag).perPercent(), 0.0) << "nothing sent, nothing lost";
}

TEST(RfLimits, EachMissedLimitIsNamedWithItsFigure) {
  struct Case {
    const char* what;
    uint32_t sent;
    std::vector<int> heard_rssi;
    std::vector<std::string> missed;
  };
  // In order: highest packet error rate in percent, lowest and highest mean RSSI in dBm.
  const Limits limits{1.0, -80, -20};
  // The weak case has one frame at -79, inside the limit, but the mean of -79 and -83 is -81 and
  // that is what is judged. With nothing heard there is no mean, so neither RSSI limit is
  // reported.
  const Case cases[] = {
      {"within every limit", 2, {-60, -62}, {}},
      {"too many lost", 4, {-60, -60, -60}, {"PER 25.0 % above --max-per 1"}},
      {"too weak on the mean", 2, {-79, -83}, {"RSSI -81.0 dBm below --min-rssi -80"}},
      {"too strong", 1, {-10}, {"RSSI -10.0 dBm above --max-rssi -20"}},
      {"nothing heard: PER alone", 3, {}, {"PER 100.0 % above --max-per 1"}},
  };
  for (const Case& c : cases) {
    FrameCounter counter(11, kTag);
    for (uint32_t i = 0; i < c.sent; ++i) counter.sent();
    // The frames heard take the numbers from 0 up, so the lost packets are the last ones sent.
    for (size_t i = 0; i < c.heard_rssi.size(); ++i)
      counter.heard(testString(11, kTag, static_cast<uint16_t>(i)), c.heard_rssi[i]);
    EXPECT_EQ(missedLimits(counter, limits), c.missed) << c.what;
  }
  FrameCounter lossy(11, kTag);
  for (int i = 0; i < 100; ++i) lossy.sent();
  // 95 of 100 heard is a loss of exactly 5 %, which passes a limit of 5.0 and misses one of 2.5.
  for (int i = 0; i < 95; ++i) lossy.heard(testString(11, kTag, static_cast<uint16_t>(i)), -60);
  EXPECT_EQ(missedLimits(lossy, Limits{5.0, -80, -20}), std::vector<std::string>{})
      << "exactly at the limit passes";
  EXPECT_EQ(missedLimits(lossy, Limits{2.5, -80, -20}),
            std::vector<std::string>{"PER 5.0 % above --max-per 2.5"});
}

}  // namespace
}  // namespace qvo::rf
