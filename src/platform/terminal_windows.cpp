#include <windows.h>

#include "platform/terminal.hpp"

namespace qvo {

namespace {
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

// The console window's visible columns and rows; zeros when there is no console.
COORD windowSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return COORD{};
  return COORD{static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
               static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}
}  // namespace

bool prepareTerminalOutput() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || out == nullptr || !::GetConsoleMode(out, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminalColumns() {
  const COORD size = windowSize();
  return size.X > 0 ? size.X : kDefaultColumns;
}

int terminalRows() {
  const COORD size = windowSize();
  return size.Y > 0 ? size.Y : kDefaultRows;
}

// The console sends no signal for a resize to a program that does not read its input: the
// window's size is compared with the last one seen.
bool terminalResized() {
  static COORD last = windowSize();
  const COORD now = windowSize();
  const bool changed = now.X != last.X || now.Y != last.Y;
  last = now;
  return changed;
}

}  // namespace qvo
