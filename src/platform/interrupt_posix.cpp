// SIGINT, SIGTERM, SIGHUP and SIGPIPE through a self-pipe: inside a scope the handler only sets
// flags and writes one byte; outside one it clears the exclusive flags this process set and
// lets the signal end the process.
#include "platform/interrupt_posix.hpp"
#include "platform/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif

namespace qvo {

namespace {

constexpr std::array<int, 4> kEndSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<bool> g_requested{false};
// The first end other than SIGINT that a scope caught: it decides the exit status.
std::atomic<int> g_end_signal{0};
int g_pipe[2] = {-1, -1};
std::array<struct sigaction, kEndSignals.size()> g_previous{};

// Each descriptor plus one, so that zero is a free slot. Few lines are open at once (a probe
// per port at most); a full table only loses the release.
std::array<std::atomic<int>, 64> g_exclusive_lines{};

void releaseExclusiveLines() {
  for (auto& slot : g_exclusive_lines)
    if (const int entry = slot.load(); entry > 0) ::ioctl(entry - 1, TIOCNXCL);
}

void onScopeSignal(int number) {
  if (number != SIGINT) {
    int none = 0;
    g_end_signal.compare_exchange_strong(none, number);
  }
  g_requested.store(true);
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
  }
}

// Outside any scope. A SIGPIPE after an end was already caught (output to a closed pipe while
// the run winds down) only fails that write.
void onEndSignal(int number) {
  if (number == SIGPIPE && g_end_signal.load() != 0) return;
  releaseExclusiveLines();
  ::signal(number, SIG_DFL);
  ::raise(number);  // delivered as this handler returns
}

// An end that whoever started us chose to ignore stays ignored (nohup, SIGPIPE set aside).
void setHandler(int number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction current {};
  ::sigaction(number, nullptr, &current);
  if (previous) *previous = current;
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
}

bool g_fleet_child = false;

// A child of the fleet runner ends (as on a hang-up) when the runner dies, however it dies.
void watchRunner() {
  const char* text = std::getenv(kRunnerPidVariable);
  if (!text) return;
  g_fleet_child = true;
  const std::string pid = text;
  ::unsetenv(kRunnerPidVariable);
#ifdef PR_SET_PDEATHSIG
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  // The runner may have died before the line above.
  if (std::to_string(::getppid()) != pid) ::raise(SIGHUP);
#endif
}

}  // namespace

bool startedByFleetRunner() {
  return g_fleet_child;
}

InterruptScope::InterruptScope(Waits waits) {
  g_requested.store(false);
  if (waits == Waits::RunToEnd || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    g_pipe[0] = g_pipe[1] = -1;
  for (size_t i = 0; i < kEndSignals.size(); ++i)
    setHandler(kEndSignals[i], onScopeSignal, &g_previous[i]);
}

InterruptScope::~InterruptScope() {
  for (size_t i = 0; i < kEndSignals.size(); ++i)
    ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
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
  onScopeSignal(SIGINT);
}

void installEndHandlers() {
  for (int number : kEndSignals) setHandler(number, onEndSignal, nullptr);
  watchRunner();
}

std::optional<int> endSignalExitStatus() {
  if (const int number = g_end_signal.load()) return 128 + number;
  return std::nullopt;
}

void holdExclusiveLine(int fd) {
  for (auto& slot : g_exclusive_lines) {
    int empty = 0;
    if (slot.compare_exchange_strong(empty, fd + 1)) return;
  }
}

void dropExclusiveLine(int fd) {
  for (auto& slot : g_exclusive_lines) {
    int held = fd + 1;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

}  // namespace qvo
