#pragma once
#include <chrono>

namespace qvo {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

inline Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// Source of time for every deadline and pause, so unit tests can run a fake clock
// that advances instantly instead of sleeping.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual TimePoint now() = 0;
  virtual void sleep(Duration d) = 0;
};

TimeSource& systemTime();

// The system clock's time after `wait` (or after so many seconds; NaN and negative waits give
// now). Waits longer than a year are taken as a year, so that no deadline overflows the clock.
TimePoint deadlineAfter(Duration wait);
TimePoint deadlineAfter(double seconds_from_now);

}  // namespace qvo
