#include "serial_service.hpp"

// clang-format off
#include "common/asio.hpp"
// clang-format on
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <deque>

#include "common/log.hpp"
#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "line_worker.hpp"
#include "port/remote_protocol.hpp"

namespace qvo::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

namespace {

constexpr auto kRequestHeaderWait = std::chrono::seconds(10);
constexpr uint32_t kRequestHeaderLimit = 8 * 1024;
constexpr size_t kMaxClientMessage = 1024 * 1024;
// Bytes of replies and line input waiting for a client; past it the client is not reading.
constexpr size_t kOutgoingLimit = 4 * 1024 * 1024;
// How long a stop waits for the workers to close their lines. A worker drops what is not
// written yet and empties its line's output buffer, so a line closes within one piece of a
// write; only a line that takes nothing at all (kWriteStall) would keep it longer.
constexpr double kStopWait = 2.5;
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(50);
constexpr auto kAcceptBackoffLast = std::chrono::milliseconds(1000);

struct Shared {
  asio::io_context ioc;
  std::optional<std::string> token;
  ServedLines rules;
  DeviceClaims claims;
  WorkerCount workers;
  ThreadStarter start_thread = startDetachedThread;
  std::vector<std::weak_ptr<LineWorker>> started;  // touched on the loop's thread only
};

size_t queuedSize(const std::string& message) {
  return sizeof message + message.size();
}

std::string peerText(const tcp::socket& s) {
  boost::system::error_code ec;
  const auto ep = s.remote_endpoint(ec);
  if (ec) return "(unknown peer)";
  return strfmt("%s:%u", ep.address().to_string().c_str(), ep.port());
}

// One client connection: WebSocket after the path check, requests in, replies and line input
// out through one queue so that writes never overlap.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Shared& shared, tcp::socket socket)
      : shared_(shared), peer_(peerText(socket)), ws_(std::move(socket)), wake_(shared.ioc) {}

  asio::awaitable<void> run();
  static asio::awaitable<void> writeQueued(std::shared_ptr<Session> self);

 private:
  asio::awaitable<bool> acceptUpgrade();
  asio::awaitable<void> refuse(const http::request<http::empty_body>& req, http::status status,
                               const std::string& why);
  void handle(std::string_view text);
  void send(std::string message);
  void closeOverloaded(const char* what, size_t limit);
  LineWorker* worker();

  Shared& shared_;
  std::string peer_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer wake_;
  std::deque<std::string> outgoing_;
  size_t outgoing_bytes_ = 0;
  bool ended_ = false;
  std::shared_ptr<LineWorker> worker_;
};

asio::awaitable<void> Session::run() {
  try {
    if (!co_await acceptUpgrade()) co_return;
    log::info(strfmt("client %s connected", peer_.c_str()));
    asio::co_spawn(shared_.ioc, writeQueued(shared_from_this()), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      co_await ws_.async_read(buffer, use_awaitable);
      handle(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != websocket::error::closed)
      log::info(strfmt("client %s: %s", peer_.c_str(), e.what()));
  } catch (const std::exception& e) {
    log::error(strfmt("client %s: %s", peer_.c_str(), e.what()));
  }
  log::info(strfmt("client %s gone", peer_.c_str()));
  ended_ = true;
  wake_.cancel();
  if (worker_) worker_->stop();
}

// Reads the HTTP upgrade request within a bound, checks it and the secret path, then accepts.
asio::awaitable<bool> Session::acceptUpgrade() {
  auto& stream = beast::get_lowest_layer(ws_);
  stream.expires_after(kRequestHeaderWait);
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kRequestHeaderLimit);
  co_await http::async_read(stream, buffer, parser, use_awaitable);
  const auto& req = parser.get();
  if (!websocket::is_upgrade(req)) {
    co_await refuse(req, http::status::bad_request, "not a WebSocket upgrade");
    co_return false;
  }
  // Browsers send Origin with every WebSocket upgrade and our client never does: without
  // this, any web page open on this machine could drive the lines.
  if (req.find(http::field::origin) != req.end()) {
    co_await refuse(req, http::status::forbidden, "request from a web page (Origin header)");
    co_return false;
  }
  if (shared_.token &&
      !remote::constantTimeEquals(std::string_view(req.target().data(), req.target().size()),
                                  "/" + *shared_.token)) {
    co_await refuse(req, http::status::forbidden, "wrong path");  // the path is not logged
    co_return false;
  }
  stream.expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(kMaxClientMessage);
  ws_.text(true);
  co_await ws_.async_accept(req, use_awaitable);
  co_return true;
}

asio::awaitable<void> Session::refuse(const http::request<http::empty_body>& req,
                                      http::status status, const std::string& why) {
  log::warning(strfmt("client %s refused: %s", peer_.c_str(), why.c_str()));
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain");
  res.keep_alive(false);
  res.body() = std::string(http::obsolete_reason(status)) + "\n";
  res.prepare_payload();
  co_await http::async_write(beast::get_lowest_layer(ws_), res, use_awaitable);
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> Session::writeQueued(std::shared_ptr<Session> self) {
  try {
    for (;;) {
      if (!self->outgoing_.empty()) {
        co_await self->ws_.async_write(asio::buffer(self->outgoing_.front()), use_awaitable);
        self->outgoing_bytes_ -= queuedSize(self->outgoing_.front());
        self->outgoing_.pop_front();
        continue;
      }
      if (self->ended_) break;
      boost::system::error_code ignored;
      self->wake_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
  } catch (const std::exception& e) {
    log::info(strfmt("client %s: sending failed: %s", self->peer_.c_str(), e.what()));
    boost::system::error_code ignored;
    beast::get_lowest_layer(self->ws_).socket().close(ignored);
  }
}

void Session::handle(std::string_view text) {
  remote::ServiceRequest r = remote::parseServiceRequest(text);
  if (r.error) {
    log::warning(
        strfmt("client %s: bad request: %s", peer_.c_str(), log::escaped(*r.error).c_str()));
    send(remote::responseMessage(r.action.empty() ? "error" : r.action, false, r.error));
    return;
  }
  log::debug(
      strfmt("client %s: %s %s", peer_.c_str(), r.action.c_str(), log::escaped(r.device).c_str()));
  LineWorker* const w = worker();
  if (!w) {
    // This client alone is refused; it may ask again, and the other clients go on.
    send(remote::responseMessage(r.action, false,
                                 "the service cannot start a thread for the line now"));
    return;
  }
  if (r.action == "write" && w->writeNow(r)) return;
  if (!w->submit(std::move(r)))
    closeOverloaded("requests waiting for the line", LineWorker::kQueueLimit);
}

void Session::send(std::string message) {
  if (ended_) return;
  const size_t bytes = queuedSize(message);
  if (outgoing_bytes_ + bytes > kOutgoingLimit) {
    closeOverloaded("replies and line input the client has not read", kOutgoingLimit);
    return;
  }
  outgoing_bytes_ += bytes;
  outgoing_.push_back(std::move(message));
  wake_.cancel();
}

// A client that does not keep up loses its connection (and so its line), not the service its
// memory; the queue is freed once the pending write has ended.
void Session::closeOverloaded(const char* what, size_t limit) {
  log::warning(strfmt("client %s closed: more than %zu bytes of %s", peer_.c_str(), limit, what));
  ended_ = true;
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  wake_.cancel();
}

// Null when no thread could be started for it; the next request tries again.
LineWorker* Session::worker() {
  if (!worker_) {
    auto deliver = [ex = shared_.ioc.get_executor(),
                    weak = std::weak_ptr<Session>(shared_from_this())](std::string m) {
      asio::post(ex, [weak, m = std::move(m)]() mutable {
        if (auto s = weak.lock()) s->send(std::move(m));
      });
    };
    worker_ = LineWorker::start(std::move(deliver), shared_.claims, shared_.workers, makeLocalLine,
                                shared_.rules, &shared_.ioc, shared_.start_thread);
    if (!worker_) return nullptr;
    std::erase_if(shared_.started, [](const auto& w) { return w.expired(); });
    shared_.started.push_back(worker_);
  }
  return worker_.get();
}

// The session lives as long as its coroutine: the frame holds the pointer.
asio::awaitable<void> runSession(std::shared_ptr<Session> session) {
  co_await session->run();
}

// A failed accept (no descriptor left, no memory) is passing: the service pauses, longer each
// time up to a bound so that a lasting failure neither spins nor floods the log, and goes on.
asio::awaitable<void> acceptClients(Shared& shared, tcp::acceptor& acceptor) {
  asio::steady_timer pause(shared.ioc);
  auto backoff = kAcceptBackoffFirst;
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      log::error(strfmt("accepting a client failed: %s; trying again in %d ms",
                        ec.message().c_str(), static_cast<int>(backoff.count())));
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      backoff = std::min(backoff * 2, kAcceptBackoffLast);
      continue;
    }
    backoff = kAcceptBackoffFirst;
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(shared.ioc, runSession(std::make_shared<Session>(shared, std::move(socket))),
                   asio::detached);
  }
}

}  // namespace

int runService(const ServiceOptions& options, const std::function<void(uint16_t)>& on_listening) {
  Shared shared;
  shared.token = options.token;
  shared.rules.allow_pty = options.allow_pty;
  if (options.start_thread) shared.start_thread = options.start_thread;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.listen_address, ec);
  if (ec) {
    log::critical(strfmt("not an address to listen on: %s", options.listen_address.c_str()));
    return 2;
  }
  tcp::acceptor acceptor(shared.ioc);
  try {
    const tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  } catch (const std::exception& e) {
    log::critical(strfmt("cannot listen on %s port %u: %s", options.listen_address.c_str(),
                         options.port, e.what()));
    return 1;
  }
  asio::signal_set signals(shared.ioc, SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code, int) { shared.ioc.stop(); });
  asio::co_spawn(shared.ioc, acceptClients(shared, acceptor), [](std::exception_ptr e) {
    if (e) log::critical("accepting clients failed");
  });
  on_listening(acceptor.local_endpoint().port());
  shared.ioc.run();
  log::info("stopping");
  // The workers close their lines on their own threads; the sessions end with the loop.
  for (auto& w : shared.started)
    if (auto worker = w.lock()) worker->stop(/*discard_output=*/true);
  if (!shared.workers.waitForNone(kStopWait)) {
    log::critical("serial lines did not close in time");
    std::_Exit(1);
  }
  return 0;
}

}  // namespace qvo::service
