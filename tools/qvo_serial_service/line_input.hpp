#pragma once
// Forwards what an open line receives, as it comes, until stopped. Where the line offers a
// descriptor (POSIX), the service's network loop waits for it itself, so that a reply reaches
// the client without a hand-over between threads; elsewhere a thread of its own reads.
#include <functional>
#include <memory>

#include "port/qvo_serialport.hpp"

namespace boost::asio {
class io_context;
}

namespace qvo::service {

class LineInput {
 public:
  // Gets each piece of input; on the loop's thread or on the reader's own.
  using Forward = std::function<void(Bytes)>;

  // `loop` may be null: the line is then read on a thread of its own. `line` must outlive the
  // returned object's stop().
  static std::unique_ptr<LineInput> start(boost::asio::io_context* loop, PortBackend& line,
                                          const PortSettings& settings, Forward forward);
  virtual ~LineInput() = default;
  // Once it returns, nothing reads the line any more: it may be closed, and what arrives
  // after is left for the line's next user.
  virtual void stop() = 0;

  static constexpr size_t kReadChunk = 4096;
  // How long one wait of the reader thread lasts, and so how soon a stop ends it.
  static constexpr Duration kReadSlice = std::chrono::milliseconds(200);
};

// Per system: reads `line` on `loop`, or returns null where the loop cannot wait for it.
std::unique_ptr<LineInput> readOnLoop(boost::asio::io_context& loop, PortBackend& line,
                                      const PortSettings& settings, LineInput::Forward forward);

}  // namespace qvo::service
