// Ctrl+C and Ctrl+Break at the console through SetConsoleCtrlHandler: the handler runs on a
// thread of its own, sets a flag and signals an event that the serial line's waits include.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/interrupt.hpp"
#include "platform/interrupt_windows.hpp"

namespace qvo {

namespace {
// The statuses a POSIX shell gives the nearest signals: the console closed as a hang-up,
// logoff and shutdown as a termination.
constexpr int kHangUpStatus = 128 + 1;
constexpr int kTerminateStatus = 128 + 15;
// The system ends the process once the handler of a close returns, and gives it 5 s at most;
// the handler waits for the scope to wind down within that.
constexpr DWORD kCloseWaitMs = 4500;

std::atomic<bool> g_requested{false};
std::atomic<int> g_end_status{0};
std::atomic<HANDLE> g_event{nullptr};
std::atomic<HANDLE> g_scope_ended{nullptr};

void markInterrupt() {
  g_requested.store(true);
  if (HANDLE event = g_event.load()) ::SetEvent(event);
}

BOOL WINAPI onConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    markInterrupt();
    return TRUE;
  }
  HANDLE ended = g_scope_ended.load();
  if (!ended) return FALSE;  // the default handler ends the process
  int none = 0;
  g_end_status.compare_exchange_strong(none,
                                       type == CTRL_CLOSE_EVENT ? kHangUpStatus : kTerminateStatus);
  markInterrupt();
  ::WaitForSingleObject(ended, kCloseWaitMs);
  return TRUE;
}
}  // namespace

InterruptScope::InterruptScope(Waits waits) {
  g_requested.store(false);
  if (waits == Waits::Wake) g_event.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  g_scope_ended.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

InterruptScope::~InterruptScope() {
  // A close's handler that waits for this gets it first; the handle stays, as that handler
  // may still hold it (one per scope, few scopes per run).
  if (HANDLE ended = g_scope_ended.exchange(nullptr)) ::SetEvent(ended);
  ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  // The interrupt belonged to this scope; waits after it (a closing exchange) run in full.
  g_requested.store(false);
  if (HANDLE event = g_event.exchange(nullptr)) ::CloseHandle(event);
}

bool waitForInterrupt(std::chrono::milliseconds wait) {
  if (interruptRequested()) return true;
  HANDLE event = g_event.load();
  if (!event) return false;
  const auto ms = std::clamp<int64_t>(wait.count(), 0, 24LL * 3600 * 1000);
  WaitForSingleObject(event, static_cast<DWORD>(ms));
  return interruptRequested();
}

bool interruptRequested() {
  return g_requested.load();
}

bool interruptScopeActive() {
  return g_event.load() != nullptr;
}

void* interruptEvent() {
  return g_event.load();
}

void requestInterrupt() {
  markInterrupt();
}

// Outside a scope a console's close ends the process at once, and the system closes its
// lines; nothing of a Windows line outlives the process. A fleet runner's children are
// ended with it by its job object (child_process_windows).
void installEndHandlers() {}

std::optional<int> endSignalExitStatus() {
  if (const int status = g_end_status.load()) return status;
  return std::nullopt;
}

// The runner's mark travels only to POSIX children; a Windows build has no results store for a
// step to record into.
bool startedByFleetRunner() {
  return false;
}

}  // namespace qvo
