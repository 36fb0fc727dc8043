#pragma once
// The serial service: offers this machine's serial lines to remote ports over WebSocket.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qvo::service {

struct ServiceOptions {
  std::string listen_address = "127.0.0.1";
  uint16_t port = 8765;  // 0: any free port
  // When set, only upgrade requests for the path "/" + token are accepted.
  std::optional<std::string> token;
  // Pseudo-terminals are served too (the board simulator); they may be users' sessions.
  bool allow_pty = false;
  // Starts a client's line worker on a detached thread; throws when there is none to give
  // (tests put one here that fails). Empty: std::thread.
  std::function<void(std::function<void()>)> start_thread;
};

// Runs until SIGINT or SIGTERM. `on_listening` gets the bound port once the service accepts
// connections. Returns the process exit status.
int runService(const ServiceOptions& options, const std::function<void(uint16_t)>& on_listening);

}  // namespace qvo::service
