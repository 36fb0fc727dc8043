/*
 * One thread runs all the networking: a loop accepts connections, and after its handshake each has
 * one coroutine that reads and one that writes. The reader logs a message and hands it to the
 * script, whose answers go into the client's queue for the writer to send. Client state has no
 * lock, as it stays on that thread; the message log and the connection counts are also read by the
 * test's thread, so a mutex guards them.
 */
#pragma once
// A WebSocket server on 127.0.0.1 whose every reply a test scripts: it stands in for the serial
// service where the real one would never misbehave the way a test needs.
// clang-format off
#include "common/asio.hpp"
// clang-format on
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvo::test {

class ScriptServer {
 public:
  // One client connection, used by the script on the server's thread.
  class Client : public std::enable_shared_from_this<Client> {
   public:
    explicit Client(boost::asio::ip::tcp::socket s)
        : ws_(std::move(s)), wake_(ws_.get_executor()) {}
    // Only queues the text and wakes the writer, so it returns before anything is sent.
    void send(std::string text) {
      out_.push_back(std::move(text));
      wake_.cancel();
    }
    // Sends `texts`, in order, once `delay` has passed.
    void sendAfter(std::chrono::milliseconds delay, std::vector<std::string> texts) {
      auto timer = std::make_shared<boost::asio::steady_timer>(ws_.get_executor(), delay);
      // The handler owns both timer and client: without the first the wait would be cancelled on
      // return, without the second the client could be gone when it fires.
      timer->async_wait([self = shared_from_this(), timer, texts](boost::system::error_code ec) {
        if (ec) return;
        for (const auto& t : texts) self->send(t);
      });
    }
    // Ends the TCP connection without a WebSocket close.
    void drop() {
      boost::system::error_code ignored;
      // The reader's pending or next read then fails, which ends `serve` and counts the connection
      // as closed.
      boost::beast::get_lowest_layer(ws_).socket().close(ignored);
    }
    int requests = 0;  // messages received on this connection

   private:
    friend class ScriptServer;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::asio::steady_timer wake_;
    std::deque<std::string> out_;
    bool ended_ = false;
  };
  using Script = std::function<void(Client&, const std::string& message)>;

  // `handshake` false: accept TCP connections but never answer the WebSocket upgrade.
  explicit ScriptServer(Script script, bool handshake = true)
      : script_(std::move(script)), handshake_(handshake) {
    namespace ip = boost::asio::ip;
    acceptor_.open(ip::tcp::v4());
    // Port 0 lets the system pick a free port, which is read back below.
    acceptor_.bind({ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, as run() returns at once when it has no work.
    boost::asio::co_spawn(ioc_, accept(), boost::asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~ScriptServer() {
    // The accept loop keeps run() busy, so without this stop the join would wait forever.
    boost::asio::post(ioc_, [this] { ioc_.stop(); });
    thread_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> received() {
    std::lock_guard g(lock_);
    return received_;
  }
  int connections() {
    std::lock_guard g(lock_);
    return connections_;
  }
  // Waits (bounded) until the server has seen `n` connections end.
  bool waitForClosedConnections(int n, std::chrono::seconds bound = std::chrono::seconds(10)) {
    std::unique_lock g(lock_);
    // closed_ counts from the server's start and is raised only by `serve`, so connections left
    // without a handshake never satisfy this wait.
    return changed_.wait_for(g, bound, [&] { return closed_ >= n; });
  }

 private:
  boost::asio::awaitable<void> accept() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      {
        std::lock_guard g(lock_);
        ++connections_;
      }
      auto c = std::make_shared<Client>(std::move(socket));
      if (handshake_)
        boost::asio::co_spawn(ioc_, serve(c), boost::asio::detached);
      else
        silent_.push_back(c);  // kept open, never answered
    }
  }
  boost::asio::awaitable<void> serve(std::shared_ptr<Client> c) {
    using boost::asio::use_awaitable;
    try {
      co_await c->ws_.async_accept(use_awaitable);
      boost::asio::co_spawn(ioc_, write(c), boost::asio::detached);
      boost::beast::flat_buffer buffer;
      for (;;) {
        co_await c->ws_.async_read(buffer, use_awaitable);
        std::string text = boost::beast::buffers_to_string(buffer.data());
        // Without this the next read would append to the old message.
        buffer.consume(buffer.size());
        // Logged before the script runs, so once a client has its answer, received() already holds
        // the message.
        record(text);
        ++c->requests;
        script_(*c, text);
      }
    } catch (const std::exception&) {
    }
    // Set before the cancel, so the woken writer sees it and leaves its loop.
    c->ended_ = true;
    c->wake_.cancel();
    std::lock_guard g(lock_);
    ++closed_;
    changed_.notify_all();
  }
  boost::asio::awaitable<void> write(std::shared_ptr<Client> c) {
    using boost::asio::use_awaitable;
    try {
      while (!c->ended_) {
        if (!c->out_.empty()) {
          // Moved to a local that lives through the write. Each write is awaited before the next
          // starts, as the stream allows just one at a time.
          std::string text = std::move(c->out_.front());
          c->out_.pop_front();
          co_await c->ws_.async_write(boost::asio::buffer(text), use_awaitable);
          continue;
        }
        boost::system::error_code ignored;
        // Never expires by itself: a cancel from send() or from the end of `serve` wakes it, and
        // redirect_error keeps that cancel from being thrown and ending the loop.
        c->wake_.expires_at(boost::asio::steady_timer::time_point::max());
        co_await c->wake_.async_wait(boost::asio::redirect_error(use_awaitable, ignored));
      }
    } catch (const std::exception&) {
    }
  }
  void record(const std::string& text) {
    std::lock_guard g(lock_);
    received_.push_back(text);
  }

  Script script_;
  bool handshake_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  uint16_t port_ = 0;
  std::vector<std::shared_ptr<Client>> silent_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  int connections_ = 0;
  int closed_ = 0;
};

}  // namespace qvo::test
