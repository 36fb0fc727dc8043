// The worker behind one client's line: which thread writes, and when the reply goes out.
#include "line_worker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "port/remote_protocol.hpp"
#include "support/log_capture.hpp"
#include "support/pty.hpp"

namespace qvo::service {
namespace {

// A line that takes `take_now` bytes of a writeSome and records who wrote what. Its blocking
// write waits while `hold` is set, like a line that is slow to drain; discarding its output
// ends the wait, as emptying a real line's output buffer wakes its writer.
struct FakeLine : PortBackend {
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    size_t take_now = SIZE_MAX;
    bool hold = false;
    Bytes written_now, written_later;
    std::thread::id now_thread;
    int writes_begun = 0;
    int discards = 0;
  };
  explicit FakeLine(Shared& s) : s_(s) {}
  bool open(const PortSettings&, bool) override { return true; }
  void close(const PortSettings&) override {}
  size_t writeSome(const PortSettings&, ByteSpan data) override {
    std::lock_guard g(s_.lock);
    const size_t n = std::min(s_.take_now, data.size());
    s_.written_now.insert(s_.written_now.end(), data.begin(), data.begin() + n);
    s_.now_thread = std::this_thread::get_id();
    return n;
  }
  bool write(const PortSettings&, ByteSpan data) override {
    std::unique_lock g(s_.lock);
    ++s_.writes_begun;
    s_.changed.notify_all();
    s_.changed.wait(g, [&] { return !s_.hold; });
    s_.written_later.insert(s_.written_later.end(), data.begin(), data.end());
    return true;
  }
  Bytes read(const PortSettings&, size_t) override { return {}; }
  Bytes readAvailable(const PortSettings&, size_t, Duration wait) override {
    std::this_thread::sleep_for(std::min(wait, Duration(std::chrono::milliseconds(5))));
    return {};
  }
  size_t inWaiting(const PortSettings&) override { return 0; }
  void discardOutput() override {
    {
      std::lock_guard g(s_.lock);
      ++s_.discards;
      s_.hold = false;
    }
    s_.changed.notify_all();
  }
  Shared& s_;
};

class LineWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = LineWorker::start(
        [this](std::string m) {
          std::lock_guard g(lock_);
          replies_.push_back(std::move(m));
          arrived_.notify_all();
        },
        claims_, count_, [this] { return std::make_unique<FakeLine>(line_); }, ServedLines{true});
    ASSERT_TRUE(worker_->submit(request("open", {})));
    ASSERT_TRUE(waitForReplies(1));
  }
  void TearDown() override {
    {
      std::lock_guard g(line_.lock);
      line_.hold = false;
    }
    line_.changed.notify_all();
    worker_->stop();
    EXPECT_TRUE(count_.waitForNone(5.0));
  }

  remote::ServiceRequest request(const std::string& action, Bytes buff) {
    remote::ServiceRequest r;
    r.action = action;
    r.device = pty_.slavePath();
    r.buff = std::move(buff);
    return r;
  }
  // The bound only keeps a broken worker from hanging the suite.
  bool waitForReplies(size_t n) {
    std::unique_lock g(lock_);
    return arrived_.wait_for(g, std::chrono::seconds(5), [&] { return replies_.size() >= n; });
  }
  std::vector<std::string> replies() {
    std::lock_guard g(lock_);
    return replies_;
  }

  test::Pty pty_;
  DeviceClaims claims_;
  WorkerCount count_;
  FakeLine::Shared line_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> replies_;
  std::shared_ptr<LineWorker> worker_;
};

const std::string kDone = remote::responseMessage("write", true);

TEST_F(LineWorkerTest, AWriteToAnIdleLineIsDoneAndAnsweredBeforeWriteNowReturns) {
  auto r = request("write", {1, 2, 3});
  ASSERT_TRUE(worker_->writeNow(r));
  EXPECT_EQ(line_.written_now, (Bytes{1, 2, 3}));
  EXPECT_EQ(line_.now_thread, std::this_thread::get_id());
  EXPECT_EQ(replies().back(), kDone);
  EXPECT_EQ(replies().size(), 2u);
  EXPECT_TRUE(line_.written_later.empty());
}

TEST_F(LineWorkerTest, WhatTheLineDoesNotTakeAtOnceTheWorkerWritesBeforeReplying) {
  {
    std::lock_guard g(line_.lock);
    line_.take_now = 1;
    line_.hold = true;
  }
  auto r = request("write", {1, 2, 3});
  ASSERT_TRUE(worker_->writeNow(r));
  EXPECT_EQ(line_.written_now, Bytes{1});
  EXPECT_EQ(replies().size(), 1u);  // no reply while the rest waits for the line
  {
    std::lock_guard g(line_.lock);
    line_.hold = false;
  }
  line_.changed.notify_all();
  ASSERT_TRUE(waitForReplies(2));
  EXPECT_EQ(line_.written_later, (Bytes{2, 3}));
  EXPECT_EQ(replies().back(), kDone);
}

TEST_F(LineWorkerTest, ABusyLineOrAnotherDeviceLeavesTheRequestToTheQueue) {
  {
    std::lock_guard g(line_.lock);
    line_.take_now = 0;  // the queued write below goes through the worker and holds it
    line_.hold = true;
  }
  auto first = request("write", {1});
  ASSERT_TRUE(worker_->writeNow(first));
  auto second = request("write", {2});
  EXPECT_FALSE(worker_->writeNow(second));  // the worker is still writing the first
  auto other = request("write", {3});
  other.device = "/dev/ttyOTHER";
  EXPECT_FALSE(worker_->writeNow(other));
  EXPECT_EQ(second.buff, Bytes{2});  // left untouched for submit
  ASSERT_TRUE(worker_->submit(std::move(second)));
  {
    std::lock_guard g(line_.lock);
    line_.hold = false;
  }
  line_.changed.notify_all();
  ASSERT_TRUE(waitForReplies(3));
  EXPECT_EQ(line_.written_later, (Bytes{1, 2}));
  EXPECT_TRUE(line_.written_now.empty());
}

// The service's stop: a write of 300,000 bytes to a line that drains slowly, with more queued
// behind it, ends after the piece under way; the rest is dropped and logged.
TEST_F(LineWorkerTest, AStopDuringALongWriteDropsTheRestAndEnds) {
  {
    std::lock_guard g(line_.lock);
    line_.take_now = 0;
    line_.hold = true;
  }
  auto first = request("write", Bytes(300000, 0x55));
  ASSERT_TRUE(worker_->writeNow(first));  // left to the worker, which begins writing it
  ASSERT_TRUE(worker_->submit(request("write", Bytes(100000, 0xAA))));
  {
    std::unique_lock g(line_.lock);
    ASSERT_TRUE(line_.changed.wait_for(g, std::chrono::seconds(5),
                                       [&] { return line_.writes_begun == 1; }));
  }
  test::LogCapture log(log::WARNING);
  worker_->stop(/*discard_output=*/true);
  // Returns once the line is closed; the bound only keeps a broken stop from hanging the suite.
  ASSERT_TRUE(count_.waitForNone(5.0));
  const size_t piece = 115200 / 10 * LineWorker::kWritePieceMs / 1000;
  EXPECT_EQ(line_.written_later.size(), piece);
  EXPECT_EQ(line_.discards, 1);
  EXPECT_TRUE(log.has(std::to_string(400000 - piece) + " bytes not yet written to " +
                      pty_.slavePath() + " dropped: the line is closing"))
      << log.text();
}

// When the system has no thread to give, that client's request is refused and nothing stays
// counted, so a later stop does not wait for a worker that never ran.
TEST(LineWorkerStart, AThreadThatCannotStartIsRefusedAndNotCounted) {
  const std::function<void(std::function<void()>)> failing[] = {
      [](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
      },
      [](std::function<void()>) { throw std::bad_alloc(); },
  };
  for (const auto& start_thread : failing) {
    DeviceClaims claims;
    WorkerCount count;
    test::LogCapture log(log::ERROR);
    auto worker = LineWorker::start([](std::string) {}, claims, count,
                                    [] { return std::unique_ptr<PortBackend>(); }, ServedLines{},
                                    nullptr, start_thread);
    EXPECT_EQ(worker, nullptr);
    EXPECT_TRUE(count.waitForNone(0.0));
    EXPECT_TRUE(log.has("ERROR cannot start a thread for a client's line: ")) << log.text();
  }
}

}  // namespace
}  // namespace qvo::service
