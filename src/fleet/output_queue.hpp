#pragma once
// The run's standard output, written by a thread of its own from a bounded queue: the runner
// hands its events and the view's text over under its lock and never waits for the reader, so a
// reader that is slow, stuck or gone costs neither the journal, the steps' timeouts nor the
// signals. When the queue is full, what comes is dropped and counted, and a note tells how much
// once the reader takes output again; the journal, written apart, never drops anything.
#include <chrono>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace qvo::fleet {

// Writes all of `text`; false when the output is gone (nothing more is written then).
using OutputWriter = std::function<bool(std::string_view text)>;
// The text that stands for `dropped` pieces of output left out (empty: none).
using DroppedNote = std::function<std::string(size_t dropped)>;

// What a run may hold for its reader: some minutes of a large bench's events.
constexpr size_t kMaxQueuedOutput = size_t{1} << 20;

class OutputQueue {
 public:
  OutputQueue(OutputWriter writer, DroppedNote note, size_t max_bytes = kMaxQueuedOutput);
  // Stops the writer: what is still queued is dropped, and a write under way (a reader that
  // does not read) is left to the process's end rather than waited for.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues one piece (a JSON line, a view's frame) whole, or drops it whole when it does not fit.
  void push(std::string text);
  // A stream buffer whose flushes push what was written since the last one.
  std::streambuf& buffer();

  // Waits until everything queued has been written (true), the output is gone, the reader has
  // taken nothing for `stall`, or `give_up` says so (asked at least every `tick`).
  bool drain(std::chrono::milliseconds stall, const std::function<bool()>& give_up,
             TimeSource& time = systemTime(),
             std::chrono::milliseconds tick = std::chrono::milliseconds(100));
  size_t dropped() const;  // pieces dropped so far

 private:
  struct State;
  class Buffer;
  std::shared_ptr<State> state_;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace qvo::fleet
