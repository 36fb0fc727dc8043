// The simulator's building blocks: flash, line pacing, timed wake-ups and its command line.
#include <gtest/gtest.h>

#include "zigbee/board_info.hpp"

#include "info_block.hpp"
#include "line_pacer.hpp"
#include "sim_options.hpp"
#include "sim_report.hpp"
#include "sparse_flash.hpp"
#include "wake_lead.hpp"

namespace pomelo {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

TEST(PomeloSimFlash, WritesMergeIntoRunsAndGapsReadErased) {
  SparseFlash flash;
  flash.write(0x100, Bytes(16, 0xAA));
  flash.write(0x120, Bytes(16, 0xBB));
  ASSERT_EQ(flash.ranges().size(), 2u);
  flash.write(0x110, Bytes(16, 0xCC));  // touches both: one run
  ASSERT_EQ(flash.ranges().size(), 1u);
  EXPECT_EQ(flash.ranges()[0].address, 0x100u);
  EXPECT_EQ(flash.ranges()[0].length, 0x30u);
  flash.write(0x108, Bytes{1, 2});  // overwrite inside
  // Reads across the lower edge of the run: 0xFE and 0xFF were never written and come back erased.
  EXPECT_EQ(flash.read(0xFE, 4), (Bytes{0xFF, 0xFF, 0xAA, 0xAA}));
  EXPECT_EQ(flash.read(0x108, 2), (Bytes{1, 2}));
  EXPECT_EQ(flash.read(0x12F, 2), (Bytes{0xBB, 0xFF}));
  // Starting inside a run gives the rest of it, here 0x12E and 0x12F. An address outside a run
  // gives nothing and does not skip ahead to the next one, as 0x50 shows.
  EXPECT_EQ(flash.runFrom(0x12E), (Bytes{0xBB, 0xBB}));
  EXPECT_TRUE(flash.runFrom(0x130).empty());
  EXPECT_TRUE(flash.runFrom(0x50).empty());
}

TEST(PomeloSimFlash, OverlapFromBelowKeepsTheNewestBytes) {
  SparseFlash flash;
  flash.write(0x10, Bytes{1, 2, 3, 4});
  // Covers 0x0E to 0x10, so only the first byte of the older data is replaced and 2, 3, 4 remain.
  flash.write(0x0E, Bytes{9, 9, 9});
  EXPECT_EQ(flash.read(0x0E, 6), (Bytes{9, 9, 9, 2, 3, 4}));
  EXPECT_EQ(flash.ranges().size(), 1u);
}

// Feeds `n` timed waits that each woke `late` after the time asked for.
void wokeLate(WakeLead& lead, Duration late, int n) {
  // The same moment serves for every wait, since only the difference to the actual wake matters. A
  // negative lateness stands for waking early.
  const TimePoint asked = TimePoint{} + std::chrono::seconds(1);
  for (int i = 0; i < n; ++i) lead.observe(asked, asked + late);
}

TEST(PomeloSimWakeLead, TheLeadIsALowPercentileOfRecentLateness) {
  struct Case {
    const char* what;
    std::vector<std::pair<Duration, int>> wakes;  // lateness, times, oldest first
    Duration lead;
  };
  // The two mixed cases fence in the percentile: 4 quick wakes out of 64, about 6 percent, must
  // not lower the lead, while 16 out of 64, or 25 percent, must.
  const Case cases[] = {
      {"nothing seen yet", {}, Duration::zero()},
      {"steady lateness", {{microseconds(40), 64}}, microseconds(40)},
      {"a few quick wakes do not pull it down",
       {{microseconds(40), 60}, {microseconds(2), 4}},
       microseconds(40)},
      {"many quick wakes do", {{microseconds(40), 48}, {microseconds(2), 16}}, microseconds(2)},
      {"only the last 64 count", {{microseconds(2), 64}, {microseconds(30), 64}}, microseconds(30)},
      {"load is not the timer", {{std::chrono::milliseconds(10), 64}}, WakeLead::kMaxLead},
      {"an early wake counts as none late", {{-microseconds(5), 64}}, Duration::zero()},
  };
  for (const Case& c : cases) {
    WakeLead lead;
    for (const auto& [late, n] : c.wakes) wokeLate(lead, late, n);
    EXPECT_EQ(lead.lead(), c.lead) << c.what;
  }
}

TEST(PomeloSimWakeLead, WakesEarlyByTheLeadButNeverSpinsBeforeTheDueTime) {
  WakeLead lead;
  const TimePoint due = TimePoint{} + std::chrono::seconds(5);
  EXPECT_EQ(lead.wakeAt(due, due - microseconds(900)), due);  // no lead yet
  wokeLate(lead, microseconds(40), 64);
  EXPECT_EQ(lead.wakeAt(due, due - microseconds(900)), due - microseconds(40));
  // Woken early, inside the lead: the next wait is for the due time itself, not zero.
  EXPECT_EQ(lead.wakeAt(due, due - microseconds(10)), due);
  // Exactly at the edge of the lead, waking early would mean a wait of zero, so this moment
  // already counts as inside.
  EXPECT_EQ(lead.wakeAt(due, due - microseconds(40)), due);
}

TEST(PomeloSimReleaseLateness, PercentilesInWholeMicroseconds) {
  struct Case {
    const char* what;
    std::vector<Duration> lateness;
    uint32_t median, p90;
  };
  // In the slow tail the sorted values are eight times 5, then 6, then 300. The ninth of ten is
  // the 90th percentile, so one outlier leaves it at 6.
  const Case cases[] = {
      {"none yet", {}, 0, 0},
      {"one", {microseconds(7)}, 7, 7},
      {"a slow tail",
       {microseconds(5), microseconds(5), microseconds(6), microseconds(5), microseconds(5),
        microseconds(5), microseconds(5), microseconds(5), microseconds(5), microseconds(300)},
       5,
       6},
      {"rounded down", {nanoseconds(1999), nanoseconds(1999)}, 1, 1},
      {"early counts as on time", {-microseconds(3)}, 0, 0},
      {"past the last bucket",
       {std::chrono::seconds(1)},
       ReleaseLateness::kMaxUs,
       ReleaseLateness::kMaxUs},
  };
  for (const Case& c : cases) {
    ReleaseLateness late;
    for (Duration d : c.lateness) late.add(d);
    // Early releases and those past the last bucket are counted too; only their value is clamped.
    EXPECT_EQ(late.count(), c.lateness.size()) << c.what;
    EXPECT_EQ(late.percentileUs(0.5), c.median) << c.what;
    EXPECT_EQ(late.percentileUs(0.9), c.p90) << c.what;
  }
}

TEST(PomeloSimLine, BytesCrossOneAfterAnotherAtTenBitsEach) {
  LinePacer line(115200);
  // Ten bits at 115200 baud take 86805.55 ns, and the fraction is cut off.
  EXPECT_EQ(line.byteTime(), nanoseconds(86805));
  const TimePoint t0{};
  line.push(Bytes{1, 2, 3}, t0);
  // A byte is due when its last bit has crossed, so one nanosecond before that there is nothing to
  // take.
  EXPECT_TRUE(line.takeDue(t0 + nanoseconds(86804)).empty());
  EXPECT_EQ(line.takeDue(t0 + nanoseconds(2 * 86805)), (Bytes{1, 2}));
  line.push(Bytes{4}, t0 + nanoseconds(86805));  // queues behind byte 3
  // Bytes 1 and 2 are gone, and byte 3 keeps its place at three byte times. Byte 4 was pushed
  // earlier than that, so it follows at four.
  EXPECT_EQ(line.nextDue(), t0 + nanoseconds(3 * 86805));
  EXPECT_EQ(line.takeDue(t0 + nanoseconds(4 * 86805)), (Bytes{3, 4}));
  line.push(Bytes{5, 6}, t0 + microseconds(10000));  // an idle line starts afresh
  EXPECT_EQ(line.nextDue(), t0 + microseconds(10000) + nanoseconds(86805));
  EXPECT_EQ(line.allDue(), t0 + microseconds(10000) + nanoseconds(2 * 86805));
  EXPECT_EQ(line.lineFreeAt(), line.allDue());
  // Takes the front byte without being given a time, so it comes out whether or not it is due.
  // Byte 6 stays behind.
  const auto first = line.popFront();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->byte, 5);
  EXPECT_EQ(line.pending(), 1u);
}

TEST(PomeloSimLine, RateZeroPassesBytesAtOnce) {
  // With no rate there is no byte time to wait for, so everything is due at the moment it is
  // pushed.
  LinePacer line(0);
  const TimePoint t0{};
  line.push(Bytes{1, 2, 3}, t0);
  EXPECT_EQ(line.takeDue(t0), (Bytes{1, 2, 3}));
  EXPECT_EQ(line.nextDue(), std::nullopt);
}

TEST(PomeloSimOptions, ValuesReachTheBoard) {
  // Mixes the accepted forms: a value as the next argument or after an equals sign, numbers in hex
  // or decimal, and hex bytes separated by colons or spaces.
  const auto parsed =
      parseSimOptions({"--sdk-version", "0x0203000A", "--block-length=49", "--sn",
                       "00112233445566778899AABBCCDDEEFF", "--soft-reset", "rstack",
                       "--never-return", "--mfg-string", "ABC", "--notify-frame", "01:02 03", "-vv",
                       "--line-rate", "115200", "--refuse-write", "0x78030"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const SimOptions& o = *parsed.options;
  EXPECT_EQ(o.board.info.sdk_version, 0x0203000Au);
  EXPECT_EQ(o.board.info.block_length, 49u);
  // Sixteen bytes are expected, so index 15 is the last one; at() throws if the record is shorter.
  EXPECT_EQ(o.board.info.sn_raw->at(15), 0xFF);
  EXPECT_EQ(o.board.soft_reset, SoftResetMode::Rstack);
  EXPECT_TRUE(o.board.never_return);
  EXPECT_EQ(o.board.mfg_string, tokenText("ABC"));
  EXPECT_EQ(o.board.mfg_string.size(), 16u);
  EXPECT_EQ(o.board.notify_frame, (Bytes{1, 2, 3}));
  EXPECT_EQ(o.log_level, 10);
  EXPECT_EQ(o.line_rate, 115200u);
  EXPECT_EQ(o.board.refuse_write_at, 0x78030u);
}

// --serial makes a record that the tool reads as valid, with the number as its sequence.
TEST(PomeloSimOptions, SerialNumberBuildsAValidRecord) {
  const auto parsed = parseSimOptions({"--serial", "0x123456"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const qvo::DeviceSnClass sn(*parsed.options->board.info.sn_raw);
  EXPECT_TRUE(sn.is_valid);
  EXPECT_EQ(sn.sequence, 0x123456u);
  EXPECT_EQ(sn.parent_uuid, kDefaultSnParent);
  // 16777216 is 0x1000000, one more than the largest number that fits in 24 bits.
  EXPECT_FALSE(parseSimOptions({"--serial", "16777216"}).options);
}

TEST(PomeloSimOptions, UsageErrorsNameTheOption) {
  // Each entry fails in its own way, among them an unknown name, a missing value, 256 for a byte,
  // a negative size, an odd number of hex digits and a value given to a plain switch.
  const std::vector<std::vector<std::string>> bad = {
      {"--what"},
      {"--state"},
      {"--lock-status", "256"},
      {"--page-size", "-1"},
      {"--restart-ms", "1e3"},
      {"--sn", "00"},
      {"--notify-frame", "0"},
      {"--never-return=yes"},
      {"--block-length", "129"},
      {"--log-level", "LOUD"},
  };
  for (const auto& args : bad) {
    const auto parsed = parseSimOptions(args);
    EXPECT_FALSE(parsed.options) << args[0];
    // Cuts the argument at the equals sign, so for --never-return=yes the message has to contain
    // --never-return. Without an equals sign find() gives npos and the whole argument is used.
    EXPECT_NE(parsed.error.find(args[0].substr(0, args[0].find('='))), std::string::npos)
        << parsed.error;
  }
}

}  // namespace
}  // namespace pomelo
