#include "line_worker.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <exception>

#include "common/log.hpp"
#include "common/strfmt.hpp"

namespace qvo::service {

using remote::responseMessage;

bool DeviceClaims::claim(const std::string& device) {
  std::lock_guard g(lock_);
  return in_use_.insert(device).second;
}

void DeviceClaims::release(const std::string& device) {
  std::lock_guard g(lock_);
  in_use_.erase(device);
}

void WorkerCount::add() {
  std::lock_guard g(lock_);
  ++live_;
}

void WorkerCount::remove() {
  {
    std::lock_guard g(lock_);
    --live_;
  }
  changed_.notify_all();
}

bool WorkerCount::waitForNone(double timeout_s) {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, seconds(timeout_s), [&] { return live_ == 0; });
}

LineWorker::LineWorker(Deliver deliver, DeviceClaims& claims, WorkerCount& count,
                       LineFactory make_line)
    : deliver_(std::move(deliver)),
      claims_(claims),
      count_(count),
      make_line_(std::move(make_line)) {}

LineWorker::~LineWorker() = default;

std::shared_ptr<LineWorker> LineWorker::start(Deliver deliver, DeviceClaims& claims,
                                              WorkerCount& count, LineFactory make_line) {
  std::shared_ptr<LineWorker> w(
      new LineWorker(std::move(deliver), claims, count, std::move(make_line)));
  count.add();
  // The thread keeps the worker alive until it has closed the line.
  std::thread([w] { w->runRequests(); }).detach();
  return w;
}

void LineWorker::submit(remote::ServiceRequest request) {
  {
    std::lock_guard g(lock_);
    requests_.push_back(std::move(request));
  }
  queued_.notify_one();
}

void LineWorker::stop() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  queued_.notify_one();
}

void LineWorker::runRequests() {
  for (;;) {
    std::unique_lock g(lock_);
    queued_.wait(g, [&] { return stopping_ || !requests_.empty(); });
    if (stopping_) break;
    remote::ServiceRequest r = std::move(requests_.front());
    requests_.pop_front();
    g.unlock();
    if (std::string reply = handle(r); !reply.empty()) deliver_(std::move(reply));
  }
  closeLine();
  count_.remove();
}

std::string LineWorker::handle(const remote::ServiceRequest& r) {
  try {
    if (r.action == "info") return remote::infoReply(localPortList());
    if (r.action == "open") return openDevice(r);
    if (r.action == "write") return writeDevice(r);
    return closeDevice(r);
  } catch (const std::exception& e) {
    log::error(strfmt("%s %s failed: %s", r.action.c_str(), r.device.c_str(), e.what()));
    return responseMessage(r.action, false, r.action + " " + r.device + ": " + e.what());
  }
}

namespace {

// Only serial lines are offered: a character device that the port listing names, or a
// terminal device (/dev/tty*, /dev/pts/*, also through symbolic links such as
// /dev/serial/by-id/...). Anything else, a disk or a watchdog, is never opened for a client.
bool servedDevice(const std::string& device) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (!::realpath(device.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISCHR(st.st_mode))
    return false;
  const std::string real = resolved;
  if (real.rfind("/dev/tty", 0) == 0 || real.rfind("/dev/pts/", 0) == 0) return true;
  for (const auto& record : localPortList())
    if (record.name == device || record.name == real) return true;
  return false;
}

}  // namespace

std::string LineWorker::openDevice(const remote::ServiceRequest& r) {
  if (line_ && settings_.device != r.device)
    return responseMessage(r.action, false,
                           "this connection already serves " + settings_.device +
                               "; open another connection for " + r.device);
  closeLine();  // opening the same device again starts afresh with the new settings
  if (!servedDevice(r.device))
    return responseMessage(r.action, false, r.device + " is not a serial line of this machine");
  if (!claims_.claim(r.device))
    return responseMessage(r.action, false, r.device + " is in use by another client");
  PortSettings s;
  s.device = r.device;
  s.baudrate = r.baudrate;
  s.b9b = r.b9bit;
  auto line = make_line_();
  try {
    line->open(s, r.force);
  } catch (...) {
    claims_.release(r.device);
    throw;
  }
  line_ = std::move(line);
  settings_ = s;
  log::info(strfmt("opened %s at %d bit/s%s", s.device.c_str(), s.baudrate,
                   s.b9b ? " with even parity" : ""));
  // The reply goes out before any byte the reader forwards; nothing is left to send after.
  deliver_(responseMessage(r.action, true));
  reading_ = true;
  reader_ = std::thread([this] { readLine(); });
  return {};
}

std::string LineWorker::writeDevice(const remote::ServiceRequest& r) {
  if (!line_ || settings_.device != r.device)
    return responseMessage(r.action, false, r.device + " is not open on this connection");
  line_->write(settings_, ByteSpan(r.buff));
  return responseMessage(r.action, true);
}

std::string LineWorker::closeDevice(const remote::ServiceRequest& r) {
  if (!line_ || settings_.device != r.device)
    return responseMessage(r.action, false, r.device + " is not open on this connection");
  closeLine();
  return responseMessage(r.action, true);
}

void LineWorker::closeLine() {
  if (!line_) return;
  reading_ = false;
  if (reader_.joinable()) reader_.join();
  try {
    line_->close(settings_);
  } catch (const std::exception& e) {
    log::error(strfmt("close %s: %s", settings_.device.c_str(), e.what()));
  }
  line_.reset();
  claims_.release(settings_.device);
  log::info(strfmt("closed %s", settings_.device.c_str()));
}

// Forwards what the line receives as it comes; ends on close or when the line fails.
void LineWorker::readLine() {
  try {
    while (reading_) {
      Bytes got = line_->readAvailable(settings_, kReadChunk, kReadSlice);
      if (!got.empty()) deliver_(remote::readMessage(settings_.device, got));
    }
  } catch (const std::exception& e) {
    log::error(strfmt("read %s: %s", settings_.device.c_str(), e.what()));
  }
}

}  // namespace qvo::service
