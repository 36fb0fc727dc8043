#include "fleet/store_feed.hpp"

#include <iostream>

namespace qvo::fleet {

StoreFeed::StoreFeed(store::StoreOpener open, std::string shown)
    : shown_(std::move(shown)),
      recorder_(std::move(open), [this](const std::string& cause) { failed(cause); }),
      worker_([this] { work(); }) {}

StoreFeed::~StoreFeed() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  worker_.join();
}

void StoreFeed::push(const nlohmann::ordered_json& event) {
  // A transfer's hundreds of progress events need no copy and no wake-up.
  const auto kind = event.find("event");
  if (kind == event.end() || !kind->is_string() || !store::Recorder::uses(kind->get<std::string>()))
    return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(event);
  }
  changed_.notify_all();
}

// Told once for each new cause, so that a store that is gone does not flood the terminal.
void StoreFeed::failed(const std::string& cause) {
  std::lock_guard lock(mutex_);
  any_failure_ = true;
  if (cause == last_told_) return;
  last_told_ = cause;
  std::cerr << "qvo_zigbee fleet: error: results store: " << cause << std::endl;
}

void StoreFeed::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    nlohmann::ordered_json event = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    recorder_.onEvent(event);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

StoreFeed::Outcome StoreFeed::finish(const std::string& ended_at, int exit_status,
                                     std::chrono::milliseconds wait) {
  Outcome outcome;
  std::unique_lock lock(mutex_);
  const bool drained = changed_.wait_for(lock, wait, [this] { return queue_.empty() && !busy_; });
  size_t left = 0;
  if (!drained) {
    for (const auto& event : queue_) left += countsAsResult(event) ? 1 : 0;
    queue_.clear();
    closing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !busy_; });  // the write under way ends in its timeout
    if (last_told_.empty()) last_told_ = "the store did not take the results in time";
  } else {
    lock.unlock();
    recorder_.finishRun(ended_at, exit_status);
    lock.lock();
  }
  outcome.not_stored = recorder_.notStored() + left;
  outcome.failed = any_failure_ || left > 0;
  outcome.cause = recorder_.firstCause().empty() ? last_told_ : recorder_.firstCause();
  return outcome;
}

bool countsAsResult(const nlohmann::ordered_json& event) {
  const auto kind = event.value("event", std::string());
  if (kind == "fleet_step") return true;
  // A board's result is a record of its own only when the board ran no step.
  return kind == "fleet_result" &&
         (event.contains("passed_in") || event.value("status", std::string()) == "not_run");
}

}  // namespace qvo::fleet
