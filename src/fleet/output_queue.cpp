/*
 * Passes text to a writer on a thread of its own, so that a slow output does not hold up the code
 * that prints. The stream buffer gathers characters and pushes them at a flush; push queues the
 * piece or drops it when the queue is full, and the thread writes the pieces in order. Both sides
 * share one State under its mutex. Call drain before destruction if queued text must still come
 * out.
 */
#include "fleet/output_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qvo::fleet {

namespace {

// Text written without a flush is pushed once it reaches this, so the buffer stays bounded too.
constexpr size_t kLargestPiece = size_t{64} << 10;

}  // namespace

struct OutputQueue::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  size_t bytes = 0;  // queued, not yet taken by the writer
  size_t max_bytes = 0;
  size_t dropped_unnoted = 0;
  size_t dropped = 0;
  uint64_t taken = 0;  // pieces the writer has finished with
  bool writing = false;
  bool gone = false;
  bool stop = false;
  OutputWriter writer;
  DroppedNote note;

  void write() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stop || !pieces.empty(); });
      // Checked before the queue, so pieces still waiting at a stop are discarded.
      if (stop) return;
      const std::string piece = std::move(pieces.front());
      pieces.pop_front();
      bytes -= piece.size();
      writing = true;
      lock.unlock();
      // Runs unlocked, so push can go on queuing during a slow write; `writing` tells drain that
      // this piece, already off the queue, is unfinished.
      const bool written = writer(piece);
      lock.lock();
      writing = false;
      ++taken;
      if (!written) {
        gone = true;
        pieces.clear();
        bytes = 0;
      }
      changed.notify_all();
      if (gone) return;
    }
  }

  // An empty queue takes a piece of any size, or one above the limit could never pass. With
  // max_bytes 100 and 80 queued, 20 more fit and 21 do not.
  bool fits(size_t size) const { return pieces.empty() || bytes + size <= max_bytes; }

  void add(std::string text) {
    bytes += text.size();
    pieces.push_back(std::move(text));
  }
};

// Collects what a stream writes and pushes it at each flush (std::endl, a view's frame).
class OutputQueue::Buffer : public std::streambuf {
 public:
  explicit Buffer(OutputQueue& queue) : queue_(queue) {}

 protected:
  int_type overflow(int_type c) override {
    // No put area is set, so single characters arrive here; eof carries none and only has to
    // report success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (pending_.size() >= kLargestPiece) sync();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<size_t>(count));
    if (pending_.size() >= kLargestPiece) sync();
    return count;
  }
  int sync() override {
    if (!pending_.empty()) queue_.push(std::exchange(pending_, std::string()));
    return 0;
  }

 private:
  OutputQueue& queue_;
  std::string pending_;
};

OutputQueue::OutputQueue(OutputWriter writer, DroppedNote note, size_t max_bytes)
    : state_(std::make_shared<State>()), buffer_(std::make_unique<Buffer>(*this)) {
  state_->writer = std::move(writer);
  state_->note = std::move(note);
  state_->max_bytes = max_bytes;
  // The detached thread holds its own reference to State, which therefore outlives the queue if a
  // write is still under way.
  std::thread([state = state_] { state->write(); }).detach();
}

OutputQueue::~OutputQueue() {
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->changed.notify_all();
}

void OutputQueue::push(std::string text) {
  if (text.empty()) return;
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.gone || s.stop) return;
  if (!s.fits(text.size())) {
    ++s.dropped_unnoted;
    ++s.dropped;
    return;
  }
  if (s.dropped_unnoted > 0) {
    std::string note = s.note ? s.note(s.dropped_unnoted) : std::string();
    // Note and text go in together or not at all; otherwise the count grows and a later push
    // reports it.
    if (!s.fits(note.size() + text.size())) {
      ++s.dropped_unnoted;
      ++s.dropped;
      return;
    }
    s.dropped_unnoted = 0;
    if (!note.empty()) s.add(std::move(note));
  }
  s.add(std::move(text));
  s.changed.notify_all();
}

bool OutputQueue::drain(std::chrono::milliseconds stall, const std::function<bool()>& give_up,
                        TimeSource& time, std::chrono::milliseconds tick) {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  uint64_t taken = s.taken;
  TimePoint since = time.now();
  while (!s.gone && (s.writing || !s.pieces.empty())) {
    // Called with the mutex held, so it must not call back into this queue.
    if (give_up && give_up()) return false;
    const TimePoint now = time.now();
    // Each finished piece restarts the stall time, so a slow but moving output is not abandoned.
    if (s.taken != taken) {
      taken = s.taken;
      since = now;
    } else if (now - since >= stall) {
      return false;
    }
    s.changed.wait_for(lock, tick);
  }
  return !s.gone;
}

std::streambuf& OutputQueue::buffer() {
  return *buffer_;
}

size_t OutputQueue::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace qvo::fleet
