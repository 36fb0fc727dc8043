#include "wake_lead.hpp"

#include <algorithm>

namespace pomelo {

TimePoint WakeLead::wakeAt(TimePoint due, TimePoint now) const {
  const TimePoint early = due - lead_;
  return early > now ? early : due;
}

// The eighth-lowest of the last 64: a rare quick wake-up does not pull the lead down.
void WakeLead::observe(TimePoint asked, TimePoint woke) {
  recent_[next_] = std::clamp(woke - asked, Duration::zero(), kMaxLead);
  next_ = (next_ + 1) % recent_.size();
  count_ = std::min(count_ + 1, recent_.size());
  std::array<Duration, 64> sorted = recent_;
  const auto rank = sorted.begin() + static_cast<std::ptrdiff_t>(count_ / 8);
  std::nth_element(sorted.begin(), rank, sorted.begin() + static_cast<std::ptrdiff_t>(count_));
  lead_ = *rank;
}

}  // namespace pomelo
