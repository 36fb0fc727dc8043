#pragma once
#include <array>

#include "common/clock.hpp"

namespace pomelo {

using qvo::Duration;
using qvo::TimePoint;

// How early to ask the system for a timed wake-up so that it comes on time. A timer wakes a
// process tens of microseconds late, every time, on a virtual machine above all; counted as
// line time, that lateness would be charged to the host. The lead is a low percentile of the
// lateness seen lately, so most wake-ups still come a little late, and one that comes early
// finds nothing due yet and waits again for the due time itself: nothing goes out before it
// is through the line.
class WakeLead {
 public:
  // When to wake for something due at `due`: early by the lead, or at `due` itself once that
  // earlier time has passed (so a wait that came early never turns into a spin).
  TimePoint wakeAt(TimePoint due, TimePoint now) const;
  // A timed wait that was to end at `asked` ended at `woke`.
  void observe(TimePoint asked, TimePoint woke);
  Duration lead() const { return lead_; }

  // A lead past this would only add wake-ups; lateness beyond it is load, not the timer.
  static constexpr Duration kMaxLead = std::chrono::microseconds(500);

 private:
  std::array<Duration, 64> recent_{};
  size_t count_ = 0;
  size_t next_ = 0;
  Duration lead_{};
};

}  // namespace pomelo
