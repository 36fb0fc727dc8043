#pragma once
// Feeds the results store from the run's events on a thread of its own, so that a store that
// is slow or gone never holds up a board: the run's event handler only queues each event (the
// same object the journal appended). A failure is told on standard error at once; the run's end
// waits a bounded time for what is queued.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "store/recorder.hpp"

namespace qvo::fleet {

class StoreFeed {
 public:
  // `shown` names the store in messages (no password in it).
  StoreFeed(store::StoreOpener open, std::string shown);
  ~StoreFeed();
  StoreFeed(const StoreFeed&) = delete;
  StoreFeed& operator=(const StoreFeed&) = delete;

  void push(const nlohmann::ordered_json& event);

  struct Outcome {
    size_t not_stored = 0;
    bool failed = false;  // any write failed, counted or not
    std::string cause;
  };
  // Writes what is queued and the run's end, waiting at most `wait`; what is left then counts
  // as not stored.
  Outcome finish(const std::string& ended_at, int exit_status, std::chrono::milliseconds wait);

 private:
  void work();
  void failed(const std::string& cause);

  std::string shown_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<nlohmann::ordered_json> queue_;
  bool busy_ = false;
  bool closing_ = false;
  bool any_failure_ = false;
  std::string last_told_;
  store::Recorder recorder_;
  std::thread worker_;
};

// Whether the event makes a record of its own: a step's result, a board's that ran no step.
bool countsAsResult(const nlohmann::ordered_json& event);

}  // namespace qvo::fleet
