// Line input for the client: all of it, in order, from the loop or a reader thread, and
// nothing once stopped.
#include "line_input.hpp"

#include <gtest/gtest.h>

// clang-format off
#include "common/asio.hpp"
// clang-format on

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "support/log_capture.hpp"
#include "support/pty.hpp"

namespace qvo::service {
namespace {

using std::chrono::seconds;

struct Forwarded {
  std::mutex lock;
  std::condition_variable grown;
  Bytes bytes;
  std::set<std::thread::id> threads;

  LineInput::Forward sink() {
    return [this](Bytes got) {
      std::lock_guard g(lock);
      bytes.insert(bytes.end(), got.begin(), got.end());
      threads.insert(std::this_thread::get_id());
      grown.notify_all();
    };
  }
  // The bound only keeps a broken reader from hanging the suite.
  Bytes waitFor(size_t n) {
    std::unique_lock g(lock);
    grown.wait_for(g, seconds(5), [&] { return bytes.size() >= n; });
    return bytes;
  }
};

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// A real line on a pseudo-terminal; the parameter says whether a loop reads it.
class LineInputTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    settings_.device = pty_.slavePath();
    settings_.baudrate = 115200;
    ASSERT_TRUE(line_->open(settings_, false));
    loop_thread_ = std::thread([this] { ioc_.run(); });
    input_ = LineInput::start(GetParam() ? &ioc_ : nullptr, *line_, settings_, got_.sink());
  }
  void TearDown() override {
    input_->stop();
    guard_.reset();
    ioc_.stop();
    loop_thread_.join();
    line_->close(settings_);
  }

  test::Pty pty_;
  std::unique_ptr<PortBackend> line_ = makeLocalLine();
  PortSettings settings_;
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{
      ioc_.get_executor()};
  std::thread loop_thread_;
  Forwarded got_;
  std::unique_ptr<LineInput> input_;
};

TEST_P(LineInputTest, EverythingArrivesInOrderOnTheLoopWhenThereIsOne) {
  const Bytes sent = pattern(3 * LineInput::kReadChunk + 100);  // more than one read takes
  pty_.write(ByteSpan(sent).first(10));
  pty_.write(ByteSpan(sent).subspan(10));
  EXPECT_EQ(got_.waitFor(sent.size()), sent);
  std::lock_guard g(got_.lock);
  if (GetParam()) {
    EXPECT_EQ(got_.threads, std::set{loop_thread_.get_id()});
  }
}

// The next user of the device, another client perhaps, must be able to open it and get all
// that arrives from then on.
TEST_P(LineInputTest, AfterStopTheDeviceIsFreeAndKeepsWhatArrives) {
  pty_.write(Bytes{1});
  ASSERT_EQ(got_.waitFor(1), Bytes{1});
  input_->stop();
  line_->close(settings_);
  line_ = makeLocalLine();
  ASSERT_TRUE(line_->open(settings_, false));
  pty_.write(Bytes{2, 3});
  EXPECT_EQ(line_->readAvailable(settings_, 10, seconds(2)), (Bytes{2, 3}));
  std::lock_guard g(got_.lock);
  EXPECT_EQ(got_.bytes, Bytes{1});
}

INSTANTIATE_TEST_SUITE_P(LoopOrThread, LineInputTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnLoop" : "OnThread"; });

// The loop stops waiting on a line that hung up, so it does not spin on the hang-up.
TEST(LineInputOnLoop, AHangUpEndsTheReadingWithALogLine) {
  test::LogCapture log;
  test::Pty pty;
  PortSettings settings;
  settings.device = pty.slavePath();
  settings.baudrate = 115200;
  auto line = makeLocalLine();
  ASSERT_TRUE(line->open(settings, false));
  boost::asio::io_context ioc;
  Forwarded got;
  auto input = LineInput::start(&ioc, *line, settings, got.sink());
  pty.write(Bytes{9});
  while (got.bytes.empty() && ioc.run_one_for(seconds(5)) > 0) {
  }
  EXPECT_EQ(got.bytes, Bytes{9});
  pty.closeMaster();
  pty.closeSlave();
  ioc.run_for(seconds(5));
  EXPECT_TRUE(ioc.stopped()) << "still waiting on the line";
  EXPECT_TRUE(log.has("ERROR read " + settings.device + ": read: ")) << log.text();
  input->stop();
  line->close(settings);
}

}  // namespace
}  // namespace qvo::service
