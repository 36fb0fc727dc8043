#include "fleet/station_server.hpp"

// clang-format off
#include "common/asio.hpp"
// clang-format on
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/strfmt.hpp"
#include "fleet/journal.hpp"
#include "fleet/station_assets.hpp"
#include "fleet/station_state.hpp"
#include "platform/socket_options.hpp"
#include "port/remote_protocol.hpp"

// g++ 12 at -O2 takes Asio's coroutine frames, allocated and freed by the frame's own operator
// new and delete, for a mismatched pair once it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace qvo::fleet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
using Json = nlohmann::ordered_json;

namespace {

constexpr uint32_t kRequestHeaderLimit = 8 * 1024;
// What one reader of the journal holds of it at a time.
constexpr size_t kJournalPiece = 64 * 1024;
constexpr auto kStreamRetryMs = 2000;  // how soon a page's EventSource reconnects

enum class Resource {
  Asset,
  Events,
  Summary,
  Journal,
  RedirectToBase,  // "/TOKEN" without its slash: relative links need it
  NotFound,
  Forbidden,
  NotAllowed,
  Busy,  // every place taken by a page or a request under way, and no page idle
};

struct Route {
  Route(Resource r, std::string_view file = {}) : resource(r), asset(file) {}
  Resource resource;
  std::string_view asset;  // the file, for Resource::Asset
};

std::string_view view(boost::beast::string_view text) {
  return {text.data(), text.size()};
}

std::string_view contentType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

const StationAsset* findAsset(std::string_view name) {
  for (const StationAsset& asset : stationAssets())
    if (asset.name == name) return &asset;
  return nullptr;
}

// A "Host" value ("127.0.0.1:8080", "[::1]:8080", "localhost") that names this machine's
// loopback; any other name reaching a loopback server came through a foreign page's DNS trick.
bool loopbackHostHeader(std::string_view host) {
  std::string name(host);
  if (name.starts_with('[')) {
    name = name.substr(1, name.find(']') == std::string::npos ? 0 : name.find(']') - 1);
  } else if (const auto colon = name.rfind(':'); colon != std::string::npos) {
    name.resize(colon);
  }
  if (name == "localhost") return true;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(name, ec);
  return !ec && address.is_loopback();
}

void addCommonHeaders(http::header<false>& header) {
  header.set(http::field::server, "qvo_zigbee");
  header.set(http::field::cache_control, "no-store");
  header.set("X-Content-Type-Options", "nosniff");
  header.set("X-Frame-Options", "DENY");
  // The token is in the page's address: no other site learns it from a referrer.
  header.set("Referrer-Policy", "no-referrer");
  header.set("Content-Security-Policy",
             "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action "
             "'none'; base-uri 'none'");
}

std::string eventMessage(const char* name, const Json& data) {
  return strfmt("event: %s\ndata: ", name) + jsonText(data) + "\n\n";
}

}  // namespace

// A page's event stream. Messages wait in a queue while the socket takes them; a page that
// leaves more than the backlog unread, or takes nothing for the write timeout, is dropped, so
// a stalled reader costs a bounded amount of memory. Lives on the server's thread only.
class StationStream : public std::enable_shared_from_this<StationStream> {
 public:
  StationStream(beast::tcp_stream stream, StationServer::Impl& server);
  // The response's header of its own, then the whole state, which pages opened on one state
  // share.
  void start(std::string header, std::shared_ptr<const std::string> snapshot);
  void send(std::string message);
  void close();
  // Whether a new page may take its place: it waits for nothing, or it has not taken its first
  // message (the whole state) within the snapshot timeout.
  bool idle() const;

 private:
  void writeNext();
  void watchForClose();

  beast::tcp_stream stream_;
  StationServer::Impl& server_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  const std::string* snapshot_ = nullptr;  // the first message, until it is taken
  size_t backlog_ = 0;
  std::chrono::steady_clock::time_point started_{};
  bool first_taken_ = false;
  bool writing_ = false;
  bool closed_ = false;
  char scratch_[256];
};

struct StationServer::Impl {
  explicit Impl(StationSettings s) : settings(std::move(s)) {}

  void listen();
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<std::optional<bool>> sendJournal(beast::tcp_stream& stream, bool head,
                                                   bool close);
  Route route(const http::request<http::empty_body>& request) const;
  bool foreignOrigin(const http::request<http::empty_body>& request) const;
  http::response<http::string_body> textResponse(http::status status, std::string body,
                                                 std::string_view type) const;
  void addStream(beast::tcp_stream stream);
  void removeStream(StationStream* stream, bool dropped);
  bool dropOldestIdleStream();
  Json fullState() const;
  void scheduleFlush();
  void flush();
  void scheduleKeepAlive();
  void stop();

  StationSettings settings;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  bool loopback = true;
  uint16_t port = 0;  // the one listened on
  // The run's thread applies its events to the state itself, under the lock: waking this
  // thread for each event cost more than all the rest of serving. It is woken only to send
  // the pages an update, once per update interval at most.
  mutable std::mutex state_mutex;
  StationState state;            // under state_mutex
  bool pages_open = false;       // under state_mutex
  bool flush_requested = false;  // under state_mutex; cleared as the update is taken
  uint64_t generation = 0;       // under state_mutex: events applied so far
  std::weak_ptr<const std::string> last_snapshot;  // under state_mutex, of snapshot_generation
  uint64_t snapshot_generation = 0;
  std::vector<std::shared_ptr<StationStream>> streams;
  asio::steady_timer flush_timer{io};
  asio::steady_timer keep_alive_timer{io};
  bool flush_armed = false;
  bool keep_alive_armed = false;
  std::chrono::steady_clock::time_point last_flush{};
  size_t connections = 0;
  std::set<beast::tcp_stream*> requests;  // connections between requests, closed by stop()
  std::list<beast::tcp_stream*> waiting;  // those still sending a request, the oldest first
  std::atomic<size_t> open_streams{0};
  std::atomic<size_t> dropped_streams{0};
  std::thread thread;
};

StationStream::StationStream(beast::tcp_stream stream, StationServer::Impl& server)
    : stream_(std::move(stream)), server_(server) {}

void StationStream::start(std::string header, std::shared_ptr<const std::string> snapshot) {
  started_ = std::chrono::steady_clock::now();
  backlog_ = header.size() + snapshot->size();
  snapshot_ = snapshot.get();
  queue_.push_back(std::make_shared<const std::string>(std::move(header)));
  queue_.push_back(std::move(snapshot));
  writeNext();
  watchForClose();
}

bool StationStream::idle() const {
  return queue_.empty() || (!first_taken_ && std::chrono::steady_clock::now() - started_ >=
                                                 server_.settings.snapshot_timeout);
}

// A message alone is always taken, however large (every board changed at once); only what
// piles up behind an unfinished write counts against the backlog.
void StationStream::send(std::string message) {
  if (closed_) return;
  if (!queue_.empty() && backlog_ + message.size() > server_.settings.max_stream_backlog) {
    server_.removeStream(this, true);
    return;
  }
  backlog_ += message.size();
  queue_.push_back(std::make_shared<const std::string>(std::move(message)));
  if (!writing_) writeNext();
}

void StationStream::writeNext() {
  writing_ = true;
  stream_.expires_after(server_.settings.write_timeout);
  asio::async_write(stream_, asio::buffer(*queue_.front()),
                    [self = shared_from_this()](boost::system::error_code ec, size_t) {
                      self->writing_ = false;
                      if (self->closed_) return;
                      if (ec) {
                        self->server_.removeStream(self.get(), ec == beast::error::timeout);
                        return;
                      }
                      if (self->queue_.front().get() == self->snapshot_) self->first_taken_ = true;
                      const size_t written = self->queue_.front()->size();
                      self->backlog_ -= std::min(self->backlog_, written);
                      self->queue_.pop_front();
                      if (self->queue_.empty()) {
                        self->stream_.expires_never();
                      } else {
                        self->writeNext();
                      }
                    });
}

// A page sends nothing after its request; a read that ends means it has gone.
void StationStream::watchForClose() {
  stream_.socket().async_read_some(
      asio::buffer(scratch_), [self = shared_from_this()](boost::system::error_code ec, size_t) {
        if (self->closed_) return;
        if (ec) {
          self->server_.removeStream(self.get(), false);
          return;
        }
        self->watchForClose();
      });
}

void StationStream::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

void StationServer::Impl::listen() {
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  const std::string host = settings.host == "localhost" ? "127.0.0.1" : settings.host;
  const auto results =
      resolver.resolve(host, std::to_string(settings.port), tcp::resolver::numeric_service, ec);
  if (ec || results.empty())
    throw std::runtime_error(strfmt("cannot serve the station page on %s: %s",
                                    settings.host.c_str(),
                                    ec ? ec.message().c_str() : "no address"));
  const tcp::endpoint endpoint = *results.begin();
  loopback = endpoint.address().is_loopback();
  if (!loopback && !settings.token)
    throw std::runtime_error(strfmt(
        "serving the station page on %s needs --serve-token: anyone who reaches the port would "
        "see the run",
        settings.host.c_str()));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) allowQuickRebind(acceptor);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec)
    throw std::runtime_error(strfmt("cannot serve the station page on %s port %u: %s",
                                    settings.host.c_str(), static_cast<unsigned>(settings.port),
                                    ec.message().c_str()));
}

asio::awaitable<void> StationServer::Impl::acceptLoop() {
  asio::steady_timer pause(io);
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, say: a pause, so that a lasting failure does not spin.
      pause.expires_after(std::chrono::milliseconds(200));
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    // Connections that have not sent a whole request have a budget of their own: at its end the
    // oldest of them, which has had the longest to send it, makes room.
    if (waiting.size() >= settings.max_waiting) {
      waiting.front()->socket().close(ec);
      waiting.pop_front();
    }
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

bool StationServer::Impl::foreignOrigin(const http::request<http::empty_body>& request) const {
  const auto origin = request.find(http::field::origin);
  if (origin == request.end()) return false;
  const std::string own = "http://" + std::string(request[http::field::host]);
  return origin->value() != own;
}

Route StationServer::Impl::route(const http::request<http::empty_body>& request) const {
  if (foreignOrigin(request)) return {Resource::Forbidden};
  if (!settings.token && loopback && !loopbackHostHeader(view(request[http::field::host])))
    return {Resource::Forbidden};
  std::string_view path(request.target().data(), request.target().size());
  path = path.substr(0, path.find('?'));
  if (!path.starts_with('/')) return {Resource::NotFound};
  path.remove_prefix(1);
  if (settings.token) {
    const size_t end = std::min(path.find('/'), path.size());
    if (!remote::constantTimeEquals(path.substr(0, end), *settings.token))
      return {Resource::Forbidden};
    if (end == path.size()) return {Resource::RedirectToBase};
    path.remove_prefix(end + 1);
  }
  // This server offers no WebSocket; a same-origin upgrade asks for something not here.
  if (request.find(http::field::upgrade) != request.end()) return {Resource::NotFound};
  if (request.method() != http::verb::get && request.method() != http::verb::head)
    return {Resource::NotAllowed};
  if (path == "events") return {Resource::Events};
  if (path == "summary.json") return {Resource::Summary};
  if (path == "journal.jsonl") return {Resource::Journal};
  const std::string_view name = path.empty() ? std::string_view("index.html") : path;
  if (name != "index.html" && findAsset(name)) return {Resource::Asset, name};
  if (path.empty()) return {Resource::Asset, name};
  return {Resource::NotFound};
}

http::response<http::string_body> StationServer::Impl::textResponse(http::status status,
                                                                    std::string body,
                                                                    std::string_view type) const {
  http::response<http::string_body> response(status, 11);
  addCommonHeaders(response.base());
  response.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
  response.body() = std::move(body);
  return response;
}

asio::awaitable<void> StationServer::Impl::serve(tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  beast::tcp_stream stream(std::move(socket));
  requests.insert(&stream);
  // A connection takes a place among the pages only while it is answered, once its request came
  // whole; while it sends one it is among the waiting.
  struct Release {
    Impl& server;
    beast::tcp_stream* stream;
    bool answered = false;
    void leave() {
      if (answered) --server.connections;
      answered = false;
    }
    ~Release() {
      leave();
      server.requests.erase(stream);
      server.waiting.remove(stream);
    }
  } release{*this, &stream};
  beast::flat_buffer buffer(kRequestHeaderLimit);
  for (;;) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kRequestHeaderLimit);
    stream.expires_after(settings.request_timeout);
    waiting.push_back(&stream);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    waiting.remove(&stream);
    // A request with a body (POST, PUT) gets its answer from the header: nothing here takes one.
    const bool body_refused = ec == http::error::unexpected_body && parser.is_header_done();
    if (ec && !body_refused) co_return;
    const auto& request = parser.get();
    Route route = this->route(request);
    if (body_refused && route.resource != Resource::Forbidden) route = Route(Resource::NotAllowed);
    const bool head = request.method() == http::verb::head;
    // At the cap a request is worth more than the oldest page left open and idle (a tab
    // forgotten on another screen); without one it is told to come back.
    if (connections >= settings.max_connections && !dropOldestIdleStream()) {
      route = Route(Resource::Busy);
    } else {
      ++connections;
      release.answered = true;
    }
    if (route.resource == Resource::Events && !head) {
      release.leave();  // the stream keeps a place of its own
      stream.expires_never();
      addStream(std::move(stream));
      co_return;
    }
    stream.expires_after(settings.write_timeout);
    bool close = !request.keep_alive();
    if (route.resource == Resource::Journal) {
      if (const auto sent = co_await sendJournal(stream, head, close)) {
        if (!*sent || close) break;
        release.leave();
        continue;
      }
      route = Route(Resource::NotFound);  // not written yet
    }
    http::response<http::string_body> response;
    switch (route.resource) {
      case Resource::Asset: {
        const StationAsset* asset = findAsset(route.asset);
        response =
            textResponse(http::status::ok, std::string(asset->body), contentType(asset->name));
        break;
      }
      case Resource::Events:  // a HEAD: the stream's header only
        response = textResponse(http::status::ok, "", "text/event-stream");
        break;
      case Resource::Summary:
        response = textResponse(http::status::ok, jsonText(fullState()) + "\n", "application/json");
        break;
      case Resource::RedirectToBase:
        response = textResponse(http::status::permanent_redirect, "", "text/plain; charset=utf-8");
        response.set(http::field::location, "/" + *settings.token + "/");
        break;
      case Resource::Forbidden:
        response =
            textResponse(http::status::forbidden, "Forbidden\n", "text/plain; charset=utf-8");
        close = true;
        break;
      case Resource::NotAllowed:
        response = textResponse(http::status::method_not_allowed, "Method not allowed\n",
                                "text/plain; charset=utf-8");
        response.set(http::field::allow, "GET, HEAD");
        close = true;
        break;
      case Resource::Journal:  // sent in pieces above
      case Resource::NotFound:
        response =
            textResponse(http::status::not_found, "Not found\n", "text/plain; charset=utf-8");
        break;
      case Resource::Busy:
        response = textResponse(http::status::service_unavailable, "Too many pages open\n",
                                "text/plain; charset=utf-8");
        close = true;
        break;
    }
    response.keep_alive(!close);
    response.prepare_payload();
    if (head) response.body().clear();
    co_await http::async_write(stream, response, asio::redirect_error(use_awaitable, ec));
    if (ec || close) break;
    release.leave();
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// The journal in chunks of a piece each, read as they are sent: a reader that takes it slowly
// holds one piece. nullopt when there is none yet; else whether it all went out.
asio::awaitable<std::optional<bool>> StationServer::Impl::sendJournal(beast::tcp_stream& stream,
                                                                      bool head, bool close) {
  std::optional<std::string> piece =
      settings.journal ? settings.journal(0, kJournalPiece) : std::nullopt;
  if (!piece) co_return std::nullopt;
  http::response<http::empty_body> response(http::status::ok, 11);
  addCommonHeaders(response.base());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(!close);
  response.chunked(true);
  boost::system::error_code ec;
  http::response_serializer<http::empty_body> header(response);
  co_await http::async_write_header(stream, header, asio::redirect_error(use_awaitable, ec));
  if (ec || head) co_return !ec;
  for (uint64_t sent = 0; piece && !piece->empty();) {
    stream.expires_after(settings.write_timeout);
    co_await asio::async_write(stream, http::make_chunk(asio::buffer(*piece)),
                               asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    sent += piece->size();
    piece = settings.journal(sent, kJournalPiece);
  }
  co_await asio::async_write(stream, http::make_chunk_last(),
                             asio::redirect_error(use_awaitable, ec));
  co_return !ec;
}

void StationServer::Impl::addStream(beast::tcp_stream stream) {
  std::shared_ptr<const std::string> snapshot;
  {
    const std::lock_guard lock(state_mutex);
    // Changes kept while no page was open are in the state the new page gets first.
    if (streams.empty()) state.takeUpdate(Clock::now());
    // Pages opened on one state share its one copy, however many never read it.
    snapshot = snapshot_generation == generation ? last_snapshot.lock() : nullptr;
    if (!snapshot) {
      snapshot =
          std::make_shared<const std::string>(eventMessage("snapshot", state.full(Clock::now())));
      last_snapshot = snapshot;
      snapshot_generation = generation;
    }
    pages_open = true;
  }
  ++connections;  // released in removeStream
  // The stream's length is unknown: it ends when the connection does.
  http::response<http::empty_body> response(http::status::ok, 11);
  addCommonHeaders(response.base());
  response.set(http::field::content_type, "text/event-stream");
  response.keep_alive(false);
  std::ostringstream header;
  header << response.base() << strfmt("retry: %d\n", kStreamRetryMs);
  auto page = std::make_shared<StationStream>(std::move(stream), *this);
  streams.push_back(page);
  open_streams = streams.size();
  page->start(header.str(), std::move(snapshot));
  scheduleKeepAlive();
}

void StationServer::Impl::removeStream(StationStream* stream, bool dropped) {
  const auto found = std::find_if(streams.begin(), streams.end(),
                                  [&](const auto& s) { return s.get() == stream; });
  if (found == streams.end()) return;
  const auto keep = *found;  // lives on while its handlers finish
  streams.erase(found);
  keep->close();
  --connections;
  open_streams = streams.size();
  if (dropped) ++dropped_streams;
  if (streams.empty()) {
    const std::lock_guard lock(state_mutex);
    pages_open = false;
  }
}

bool StationServer::Impl::dropOldestIdleStream() {
  const auto idle =
      std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s->idle(); });
  if (idle == streams.end()) return false;
  removeStream(idle->get(), true);
  return true;
}

Json StationServer::Impl::fullState() const {
  const std::lock_guard lock(state_mutex);
  return state.full(Clock::now());
}

// Changes within one update interval go to the pages together: each page gets at most one
// update per interval, whatever the boards' children report.
void StationServer::Impl::scheduleFlush() {
  if (flush_armed) return;
  flush_armed = true;
  flush_timer.expires_at(std::max(Clock::now(), last_flush + settings.update_interval));
  flush_timer.async_wait([this](boost::system::error_code ec) {
    flush_armed = false;
    if (!ec) flush();
  });
}

void StationServer::Impl::flush() {
  last_flush = Clock::now();
  std::optional<Json> update;
  {
    // Cleared with the update taken: a change applied after it asks for the next flush.
    const std::lock_guard lock(state_mutex);
    flush_requested = false;
    update = state.takeUpdate(last_flush);
  }
  if (!update) return;
  const std::string message = eventMessage("update", *update);
  for (const auto& page : std::vector(streams)) page->send(message);
}

void StationServer::Impl::scheduleKeepAlive() {
  if (keep_alive_armed || streams.empty()) return;
  keep_alive_armed = true;
  keep_alive_timer.expires_after(settings.keep_alive);
  keep_alive_timer.async_wait([this](boost::system::error_code ec) {
    keep_alive_armed = false;
    if (ec) return;
    for (const auto& page : std::vector(streams)) page->send(": keep-alive\n\n");
    scheduleKeepAlive();
  });
}

// Closes everything, so that every operation under way ends and the thread's run returns.
void StationServer::Impl::stop() {
  boost::system::error_code ignored;
  acceptor.close(ignored);
  flush_timer.cancel();
  keep_alive_timer.cancel();
  for (beast::tcp_stream* stream : requests) stream->socket().close(ignored);
  for (const auto& page : std::vector(streams)) page->close();
  streams.clear();
  open_streams = 0;
}

std::variant<StationSettings, std::string> parseServeAddress(const std::string& text) {
  StationSettings settings;
  std::string port = text;
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    settings.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (settings.host.size() >= 2 && settings.host.front() == '[' && settings.host.back() == ']')
      settings.host = settings.host.substr(1, settings.host.size() - 2);
    if (settings.host.empty()) return "--serve " + text + ": no host before the colon";
  }
  const bool digits =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoul(port) > 65535)
    return "--serve " + text + ": the port must be a number from 0 to 65535 ([HOST:]PORT)";
  settings.port = static_cast<uint16_t>(std::stoul(port));
  return settings;
}

bool validServeToken(const std::string& token) {
  if (token.empty()) return false;
  return std::all_of(token.begin(), token.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

StationServer::StationServer(StationSettings settings)
    : impl_(std::make_unique<Impl>(std::move(settings))) {
  impl_->listen();
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

StationServer::~StationServer() {
  asio::post(impl_->io, [this] { impl_->stop(); });
  impl_->thread.join();
}

uint16_t StationServer::port() const {
  return impl_->port;
}

std::string StationServer::shownUrl() const {
  const std::string& name = impl_->settings.host;
  const std::string host = name.find(':') != std::string::npos ? "[" + name + "]" : name;
  return strfmt("http://%s:%u/%s", host.c_str(), static_cast<unsigned>(port()),
                impl_->settings.token ? "<token>/" : "");
}

void StationServer::publish(const Json& event) {
  Impl& impl = *impl_;
  {
    const std::lock_guard lock(impl.state_mutex);
    impl.state.apply(event, Clock::now());
    ++impl.generation;
    if (!impl.pages_open || impl.flush_requested || !impl.state.changed()) return;
    impl.flush_requested = true;
  }
  asio::post(impl.io, [&impl] { impl.scheduleFlush(); });
}

size_t StationServer::openStreams() const {
  return impl_->open_streams;
}

size_t StationServer::droppedStreams() const {
  return impl_->dropped_streams;
}

}  // namespace qvo::fleet
