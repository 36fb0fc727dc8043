/*
 * Answers for the terminal on standard output through isatty, the TERM variable and the TIOCGWINSZ
 * ioctl. The size is asked afresh on each call, while resizes arrive through a SIGWINCH handler
 * that sets one atomic flag for terminalResized to collect.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/terminal.hpp"

namespace qvo {

namespace {
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

std::atomic<bool> g_resized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void noteResize(int) {
  g_resized.store(true);
}

winsize windowSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return winsize{};
  return size;
}
}  // namespace

bool prepareTerminalOutput() {
  if (::isatty(STDOUT_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int terminalColumns() {
  const winsize size = windowSize();
  return size.ws_col == 0 ? kDefaultColumns : size.ws_col;
}

int terminalRows() {
  const winsize size = windowSize();
  return size.ws_row == 0 ? kDefaultRows : size.ws_row;
}

bool terminalResized() {
  static const bool watching = [] {
    struct sigaction action {};
    action.sa_handler = noteResize;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART a resize could make a blocking read or write fail with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGWINCH, &action, nullptr) == 0;
  }();
  // The exchange clears the flag as it reads it, so several signals between two calls count as one
  // resize.
  return watching && g_resized.exchange(false);
}

}  // namespace qvo
