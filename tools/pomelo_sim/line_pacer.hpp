#pragma once
#include <deque>
#include <optional>

#include "common/clock.hpp"
#include "common/qvo_aux.hpp"

namespace pomelo {

using qvo::Bytes;
using qvo::ByteSpan;
using qvo::Duration;
using qvo::TimePoint;

// One direction of a UART: a byte is through once its ten bits (start, 8 data, stop) have
// crossed at the line rate, and the bytes cross one after another. Rate 0 passes bytes at once.
class LinePacer {
 public:
  explicit LinePacer(uint32_t baudrate);

  // Bytes that start crossing at `now`, behind whatever is still on the way.
  void push(ByteSpan bytes, TimePoint now);
  // Bytes through by `now`, in order.
  Bytes takeDue(TimePoint now);
  std::optional<TimePoint> nextDue() const;
  // When every byte pushed so far is through.
  std::optional<TimePoint> allDue() const;
  TimePoint lineFreeAt() const { return line_free_; }

  struct Crossing {
    uint8_t byte;
    TimePoint due;
  };
  // The oldest byte with the time it will be through, taken out whether due or not.
  std::optional<Crossing> popFront();
  size_t pending() const { return queue_.size(); }
  void clear();
  Duration byteTime() const { return byte_time_; }

 private:
  Duration byte_time_;
  TimePoint line_free_{};
  std::deque<Crossing> queue_;
};

}  // namespace pomelo
