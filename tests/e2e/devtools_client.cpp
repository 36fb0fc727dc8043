/*
 * Drives a Chromium tab over its DevTools WebSocket, turning Boost.Beast's asynchronous operations
 * into blocking calls with a time limit. A test first polls for the endpoint the browser wrote,
 * then builds a page from it, which opens a tab through a short-lived browser connection and keeps
 * a second connection to that tab. Commands go out as JSON with a fresh id, and the reply is
 * picked out of the incoming messages by that id. Failures and timeouts surface as exceptions,
 * while an endpoint that never appears is an empty optional and undecodable base64 an empty
 * buffer.
 */
#include "e2e/devtools_client.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include "common/asio.hpp"

namespace qvo::e2e {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCallWait{10000};
constexpr std::chrono::milliseconds kConnectWait{10000};

// Clamped at zero, so a deadline already passed gives no time at all instead of a negative
// duration. Parts of a millisecond are cut off: 1.9 ms left counts as 1 ms.
std::chrono::milliseconds leftUntil(SteadyClock::time_point deadline) {
  return std::max(
      std::chrono::milliseconds(0),
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()));
}

}  // namespace

struct DevToolsConnection::Impl {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};

  // Starts one asynchronous operation and runs it for at most `wait`; an operation still under
  // way then is cancelled and reported as timed out.
  template <class Start>
  void bounded(const std::string& what, std::chrono::milliseconds wait, Start start) {
    // The handler writes to these two locals by reference, so bounded must not leave before the
    // handler has run.
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    // A context that ran out of work stays stopped, and run_for would return at once without a
    // restart.
    ioc.restart();
    ioc.run_for(wait);
    if (!done) {
      // Cancelling makes the pending operation complete with an error, and the second run lets its
      // handler finish while the locals it refers to still exist.
      beast::get_lowest_layer(ws).cancel();
      ioc.restart();
      ioc.run();
      throw std::runtime_error("DevTools: " + what + " timed out");
    }
    if (result) throw std::runtime_error("DevTools: " + what + ": " + result.message());
  }
};

DevToolsConnection::DevToolsConnection(uint16_t port, const std::string& path,
                                       std::chrono::milliseconds wait)
    : impl_(std::make_unique<Impl>()) {
  const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  // Connect and handshake share one deadline: with a wait of 10000 ms and a connect that took 3000
  // ms, the handshake gets 7000 ms.
  const auto deadline = SteadyClock::now() + wait;
  impl_->bounded("connect", leftUntil(deadline), [&](auto handler) {
    beast::get_lowest_layer(impl_->ws).async_connect(endpoint, handler);
  });
  const std::string host = "127.0.0.1:" + std::to_string(port);
  impl_->bounded("handshake", leftUntil(deadline),
                 [&](auto handler) { impl_->ws.async_handshake(host, path, handler); });
}

// Closes the TCP socket without the WebSocket closing handshake, so destruction does not wait for
// the browser. The error code overload keeps a failed close from throwing out of the destructor.
DevToolsConnection::~DevToolsConnection() {
  beast::error_code ignored;
  beast::get_lowest_layer(impl_->ws).socket().close(ignored);
}

nlohmann::json DevToolsConnection::call(const std::string& method, const nlohmann::json& params,
                                        std::chrono::milliseconds wait) {
  const int id = next_id_++;
  // Must outlive the write below, because net::buffer only points into the string.
  const std::string request =
      nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump();
  const auto deadline = SteadyClock::now() + wait;
  impl_->bounded(method, leftUntil(deadline),
                 [&](auto handler) { impl_->ws.async_write(net::buffer(request), handler); });
  // Each read gets only what is left of the one deadline, so a steady flow of events cannot
  // prolong the call.
  for (;;) {
    // Fresh for each message, since async_read appends to what a buffer already holds.
    beast::flat_buffer buffer;
    impl_->bounded(method, leftUntil(deadline),
                   [&](auto handler) { impl_->ws.async_read(buffer, handler); });
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // is skipped below.
    const auto answer =
        nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    // Ids start at 1, so the default 0 for a message without an id matches no call.
    if (!answer.is_object() || answer.value("id", 0) != id) continue;  // an event
    if (answer.contains("error")) {
      throw std::runtime_error("DevTools: " + method + ": " + answer["error"].dump());
    }
    return answer.value("result", nlohmann::json::object());
  }
}

std::optional<DevToolsEndpoint> readDevToolsEndpoint(const std::string& user_data_dir,
                                                     std::chrono::milliseconds wait) {
  const auto deadline = SteadyClock::now() + wait;
  for (;;) {
    // The browser writes the file once it listens; a half-written one lacks the second line.
    std::ifstream in(user_data_dir + "/DevToolsActivePort");
    std::string port, path;
    if (std::getline(in, port) && std::getline(in, path) && !path.empty()) {
      const int number = std::atoi(port.c_str());
      // Checked before the narrowing to uint16_t, which would wrap 65536 to 0; atoi gives 0 for
      // text that is no number.
      if (number > 0 && number < 65536) {
        return DevToolsEndpoint{static_cast<uint16_t>(number), path};
      }
    }
    // Tested after the attempt, so the file is read at least once even with a zero wait.
    if (SteadyClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

DevToolsPage::DevToolsPage(const DevToolsEndpoint& endpoint, const std::string& url) {
  // Needed only to create the tab; it closes when the constructor ends, and later commands go
  // through page_.
  DevToolsConnection browser(endpoint.port, endpoint.browser_path, kConnectWait);
  const auto target = browser.call("Target.createTarget", {{"url", url}}, kCallWait);
  page_ = std::make_unique<DevToolsConnection>(
      endpoint.port, "/devtools/page/" + target.at("targetId").get<std::string>(), kConnectWait);
  waitForLoad(url);
}

// A new tab starts on about:blank and then navigates: the page is there once the tab shows `url`
// and has run its scripts.
void DevToolsPage::waitForLoad(const std::string& url) {
  const std::string loaded =
      "location.href === " + nlohmann::json(url).dump() + " && document.readyState === 'complete'";
  const auto deadline = SteadyClock::now() + kConnectWait;
  while (evaluate(loaded) != true) {
    if (SteadyClock::now() >= deadline)
      throw std::runtime_error("DevTools: " + url + " did not load");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

nlohmann::json DevToolsPage::evaluate(const std::string& expression) {
  const auto result = page_->call("Runtime.evaluate",
                                  {{"expression", expression}, {"returnByValue", true}}, kCallWait);
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("DevTools: the page's script failed: " +
                             result["exceptionDetails"].dump());
  }
  // The inner "result" describes the JavaScript value; it has no "value" for undefined, which is
  // returned as null.
  return result.at("result").value("value", nlohmann::json());
}

// A scale factor of 1 makes one CSS pixel one screenshot pixel.
void DevToolsPage::setViewport(int width, int height) {
  page_->call("Emulation.setDeviceMetricsOverride",
              {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
              kCallWait);
}

Bytes DevToolsPage::screenshot() {
  const auto result = page_->call("Page.captureScreenshot", {{"format", "png"}}, kCallWait);
  return decodeBase64(result.at("data").get<std::string>());
}

// Every four characters give three bytes, less the padding: "QQ==" decodes to 3 bytes, of which 2
// are padding, leaving the single byte "A". Empty text also gives an empty result, so the caller
// cannot tell it from malformed text.
Bytes decodeBase64(const std::string& text) {
  if (text.size() % 4 != 0) return {};
  Bytes out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace qvo::e2e
