// The locked buffers between a remote port's caller and its background thread.
#include <gtest/gtest.h>

#include <thread>

#include "common/qvo_aux.hpp"
#include "support/fake_port.hpp"

namespace qvo {
namespace {

using Items = std::vector<int>;

// Lets tests pass a braced list; the span is valid only for the call, while items lives.
void push(LockedBuffer<int>& b, Items items) {
  qvoAsyncPushToBuff(b, std::span<const int>(items));
}

TEST(LockedBuffers, PopTakesTheOldestItemsOnlyWhenEnoughAreThere) {
  LockedBuffer<int> b;
  push(b, {1, 2, 3});
  // Asking for 4 of 3 items gives an empty optional and removes nothing.
  EXPECT_FALSE(qvoAsyncPopFromBuff(b, 4));
  EXPECT_EQ(qvoAsyncBuffSize(b), 3u);
  EXPECT_EQ(qvoAsyncPopFromBuff(b, 2), (Items{1, 2}));
  // 3 is still queued, so 4 lands behind it and both push variants prove to share one order.
  qvoSyncPushToBuff(b, std::span<const int>(Items{4}));
  EXPECT_EQ(qvoSyncPopFromBuff(b, 2, 0.0), (Items{3, 4}));
  EXPECT_EQ(qvoSyncBuffSize(b), 0u);
  // Zero items can be had even from an empty buffer: the result is an empty list, not an empty
  // optional.
  EXPECT_EQ(qvoAsyncPopFromBuff(b, 0), Items{});
}

TEST(LockedBuffers, ZeroTimeoutStillTestsOnceAndLeavesShortBuffersAlone) {
  LockedBuffer<int> b;
  push(b, {7, 8, 9});
  EXPECT_FALSE(qvoSyncPopFromBuff(b, 4, 0.0));
  EXPECT_EQ(qvoSyncBuffSize(b), 3u);
  EXPECT_EQ(qvoSyncPopFromBuff(b, 3, 0.0), (Items{7, 8, 9}));
  qvoSyncPushToBuff(b, std::span<const int>(Items{1}));
  qvoSyncClearBuff(b);
  EXPECT_EQ(qvoAsyncBuffSize(b), 0u);
}

TEST(LockedBuffers, SyncPopWakesWhenAnotherThreadPushes) {
  LockedBuffer<int> b;
  // Two pushes, so a wake after the first finds one item of three and has to go on waiting.
  std::thread producer([&] {
    push(b, {1});
    push(b, {2, 3});
  });
  // The bound only guards against a hang; the pushes wake the wait.
  auto got = qvoSyncPopFromBuff(b, 3, 30.0);
  producer.join();
  EXPECT_EQ(got, (Items{1, 2, 3}));
}

TEST(LockedBuffers, SyncPopOnAFakeClockPollsUntilItsDeadline) {
  test::FakeTime time;
  LockedBuffer<int> b;
  push(b, {1});
  // Time here is the fake clock's; the upper bound allows the last poll to overshoot by less than
  // 0.1 s.
  EXPECT_FALSE(qvoSyncPopFromBuff(b, 2, 2.0, time));
  EXPECT_GE(time.elapsed_s(), 2.0);
  EXPECT_LT(time.elapsed_s(), 2.1);
  const double before = time.elapsed_s();
  // The item survived the timed-out pop, and as it suffices at once the clock does not move.
  EXPECT_EQ(qvoSyncPopFromBuff(b, 1, 2.0, time), Items{1});
  EXPECT_EQ(time.elapsed_s(), before);
}

}  // namespace
}  // namespace qvo
