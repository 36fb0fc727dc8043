/*
 * Checks that deadlineAfter, given seconds as a double or a Duration, answers with a time from now
 * to about a year ahead. NaN and negative waits count as no wait at all.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qvo {
namespace {

// Deadlines from caller-given waits: nothing before now, nothing that overflows the clock.
TEST(DeadlineAfter, ClampsWaitsToBetweenNowAndAYear) {
  const Duration year = std::chrono::hours(24 * 365);
  const struct {
    const char* name;
    double seconds;
    Duration at_least, at_most;
  } cases[] = {
      {"negative", -5, Duration::zero(), std::chrono::seconds(1)},
      {"not a number", std::nan(""), Duration::zero(), std::chrono::seconds(1)},
      {"two seconds", 2, std::chrono::seconds(2), std::chrono::seconds(3)},
      {"a century", 100.0 * 365 * 24 * 3600, year, year + std::chrono::seconds(1)},
      {"infinity", std::numeric_limits<double>::infinity(), year, year + std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    // Read ahead of the call, so the difference also holds the time spent between both readings;
    // at_most leaves a second for it.
    const TimePoint before = Clock::now();
    const TimePoint deadline = deadlineAfter(c.seconds);
    EXPECT_GE(deadline - before, c.at_least) << c.name;
    EXPECT_LE(deadline - before, c.at_most) << c.name;
  }
  const TimePoint before = Clock::now();
  // The extremes of Duration: adding max to the present time unclamped would overflow.
  EXPECT_LE(deadlineAfter(Duration::max()) - before, year + std::chrono::seconds(1));
  const TimePoint past = deadlineAfter(Duration::min());
  EXPECT_GE(past - before, Duration::zero());
  EXPECT_LE(past - before, std::chrono::seconds(1));
}

}  // namespace
}  // namespace qvo
