#include "line_worker.hpp"

#include <algorithm>
#include <exception>
#include <variant>

#include "common/log.hpp"
#include "common/log_escape.hpp"
#include "common/strfmt.hpp"

namespace qvo::service {

using remote::responseMessage;

void WorkerCount::add() {
  std::lock_guard g(lock_);
  ++live_;
}

void WorkerCount::remove() {
  // Notified under the lock: once the waiter sees none left, the service destroys this object,
  // and a notify after unlocking could still be running on it then.
  std::lock_guard g(lock_);
  --live_;
  changed_.notify_all();
}

bool WorkerCount::waitForNone(double timeout_s) {
  std::unique_lock g(lock_);
  return changed_.wait_for(g, seconds(timeout_s), [&] { return live_ == 0; });
}

LineWorker::LineWorker(Deliver deliver, DeviceClaims& claims, WorkerCount& count,
                       LineFactory make_line, ServedLines rules, boost::asio::io_context* loop)
    : deliver_(std::move(deliver)),
      claims_(claims),
      count_(count),
      make_line_(std::move(make_line)),
      rules_(rules),
      loop_(loop) {}

LineWorker::~LineWorker() = default;

void startDetachedThread(std::function<void()> body) {
  std::thread(std::move(body)).detach();
}

std::shared_ptr<LineWorker> LineWorker::start(Deliver deliver, DeviceClaims& claims,
                                              WorkerCount& count, LineFactory make_line,
                                              ServedLines rules, boost::asio::io_context* loop,
                                              const ThreadStarter& start_thread) {
  std::shared_ptr<LineWorker> w(
      new LineWorker(std::move(deliver), claims, count, std::move(make_line), rules, loop));
  count.add();  // before the thread runs, which removes it at its end
  try {
    // The thread keeps the worker alive until it has closed the line.
    start_thread([w] { w->runRequests(); });
  } catch (const std::exception& e) {
    count.remove();
    log::error(strfmt("cannot start a thread for a client's line: %s", e.what()));
    return nullptr;
  }
  return w;
}

namespace {

// What a queued request holds in memory, near enough to bound the queue.
size_t requestBytes(const remote::ServiceRequest& r) {
  return sizeof r + r.buff.size() + r.device.size() + r.action.size();
}

}  // namespace

bool LineWorker::submit(remote::ServiceRequest request) {
  {
    std::lock_guard g(lock_);
    const size_t bytes = requestBytes(request);
    if (queued_bytes_ + bytes > kQueueLimit) return false;
    queued_bytes_ += bytes;
    requests_.push_back(std::move(request));
  }
  queued_.notify_one();
  return true;
}

bool LineWorker::writeNow(remote::ServiceRequest& r) {
  {
    std::lock_guard g(lock_);
    if (stopping_ || busy_ || !requests_.empty() || !line_ || client_device_ != r.device)
      return false;
    busy_ = true;
  }
  size_t taken = 0;
  try {
    taken = line_->writeSome(settings_, ByteSpan(r.buff));
  } catch (const std::exception&) {
    // The worker's write meets the failure again and answers with it.
  }
  if (taken == r.buff.size()) {
    finish(responseMessage(r.action, true));
    return true;
  }
  r.buff.erase(r.buff.begin(), r.buff.begin() + static_cast<std::ptrdiff_t>(taken));
  {
    std::lock_guard g(lock_);
    queued_bytes_ += requestBytes(r);
    requests_.push_front(std::move(r));
    busy_ = false;
  }
  queued_.notify_one();
  return true;
}

// Ends a use of the line. The reply is posted under the lock, so that a write writeNow takes
// on next is answered after it; the worker is woken only when it has something to do (a wake
// per exchange would cost what writeNow saves).
void LineWorker::finish(std::string reply) {
  bool wake = false;
  {
    std::lock_guard g(lock_);
    busy_ = false;
    if (!reply.empty()) deliver_(std::move(reply));
    wake = stopping_ || !requests_.empty();
  }
  if (wake) queued_.notify_one();
}

void LineWorker::stop(bool discard_output) {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
    if (discard_output && line_) line_->discardOutput();  // also wakes a write waiting for room
  }
  queued_.notify_one();
}

bool LineWorker::stopping() {
  std::lock_guard g(lock_);
  return stopping_;
}

// On stop: the bytes of the write under way and of the writes queued are not sent.
void LineWorker::dropOnStop(size_t unwritten) {
  {
    std::lock_guard g(lock_);
    for (const auto& r : requests_) unwritten += r.buff.size();
    requests_.clear();
    queued_bytes_ = 0;
  }
  if (unwritten > 0 && line_)
    log::warning(strfmt("%zu bytes not yet written to %s dropped: the line is closing", unwritten,
                        log::escaped(settings_.device).c_str()));
}

void LineWorker::runRequests() {
  for (;;) {
    std::unique_lock g(lock_);
    queued_.wait(g, [&] { return stopping_ || (!busy_ && !requests_.empty()); });
    if (stopping_) {
      g.unlock();
      dropOnStop(0);
      break;
    }
    remote::ServiceRequest r = std::move(requests_.front());
    requests_.pop_front();
    queued_bytes_ -= requestBytes(r);
    busy_ = true;
    g.unlock();
    finish(handle(r));
    startReader();
  }
  {
    std::unique_lock g(lock_);  // a write under way on the network loop ends first
    queued_.wait(g, [&] { return !busy_; });
    busy_ = true;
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
    log::error(strfmt("%s %s failed: %s", r.action.c_str(), log::escaped(r.device).c_str(),
                      log::escaped(e.what()).c_str()));
    return responseMessage(r.action, false, r.action + " " + r.device + ": " + e.what());
  }
}

std::string LineWorker::openDevice(const remote::ServiceRequest& r) {
  if (line_ && client_device_ != r.device)
    return responseMessage(r.action, false,
                           "this connection already serves " + client_device_ +
                               "; open another connection for " + r.device);
  closeLine();  // opening the same device again starts afresh with the new settings
  auto served = resolveServedLine(r.device, localPortList(), rules_);
  if (auto* refusal = std::get_if<std::string>(&served))
    return responseMessage(r.action, false, *refusal);
  const LineIdentity line_id = std::get<LineIdentity>(served);
  if (!claims_.claim(line_id))
    return responseMessage(r.action, false, r.device + " is in use by another client");
  PortSettings s;
  s.device = line_id.real_path;  // the name checked, not what the client's name points to later
  s.baudrate = r.baudrate;
  s.b9b = r.b9bit;
  auto line = make_line_();
  try {
    line->open(s, r.force);
  } catch (...) {
    claims_.release(line_id);
    throw;
  }
  {
    std::lock_guard g(lock_);
    line_ = std::move(line);
  }
  settings_ = s;
  client_device_ = r.device;
  claimed_ = line_id;
  log::info(strfmt("opened %s at %d bit/s%s", log::escaped(s.device).c_str(), s.baudrate,
                   s.b9b ? " with even parity" : ""));
  start_reader_ = true;  // once the reply is out, so that it comes before any line input
  return responseMessage(r.action, true);
}

void LineWorker::startReader() {
  if (!start_reader_) return;
  start_reader_ = false;
  input_ = LineInput::start(loop_, *line_, settings_,
                            [deliver = deliver_, device = client_device_](Bytes got) {
                              deliver(remote::readMessage(device, got));
                            });
}

std::string LineWorker::writeDevice(const remote::ServiceRequest& r) {
  if (!line_ || client_device_ != r.device)
    return responseMessage(r.action, false, r.device + " is not open on this connection");
  // 10 bits a byte on the line (start, 8 data, stop).
  const size_t piece =
      std::max<size_t>(64, static_cast<size_t>(settings_.baudrate) / 10 * kWritePieceMs / 1000);
  const ByteSpan all(r.buff);
  for (size_t done = 0; done < all.size(); done += piece) {
    if (stopping()) {
      dropOnStop(all.size() - done);
      return responseMessage(r.action, false, "the line is closing");
    }
    line_->write(settings_, all.subspan(done, std::min(piece, all.size() - done)));
  }
  return responseMessage(r.action, true);
}

std::string LineWorker::closeDevice(const remote::ServiceRequest& r) {
  if (!line_ || client_device_ != r.device)
    return responseMessage(r.action, false, r.device + " is not open on this connection");
  closeLine();
  return responseMessage(r.action, true);
}

void LineWorker::closeLine() {
  if (!line_) return;
  if (input_) input_->stop();
  input_.reset();  // here, before the worker ends: the service's loop may be gone after that
  std::unique_ptr<PortBackend> line;
  {
    std::lock_guard g(lock_);  // out of stop()'s reach before its descriptor is closed
    line = std::move(line_);
  }
  try {
    line->close(settings_);
  } catch (const std::exception& e) {
    log::error(strfmt("close %s: %s", log::escaped(settings_.device).c_str(), e.what()));
  }
  line.reset();
  claims_.release(claimed_);
  log::info(strfmt("closed %s", log::escaped(settings_.device).c_str()));
}

}  // namespace qvo::service
