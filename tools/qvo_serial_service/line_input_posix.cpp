#include "line_input.hpp"

#include <fcntl.h>
#include <unistd.h>

// clang-format off
#include "common/asio.hpp"
// clang-format on
#include <boost/asio/posix/stream_descriptor.hpp>

#include <array>
#include <mutex>

#include "common/log.hpp"
#include "common/log_escape.hpp"
#include "common/strfmt.hpp"

namespace qvo::service {

namespace asio = boost::asio;

namespace {

// Reads a duplicate of the line's descriptor on the loop. Every use of the descriptor holds
// `lock`, so that a stop from the worker's thread closes it between two reads and none follows.
class LoopLineInput final : public LineInput {
 public:
  LoopLineInput(asio::io_context& loop, std::string device, Forward forward)
      : state_(std::make_shared<State>(loop, std::move(device), std::move(forward))) {}
  ~LoopLineInput() override { stop(); }

  // False, having read nothing, when the loop cannot wait for this descriptor.
  bool watch(int line_fd) {
    const int fd = ::fcntl(line_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    std::lock_guard g(state_->lock);
    boost::system::error_code ec;
    state_->watch.assign(fd, ec);
    if (ec) {
      ::close(fd);
      return false;
    }
    readNext(state_);
    return true;
  }

  void stop() override {
    std::lock_guard g(state_->lock);
    state_->end();
  }

 private:
  struct State {
    State(asio::io_context& loop, std::string d, Forward f)
        : watch(loop), device(std::move(d)), forward(std::move(f)) {}
    void end() {
      reading = false;
      boost::system::error_code ignored;
      watch.close(ignored);
    }
    std::mutex lock;
    bool reading = true;
    asio::posix::stream_descriptor watch;
    std::array<uint8_t, kReadChunk> buffer{};
    const std::string device;
    Forward forward;
  };

  // Called with `lock` held. Asio reads at once what is already there and otherwise waits.
  static void readNext(const std::shared_ptr<State>& s) {
    s->watch.async_read_some(asio::buffer(s->buffer), [s](boost::system::error_code ec, size_t n) {
      std::lock_guard g(s->lock);
      if (!s->reading) return;
      if (ec) {
        const std::string why = ec == asio::error::eof ? "device disconnected" : ec.message();
        log::error(strfmt("read %s: read: %s", log::escaped(s->device).c_str(), why.c_str()));
        s->end();
        return;
      }
      s->forward(Bytes(s->buffer.begin(), s->buffer.begin() + static_cast<std::ptrdiff_t>(n)));
      readNext(s);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<LineInput> readOnLoop(asio::io_context& loop, PortBackend& line,
                                      const PortSettings& settings, LineInput::Forward forward) {
  auto input = std::make_unique<LoopLineInput>(loop, settings.device, std::move(forward));
  if (!input->watch(line.inputDescriptor())) return nullptr;
  return input;
}

}  // namespace qvo::service
