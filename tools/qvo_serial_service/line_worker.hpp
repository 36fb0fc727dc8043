#pragma once
// The serial line behind one client connection. Opening, writing and closing run on the
// worker's own thread, and line input is read as LineInput arranges, so a slow line never
// holds up the network loop; every outcome comes back as a message to send.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "line_input.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"
#include "served_lines.hpp"

namespace qvo::service {

// Counts the worker threads still running, so the service can wait for them to close their
// lines when it stops.
class WorkerCount {
 public:
  void add();
  void remove();
  // True when none are left within `timeout_s`.
  bool waitForNone(double timeout_s);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int live_ = 0;
};

// Runs `body` on a thread of its own, detached; throws (std::system_error) when the system
// has no thread to give.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void startDetachedThread(std::function<void()> body);

class LineWorker : public std::enable_shared_from_this<LineWorker> {
 public:
  // Called from the worker's thread, the network loop or a reader thread with each message for
  // the client, in the order the client is to get them.
  using Deliver = std::function<void(std::string)>;
  using LineFactory = std::function<std::unique_ptr<PortBackend>()>;

  // Null, counting nothing, when `start_thread` fails: the client's request is refused, the
  // service goes on.
  static std::shared_ptr<LineWorker> start(Deliver deliver, DeviceClaims& claims,
                                           WorkerCount& count, LineFactory make_line,
                                           ServedLines rules,
                                           boost::asio::io_context* loop = nullptr,
                                           const ThreadStarter& start_thread = startDetachedThread);
  ~LineWorker();
  // False, queueing nothing, when the requests waiting for the line would pass kQueueLimit
  // bytes: the client sends faster than the line takes it.
  bool submit(remote::ServiceRequest request);
  // On the network loop's thread, for a "write": when the line is open for its device and
  // nothing else is under way, hands the line what it takes at once and queues the reply
  // through Deliver, sparing two thread hand-overs per exchange; what the line does not take at
  // once goes first into the queue, and the worker replies once it is written. False, having
  // done nothing, otherwise: submit the request then.
  bool writeNow(remote::ServiceRequest& request);
  // Closes the line and ends the threads soon after; returns at once. What is not written yet
  // (the rest of a write under way, the requests queued) is dropped and logged. With
  // `discard_output` (the service stops) the line's output buffer is emptied too, so that a
  // slow line does not hold the stop up; when a client leaves, what the line holds goes out.
  void stop(bool discard_output = false);

  static constexpr size_t kQueueLimit = 4 * 1024 * 1024;
  // A write goes to the line in pieces of about this much line time, so that a stop is seen
  // between two of them.
  static constexpr int kWritePieceMs = 100;

 private:
  LineWorker(Deliver deliver, DeviceClaims& claims, WorkerCount& count, LineFactory make_line,
             ServedLines rules, boost::asio::io_context* loop);
  void runRequests();
  void finish(std::string reply);
  void startReader();
  std::string handle(const remote::ServiceRequest& r);
  std::string openDevice(const remote::ServiceRequest& r);
  std::string writeDevice(const remote::ServiceRequest& r);
  std::string closeDevice(const remote::ServiceRequest& r);
  void closeLine();
  bool stopping();
  void dropOnStop(size_t unwritten);

  Deliver deliver_;
  DeviceClaims& claims_;
  WorkerCount& count_;
  LineFactory make_line_;
  const ServedLines rules_;
  boost::asio::io_context* const loop_;  // where line input is read; null: on a thread

  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<remote::ServiceRequest> requests_;
  size_t queued_bytes_ = 0;
  bool stopping_ = false;
  // Whoever sets it under `lock_` (the worker for a request, writeNow for a write) may use the
  // line and the fields below until clearing it.
  bool busy_ = false;

  // Used while `busy_` is held, and set or reset under `lock_` too, so that stop() may empty
  // its output; `input_` reads the line from the open until the close.
  std::unique_ptr<PortBackend> line_;
  std::string client_device_;  // the name the client opened the line by
  LineIdentity claimed_;
  PortSettings settings_;  // settings_.device: the line's real path
  std::unique_ptr<LineInput> input_;
  bool start_reader_ = false;  // set by an open, for after its reply
};

}  // namespace qvo::service
