// Ctrl+C and Ctrl+Break at the console through SetConsoleCtrlHandler: the handler runs on a
// thread of its own, sets a flag and signals an event that the serial line's waits include.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "common/interrupt.hpp"
#include "common/interrupt_windows.hpp"

namespace qvo {

namespace {
std::atomic<bool> g_requested{false};
std::atomic<HANDLE> g_event{nullptr};

void markInterrupt() {
  g_requested.store(true);
  if (HANDLE event = g_event.load()) ::SetEvent(event);
}

BOOL WINAPI onConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // close, logoff: end
  markInterrupt();
  return TRUE;
}
}  // namespace

InterruptScope::InterruptScope(Waits waits) {
  g_requested.store(false);
  if (waits == Waits::Wake) g_event.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

InterruptScope::~InterruptScope() {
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

}  // namespace qvo
