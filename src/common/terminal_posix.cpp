/*
 * Asks standard output whether it is a terminal and how wide, without changing its settings.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/terminal.hpp"

namespace qvo {

namespace {
constexpr int kDefaultColumns = 80;
}

bool prepareTerminalOutput() {
  if (::isatty(STDOUT_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  // An unset TERM still counts as capable; only "dumb" is refused.
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

}  // namespace qvo
