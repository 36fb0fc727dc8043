#include "port/remote_line.hpp"

// clang-format off
#include "common/asio.hpp"
// clang-format on
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/log.hpp"
#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "platform/interrupt.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"

namespace qvo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
using WsStream = websocket::stream<beast::tcp_stream>;

namespace {

constexpr auto kSenderPause = std::chrono::milliseconds(10);
constexpr auto kInterruptPoll = std::chrono::milliseconds(10);

std::string clip(std::string_view text, size_t max = 200) {
  if (text.size() <= max) return std::string(text);
  return std::string(text.substr(0, max)) + "...";
}

// Only while an interrupt scope lives; outside one the signal ends the process.
bool interrupted() {
  return interruptScopeActive() && interruptRequested();
}

std::string hostHeader(const remote::ServiceAddress& a) {
  const bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + a.port;
}

std::string describe(WsStream& ws) {
  boost::system::error_code e1, e2;
  auto& sock = beast::get_lowest_layer(ws).socket();
  const auto local = sock.local_endpoint(e1);
  const auto remote = sock.remote_endpoint(e2);
  if (e1 || e2) return "(endpoints unknown)";
  return strfmt("%s:%u -> %s:%u", local.address().to_string().c_str(), local.port(),
                remote.address().to_string().c_str(), remote.port());
}

// The service sent more than the protocol needs; the connection is given up.
struct ServiceFlood : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The service answered the WebSocket handshake with an HTTP status instead of an upgrade.
struct HttpRefusal : std::runtime_error {
  HttpRefusal(unsigned s, const std::string& what) : std::runtime_error(what), status(s) {}
  unsigned status;
};

// Resolves, connects with TCP_NODELAY and shakes hands; the caller's deadline bounds it.
asio::awaitable<void> connectService(tcp::resolver& resolver, WsStream& ws,
                                     const remote::ServiceAddress& a) {
  auto endpoints = co_await resolver.async_resolve(a.host, a.port, use_awaitable);
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_awaitable);
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
  ws.set_option(websocket::stream_base::timeout{seconds(remote::kConnectBound),
                                                websocket::stream_base::none(), false});
  ws.read_message_max(remote::kMaxMessageBytes);
  ws.text(true);
  websocket::response_type res;
  boost::system::error_code ec;
  co_await ws.async_handshake(res, hostHeader(a), a.target,
                              asio::redirect_error(use_awaitable, ec));
  if (ec == websocket::error::upgrade_declined)  // the service answered, but not with an upgrade
    throw HttpRefusal(res.result_int(),
                      strfmt("WebSocket upgrade refused: HTTP %u %s", res.result_int(),
                             std::string(res.reason()).c_str()));
  if (ec) throw boost::system::system_error(ec);
}

// One connection's pieces: the deadline, once armed, cuts whatever step is under way.
struct Connection {
  explicit Connection(asio::io_context& ioc) : resolver(ioc), ws(ioc), deadline(ioc) {}
  tcp::resolver resolver;
  WsStream ws;
  asio::steady_timer deadline;

  void cut() {
    resolver.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
  void arm(double timeout_s) {
    deadline.expires_after(seconds(timeout_s));
    deadline.async_wait([this](boost::system::error_code ec) {
      if (!ec) cut();
    });
  }
};

// ---- The port's backend ----------------------------------------------------------------------

class RemoteLine final : public PortBackend {
 public:
  ~RemoteLine() override { _stopWSThread(); }

  bool open(const PortSettings& s, bool force) override;
  void close(const PortSettings& s) override;
  bool connected() const override { return _soc.load() != nullptr; }
  bool running() const override { return _ws_thread.joinable(); }
  bool write(const PortSettings& s, ByteSpan data) override;
  Bytes read(const PortSettings& s, size_t size) override;
  Bytes readAvailable(const PortSettings& s, size_t max, Duration wait) override;
  size_t inWaiting(const PortSettings&) override { return qvoSyncBuffSize(_input_buff); }
  std::optional<PortError> lastRefusal() const override;
  std::optional<PortError> connectionLost() const override;
  void checkConnection(const PortSettings&) override { _checkSockStatus(); }

 private:
  // The background thread's event loop and its one WebSocket connection.
  struct Loop {
    asio::io_context ioc;
    Connection conn{ioc};          // its deadline bounds connecting and a stop's clean close
    asio::steady_timer wake{ioc};  // the sender's pause, cut short by new work
  };
  struct Exchange {
    bool done = false;
    std::optional<remote::Json> reply;
  };

  Exchange send_ws_request(const PortSettings& s, const std::string& action,
                           const std::string& request);
  void logRefusal(const PortSettings& s, const remote::Json& reply);
  bool waitForConnection(double timeout_s);
  std::optional<remote::Json> waitForReply(double timeout_s);
  void _checkSockStatus() const;
  void _createWSThread(const PortSettings& s);
  void _stopWSThread();
  void _ws_loop();
  asio::awaitable<void> _process_websock();
  asio::awaitable<void> _translateRequests();
  void receive(std::string_view text);
  void publishConnection(WsStream* ws);
  void wakeSender();
  void onStopRequested();
  void noteConnectFailure(PortError e);

  std::atomic<WsStream*> _soc{nullptr};
  std::thread _ws_thread;
  std::atomic<bool> _stop_flag{false};
  LockedBuffer<uint8_t> _input_buff;
  LockedBuffer<std::string> _request_buff;
  LockedBuffer<remote::Json> _resp_buff;
  std::mutex& _input_lock = _input_buff.lock;
  std::mutex& _reponse_lock = _resp_buff.lock;

  std::unique_ptr<Loop> loop_;
  std::string device_;
  std::string host_;      // the host part as given, for connecting
  std::string host_log_;  // the same with its secret path masked, for log lines
  bool opened_ = false;   // the last open's outcome, for deciding whether Close sends "close"
  std::mutex conn_lock_;
  std::condition_variable conn_changed_;
  // Why the last open failed: the service's refusal, or what stopped the connection (set on
  // the background thread, read after it has ended).
  std::optional<PortError> refusal_;
  std::optional<PortError> connect_failure_;
  mutable std::mutex failure_lock_;
  // The connection ended before it came up (a refused handshake, say): nothing to wait for.
  std::atomic<bool> gave_up_{false};
};

bool RemoteLine::open(const PortSettings& s, bool force) {
  opened_ = false;
  {
    std::lock_guard g(failure_lock_);
    refusal_.reset();
    connect_failure_.reset();
  }
  if (!running()) {
    gave_up_ = false;
    _createWSThread(s);
  }
  try {
    const Exchange ex =
        send_ws_request(s, "open", remote::openRequest(s.device, s.baudrate, force, s.b9b));
    opened_ = ex.done;
    if (!opened_ && ex.reply) logRefusal(s, *ex.reply);
  } catch (...) {
    _stopWSThread();
    throw;
  }
  if (!opened_) _stopWSThread();
  return opened_;
}

std::optional<PortError> RemoteLine::lastRefusal() const {
  std::lock_guard g(failure_lock_);
  if (refusal_) return refusal_;
  if (connect_failure_) return connect_failure_;
  return PortError{PortErrorKind::ServiceRefused, 0, "the service gave no answer to \"open\""};
}

std::optional<PortError> RemoteLine::connectionLost() const {
  std::lock_guard g(failure_lock_);
  if (connect_failure_ && connect_failure_->kind == PortErrorKind::ServiceFlooded)
    return connect_failure_;
  return std::nullopt;
}

void RemoteLine::noteConnectFailure(PortError e) {
  std::lock_guard g(failure_lock_);
  if (!connect_failure_) connect_failure_ = std::move(e);
}

// Not a failure of the port, but the user needs the service's reason, such as a device that
// another client holds.
void RemoteLine::logRefusal(const PortSettings& s, const remote::Json& reply) {
  auto error = reply.find("error");
  const std::string why = error != reply.end() && error->is_string()
                              ? error->get<std::string>()
                              : std::string("no reason given");
  log::error(strfmt("open %s refused by the service at %s: %s", s.device.c_str(),
                    remote::hostForLog(s.host.value_or("")).c_str(),
                    log::escaped(clip(why)).c_str()));
  std::lock_guard g(failure_lock_);
  refusal_ = serviceRefusal(log::escaped(clip(why)));
}

void RemoteLine::close(const PortSettings& s) {
  if (!running()) return;
  if (opened_ && connected()) {
    if (send_ws_request(s, "close", remote::closeRequest(s.device)).done) opened_ = false;
  }
  _stopWSThread();
}

bool RemoteLine::write(const PortSettings& s, ByteSpan data) {
  return send_ws_request(s, "write", remote::writeRequest(s.device, data)).done;
}

Bytes RemoteLine::read(const PortSettings& s, size_t size) {
  auto got = qvoSyncPopFromBuff(_input_buff, size, s.timeout_s);
  if (!got) {
    log::info(strfmt("timeout read from port:%s", s.device.c_str()));
    return {};
  }
  return std::move(*got);
}

// Wakes for bytes, the deadline, a lost connection or the user's interrupt (polled, since a
// signal handler cannot notify a condition variable).
Bytes RemoteLine::readAvailable(const PortSettings&, size_t max, Duration wait) {
  const TimePoint deadline = Clock::now() + wait;
  std::unique_lock g(_input_lock);
  auto& items = _input_buff.items;
  while (items.empty() && connected() && !interrupted()) {
    const TimePoint now = Clock::now();
    if (now >= deadline) break;
    _input_buff.grown.wait_until(g, std::min(deadline, now + kInterruptPoll));
  }
  return qvoTakeFront(items, std::min(max, items.size()));
}

void RemoteLine::_checkSockStatus() const {
  if (!connected()) throw std::runtime_error("Sock closed");
}

bool RemoteLine::waitForConnection(double timeout_s) {
  std::unique_lock g(conn_lock_);
  conn_changed_.wait_for(g, seconds(timeout_s), [&] { return connected() || gave_up_.load(); });
  return connected();
}

// Like qvoSyncPopFromBuff of one reply, but a connection that is gone ends the wait at once:
// no reply can come through it any more.
std::optional<remote::Json> RemoteLine::waitForReply(double timeout_s) {
  const TimePoint deadline = Clock::now() + seconds(timeout_s);
  std::unique_lock g(_reponse_lock);
  auto& items = _resp_buff.items;
  _resp_buff.grown.wait_until(g, deadline, [&] { return !items.empty() || !connected(); });
  if (items.empty()) return std::nullopt;
  return std::move(qvoTakeFront(items, 1).front());
}

RemoteLine::Exchange RemoteLine::send_ws_request(const PortSettings& s, const std::string& action,
                                                 const std::string& request) {
  if (!waitForConnection(remote::kConnectionWait)) return {};
  try {
    qvoSyncClearBuff(_resp_buff);
    log::info(strfmt("sending request:%s", request.c_str()));
    qvoSyncPushToBuff(_request_buff, std::span<const std::string>(&request, 1));
    wakeSender();
    auto reply = waitForReply(s.resp_timeout_s);
    if (!reply) {
      log::error(
          strfmt("NO response for request:%s (Timeout:%3.2f)", request.c_str(), s.resp_timeout_s));
      return {};
    }
    remote::Json& r = *reply;
    const auto done = remote::replyDone(r);
    if (!done) throw std::runtime_error("reply without a boolean \"done\": " + clip(r.dump()));
    return {*done, std::move(r)};
  } catch (const std::exception& e) {
    log::error(strfmt("send_ws_request %s (%s, %s):%s", action.c_str(), s.device.c_str(),
                      remote::hostForLog(s.host.value_or("")).c_str(), e.what()));
    return {};
  }
}

void RemoteLine::_createWSThread(const PortSettings& s) {
  _stop_flag = false;
  device_ = s.device;
  host_ = s.host.value_or("");
  host_log_ = remote::hostForLog(host_);
  loop_ = std::make_unique<Loop>();
  _ws_thread = std::thread([this] { _ws_loop(); });
  log::info(strfmt("Started thread for (%s %s)", device_.c_str(), host_log_.c_str()));
}

void RemoteLine::_stopWSThread() {
  if (!_ws_thread.joinable()) return;
  _stop_flag = true;
  asio::post(loop_->ioc, [this] { onStopRequested(); });
  _ws_thread.join();
  _ws_thread = std::thread();
  loop_.reset();
  publishConnection(nullptr);
}

// On the loop: a connection still being made is cut at once; one that is up is closed by the
// sender, after the requests already queued, within kConnectBound.
void RemoteLine::onStopRequested() {
  Loop& l = *loop_;
  l.wake.cancel();
  if (!connected()) {
    l.conn.cut();
    return;
  }
  l.conn.arm(remote::kConnectBound);
}

void RemoteLine::_ws_loop() {
  try {
    // The loop ends with its two coroutines: the timer that the WebSocket stream leaves behind
    // after a refused handshake must not hold the thread, and so Open, for its whole bound.
    auto running = std::make_shared<int>(2);
    const auto ended = [this, running](std::exception_ptr) {
      if (--*running == 0) loop_->ioc.stop();
    };
    asio::co_spawn(loop_->ioc, _process_websock(), ended);
    asio::co_spawn(loop_->ioc, _translateRequests(), ended);
    loop_->ioc.run();
  } catch (const std::exception& e) {
    log::error(strfmt("_ws_loop (%s, %s):%s", device_.c_str(), host_log_.c_str(), e.what()));
  }
  publishConnection(nullptr);
  log::info(strfmt("loop completed (%s, %s)", device_.c_str(), host_log_.c_str()));
}

asio::awaitable<void> RemoteLine::_process_websock() {
  Loop& l = *loop_;
  std::optional<std::string> failure;
  bool was_up = false;
  try {
    log::info(strfmt("connecting to service:ws://%s", host_log_.c_str()));
    const auto address = remote::parseServiceAddress(host_);
    if (!address) throw std::runtime_error("not a service address: \"" + host_log_ + "\"");
    l.conn.arm(remote::kConnectBound);
    co_await connectService(l.conn.resolver, l.conn.ws, *address);
    l.conn.deadline.cancel();
    if (_stop_flag) throw std::runtime_error("stopped before the connection came up");
    publishConnection(&l.conn.ws);
    was_up = true;
    log::info(strfmt("connected to websocket service:%s", describe(l.conn.ws).c_str()));
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      co_await l.conn.ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec == websocket::error::message_too_big)
        throw ServiceFlood(
            strfmt("the service sent a message of more than %lu bytes, more than "
                   "the protocol needs",
                   remote::kMaxMessageBytes));
      if (ec) throw boost::system::system_error(ec);
      receive(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
  } catch (const ServiceFlood& e) {
    failure = e.what();
    noteConnectFailure({PortErrorKind::ServiceFlooded, 0, e.what()});
  } catch (const boost::system::system_error& e) {
    const bool closed = e.code() == websocket::error::closed;  // by the service or by our stop
    const bool stopped = _stop_flag && e.code() == asio::error::operation_aborted;
    if (stopped && !was_up)
      failure = "stopped before the connection came up";
    else if (!closed && !stopped)
      failure = e.what();
    if (!was_up)
      noteConnectFailure(
          {PortErrorKind::ServiceUnreachable, e.code().value(), failure.value_or(e.what())});
  } catch (const HttpRefusal& e) {
    failure = e.what();
    noteConnectFailure(
        {e.status == 403 ? PortErrorKind::ServiceForbidden : PortErrorKind::ServiceRefused, 0,
         e.what()});
  } catch (const std::exception& e) {
    failure = e.what();
    if (!was_up) noteConnectFailure({PortErrorKind::ServiceUnreachable, 0, e.what()});
  }
  l.conn.deadline.cancel();
  if (!was_up) gave_up_ = true;  // published below, with the connection's end
  publishConnection(nullptr);
  if (failure) {
    log::error(strfmt("_process_websock (%s, %s):%s", device_.c_str(), host_log_.c_str(),
                      failure->c_str()));
    l.conn.cut();  // a connection this side gave up on is closed, not left to the peer
  }
  l.wake.cancel();
}

// One validated message into the buffers; an unusable one fails the connection, and so does
// one that would take a buffer past its bound. This thread alone adds to the buffers, so a
// size tested here can only shrink before the push.
void RemoteLine::receive(std::string_view text) {
  remote::ServiceMessage m = remote::parseServiceMessage(text);
  if (m.error) throw std::runtime_error(*m.error + ": " + clip(text));
  if (m.response && qvoAsyncBuffSize(_resp_buff) >= remote::kMaxQueuedReplies)
    throw ServiceFlood(strfmt("the service sent more than %zu replies that no request took",
                              remote::kMaxQueuedReplies));
  if (qvoAsyncBuffSize(_input_buff) + m.input.size() > remote::kMaxUnreadInput)
    throw ServiceFlood(
        strfmt("the service sent more than %zu bytes of line input that were "
               "not read",
               remote::kMaxUnreadInput));
  if (m.response) qvoAsyncPushToBuff(_resp_buff, std::move(*m.response));
  if (!m.input.empty()) qvoAsyncPushToBuff(_input_buff, ByteSpan(m.input));
}

asio::awaitable<void> RemoteLine::_translateRequests() {
  Loop& l = *loop_;
  try {
    for (;;) {
      if (WsStream* ws = _soc.load()) {
        if (auto request = qvoAsyncPopFromBuff(_request_buff, 1)) {
          log::info(strfmt("SOCK.SEND(%s, %s):%s", device_.c_str(), host_log_.c_str(),
                           request->front().c_str()));
          co_await ws->async_write(asio::buffer(request->front()), use_awaitable);
          continue;  // everything queued goes out before a stop closes the connection
        }
        if (_stop_flag) {
          log::info(strfmt("SOCK.CLOSE(%s, %s)", device_.c_str(), host_log_.c_str()));
          publishConnection(nullptr);
          // The service may end the connection first, answering our close request: a close
          // that then finds the connection gone (Windows: an invalid handle) is no failure.
          boost::system::error_code ec;
          co_await ws->async_close(websocket::close_code::normal,
                                   asio::redirect_error(use_awaitable, ec));
          if (ec) {
            log::debug(strfmt("SOCK.CLOSE(%s, %s): %s", device_.c_str(), host_log_.c_str(),
                              ec.message().c_str()));
            l.conn.cut();
          }
          break;
        }
      } else if (_stop_flag) {
        break;
      }
      boost::system::error_code ignored;
      l.wake.expires_after(kSenderPause);
      co_await l.wake.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
  } catch (const std::exception& e) {
    log::error(
        strfmt("_translateRequests (%s, %s):%s", device_.c_str(), host_log_.c_str(), e.what()));
    publishConnection(nullptr);
    l.conn.cut();
  }
  l.conn.deadline.cancel();
  log::info("Translate requests stopped!");
}

void RemoteLine::publishConnection(WsStream* ws) {
  {
    std::lock_guard g(conn_lock_);
    _soc = ws;
  }
  conn_changed_.notify_all();
  // A waiter between its test and its wait sees the change.
  { std::lock_guard g(_input_lock); }
  _input_buff.grown.notify_all();
  { std::lock_guard g(_reponse_lock); }
  _resp_buff.grown.notify_all();
}

void RemoteLine::wakeSender() {
  asio::post(loop_->ioc, [l = loop_.get()] { l->wake.cancel(); });
}

// ---- The host listing ------------------------------------------------------------------------

// Connect, ask, take one message, close; every step within its bound.
asio::awaitable<void> fetchInfo(Connection& c, remote::ServiceAddress address,
                                std::optional<std::string>& reply,
                                std::optional<PortError>& failure) {
  try {
    c.arm(remote::kConnectBound);
    co_await connectService(c.resolver, c.ws, address);
    const std::string request = remote::infoRequest();
    co_await c.ws.async_write(asio::buffer(request), use_awaitable);
    c.arm(remote::kInfoReplyBound);
    beast::flat_buffer buffer;
    co_await c.ws.async_read(buffer, use_awaitable);
    reply = beast::buffers_to_string(buffer.data());
    boost::system::error_code ignored;  // the listing is in; a close that fails changes nothing
    co_await c.ws.async_close(websocket::close_code::normal,
                              asio::redirect_error(use_awaitable, ignored));
  } catch (const HttpRefusal& e) {
    failure =
        PortError{e.status == 403 ? PortErrorKind::ServiceForbidden : PortErrorKind::ServiceRefused,
                  0, e.what()};
  } catch (const std::exception& e) {
    failure = PortError{PortErrorKind::ServiceUnreachable, 0, e.what()};
  }
  c.deadline.cancel();
}

}  // namespace

std::unique_ptr<PortBackend> makeRemoteLine() {
  return std::make_unique<RemoteLine>();
}

HostListing fetchHostListing(const std::string& host) {
  HostListing out;
  const auto address = remote::parseServiceAddress(host);
  if (!address) return out;
  std::optional<std::string> reply;
  try {
    asio::io_context ioc;
    Connection conn{ioc};
    // Stopped when the exchange ends, not when the stream's last timer does.
    asio::co_spawn(ioc, fetchInfo(conn, *address, reply, out.failure),
                   [&ioc](std::exception_ptr) { ioc.stop(); });
    ioc.run();
  } catch (const std::exception&) {
    return out;
  }
  if (!reply) return out;
  out.records = remote::portRecordsFromInfoReply(*reply);
  if (out.records)
    log::info(strfmt("Port metadata for host:%s MD:%s", remote::hostForLog(host).c_str(),
                     reply->c_str()));
  return out;
}

std::optional<std::vector<PortRecord>> extractHostInfo(const std::string& host) {
  return fetchHostListing(host).records;
}

}  // namespace qvo
