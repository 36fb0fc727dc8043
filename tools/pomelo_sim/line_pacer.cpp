/*
 * Gives each pushed byte the time it will be through the line and hands bytes out in that order.
 * Due times never fall along the queue, so its front is the next byte due and its back the last.
 */
#include "line_pacer.hpp"

#include <algorithm>
#include <chrono>

namespace pomelo {

namespace {

Duration tenBitsAt(uint32_t baudrate) {
  if (baudrate == 0) return Duration::zero();
  // Whole nanoseconds: 115200 baud gives 86805 ns a byte.
  return std::chrono::duration_cast<Duration>(
      std::chrono::nanoseconds(10'000'000'000LL / baudrate));
}

}  // namespace

LinePacer::LinePacer(uint32_t baudrate) : byte_time_(tenBitsAt(baudrate)) {}

void LinePacer::push(ByteSpan bytes, TimePoint now) {
  // An idle line starts at now, a busy one after its last byte.
  TimePoint t = std::max(line_free_, now);
  for (uint8_t b : bytes) {
    t += byte_time_;
    queue_.push_back({b, t});
  }
  line_free_ = t;
}

Bytes LinePacer::takeDue(TimePoint now) {
  Bytes out;
  while (!queue_.empty() && queue_.front().due <= now) {
    out.push_back(queue_.front().byte);
    queue_.pop_front();
  }
  return out;
}

std::optional<TimePoint> LinePacer::nextDue() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.front().due;
}

std::optional<TimePoint> LinePacer::allDue() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.back().due;
}

std::optional<LinePacer::Crossing> LinePacer::popFront() {
  if (queue_.empty()) return std::nullopt;
  const Crossing front = queue_.front();
  queue_.pop_front();
  return front;
}

void LinePacer::clear() {
  queue_.clear();
  // Otherwise new bytes would still wait behind the discarded ones.
  line_free_ = TimePoint{};
}

}  // namespace pomelo
