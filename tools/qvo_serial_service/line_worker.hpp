#pragma once
// The serial line behind one client connection. Opening, writing and closing run on the
// worker's own thread and bytes from the line are read on another, so a slow line never
// holds up the network loop; every outcome comes back as a message to send.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/qvo_serialport.hpp"
#include "common/remote_protocol.hpp"

namespace qvo::service {

// Devices open through any connection: one client per device.
class DeviceClaims {
 public:
  bool claim(const std::string& device);
  void release(const std::string& device);

 private:
  std::mutex lock_;
  std::set<std::string> in_use_;
};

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

class LineWorker : public std::enable_shared_from_this<LineWorker> {
 public:
  // Called from the worker's threads with each message for the client.
  using Deliver = std::function<void(std::string)>;
  using LineFactory = std::function<std::unique_ptr<PortBackend>()>;

  static std::shared_ptr<LineWorker> start(Deliver deliver, DeviceClaims& claims,
                                           WorkerCount& count, LineFactory make_line);
  ~LineWorker();
  void submit(remote::ServiceRequest request);
  // Closes the line and ends the threads soon after; returns at once.
  void stop();

  // How long one wait for line input lasts, and so how soon a close stops the reader.
  static constexpr Duration kReadSlice = std::chrono::milliseconds(200);
  static constexpr size_t kReadChunk = 4096;

 private:
  LineWorker(Deliver deliver, DeviceClaims& claims, WorkerCount& count, LineFactory make_line);
  void runRequests();
  std::string handle(const remote::ServiceRequest& r);
  std::string openDevice(const remote::ServiceRequest& r);
  std::string writeDevice(const remote::ServiceRequest& r);
  std::string closeDevice(const remote::ServiceRequest& r);
  void closeLine();
  void readLine();

  Deliver deliver_;
  DeviceClaims& claims_;
  WorkerCount& count_;
  LineFactory make_line_;

  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<remote::ServiceRequest> requests_;
  bool stopping_ = false;

  // Owned by the request thread; the reader only reads from the line while `reading_` holds.
  std::unique_ptr<PortBackend> line_;
  PortSettings settings_;
  std::thread reader_;
  std::atomic<bool> reading_{false};
};

}  // namespace qvo::service
