/*
 * Carries the bytes an open line receives to a callback, from the service's network loop where
 * that can wait for the line, otherwise from a thread that polls in timed slices. The choice is
 * made once, at the start; callers see the same interface either way. In the thread variant an
 * atomic flag is the only signal between the stopping thread and the reader.
 */
#include "line_input.hpp"

#include <atomic>
#include <exception>
#include <thread>

#include "common/log.hpp"
#include "common/log_escape.hpp"
#include "common/strfmt.hpp"

namespace qvo::service {

namespace {

// Reads in slices of kReadSlice, so that a stop is seen within one of them.
class ThreadLineInput final : public LineInput {
 public:
  ThreadLineInput(PortBackend& line, const PortSettings& settings, Forward forward)
      : line_(line), settings_(settings), forward_(std::move(forward)) {
    reader_ = std::thread([this] { readLine(); });
  }
  ~ThreadLineInput() override { stop(); }
  void stop() override {
    // The flag comes before the join, which waits for the read slice under way to end. A second
    // call, as from the destructor, finds nothing to join.
    reading_ = false;
    if (reader_.joinable()) reader_.join();
  }

 private:
  // Ends on stop or when the line fails.
  void readLine() {
    try {
      while (reading_) {
        Bytes got = line_.readAvailable(settings_, kReadChunk, kReadSlice);
        if (!got.empty()) forward_(std::move(got));
      }
    } catch (const std::exception& e) {
      log::error(strfmt("read %s: %s", log::escaped(settings_.device).c_str(), e.what()));
    }
  }

  PortBackend& line_;
  const PortSettings settings_;
  Forward forward_;
  std::atomic<bool> reading_{true};
  std::thread reader_;
};

}  // namespace

std::unique_ptr<LineInput> LineInput::start(boost::asio::io_context* loop, PortBackend& line,
                                            const PortSettings& settings, Forward forward) {
  if (loop && line.inputDescriptor() >= 0) {
    // The callback is copied here, not moved, because the thread below still needs it when the
    // loop declines.
    if (auto on_loop = readOnLoop(*loop, line, settings, forward)) return on_loop;
  }
  return std::make_unique<ThreadLineInput>(line, settings, std::move(forward));
}

}  // namespace qvo::service
