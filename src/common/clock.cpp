/*
 * Supplies one shared steady-clock time source and turns waits into deadlines, capping each wait
 * before it is added to the current time.
 */
#include "common/clock.hpp"

#include <algorithm>
#include <thread>

namespace qvo {

namespace {
class SystemTime final : public TimeSource {
 public:
  TimePoint now() override { return Clock::now(); }
  void sleep(Duration d) override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
};
}  // namespace

TimeSource& systemTime() {
  static SystemTime instance;
  return instance;
}

namespace {
constexpr Duration kLongestWait = std::chrono::hours(24 * 365);
}  // namespace

TimePoint deadlineAfter(Duration wait) {
  return Clock::now() + std::clamp(wait, Duration::zero(), kLongestWait);
}

TimePoint deadlineAfter(double seconds_from_now) {
  // Written as a negated test so that NaN, for which every comparison is false, also returns now.
  if (!(seconds_from_now > 0)) return Clock::now();
  return deadlineAfter(seconds(std::min(seconds_from_now, 365.0 * 24 * 3600)));
}

}  // namespace qvo
