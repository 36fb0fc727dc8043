// SIGINT through a self-pipe: the handler only sets a flag and writes one byte.
#include "common/interrupt_posix.hpp"
#include "common/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace qvo {

namespace {
std::atomic<bool> g_requested{false};
int g_pipe[2] = {-1, -1};
struct sigaction g_previous {};

void onSignal(int) {
  g_requested.store(true);
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  }
}
}  // namespace

InterruptScope::InterruptScope(Waits waits) {
  g_requested.store(false);
  if (waits == Waits::RunToEnd || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    g_pipe[0] = g_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &g_previous);
}

InterruptScope::~InterruptScope() {
  ::sigaction(SIGINT, &g_previous, nullptr);
  // The interrupt belonged to this scope; waits after it (a closing exchange) run in full.
  g_requested.store(false);
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool waitForInterrupt(std::chrono::milliseconds wait) {
  if (g_requested.load()) return true;
  if (g_pipe[0] < 0) return false;
  pollfd fd{.fd = g_pipe[0], .events = POLLIN, .revents = 0};
  const auto ms = std::clamp<int64_t>(wait.count(), 0, 24LL * 3600 * 1000);
  ::poll(&fd, 1, static_cast<int>(ms));
  return g_requested.load();
}

bool interruptRequested() {
  return g_requested.load();
}

int interruptFd() {
  return g_pipe[0];
}

bool interruptScopeActive() {
  return g_pipe[0] >= 0;
}

void requestInterrupt() {
  onSignal(SIGINT);
}

}  // namespace qvo
