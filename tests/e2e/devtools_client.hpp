#pragma once
// A small client of Chromium's DevTools protocol, enough for a test to open a page, read its
// DOM through JavaScript and take a screenshot. Every call waits at most its bound.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/qvo_aux.hpp"

namespace qvo::e2e {

// One DevTools WebSocket: the browser's own, or a page's.
class DevToolsConnection {
 public:
  // Connects to ws://127.0.0.1:port/path; throws std::runtime_error when that fails in `wait`.
  DevToolsConnection(uint16_t port, const std::string& path, std::chrono::milliseconds wait);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Sends a command and returns its "result"; throws std::runtime_error on an error answer or
  // when no answer came within `wait`. Events arriving meanwhile are dropped.
  nlohmann::json call(const std::string& method, const nlohmann::json& params,
                      std::chrono::milliseconds wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int next_id_ = 1;
};

// The DevTools endpoint of a headless Chromium started with --remote-debugging-port=0: the port
// and browser path it wrote to <user data dir>/DevToolsActivePort, read within `wait`.
struct DevToolsEndpoint {
  uint16_t port = 0;
  std::string browser_path;
};
std::optional<DevToolsEndpoint> readDevToolsEndpoint(const std::string& user_data_dir,
                                                     std::chrono::milliseconds wait);

// A page opened at `url` in a new tab of the browser behind `endpoint`, once it has loaded.
class DevToolsPage {
 public:
  DevToolsPage(const DevToolsEndpoint& endpoint, const std::string& url);

  // The value of a JavaScript expression in the page (returned by value, so it must be JSON).
  nlohmann::json evaluate(const std::string& expression);
  // Lays the page out as a screen of `width` x `height` CSS pixels would (a phone's, say).
  void setViewport(int width, int height);
  // A PNG of the page's viewport.
  Bytes screenshot();

 private:
  void waitForLoad(const std::string& url);

  std::unique_ptr<DevToolsConnection> page_;
};

// Decodes base64 (as DevTools sends binary data); empty when the text is not base64.
Bytes decodeBase64(const std::string& text);

}  // namespace qvo::e2e
