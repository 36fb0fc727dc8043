/*
 * Supplies process id, thread id and local time from Windows calls; localtime_s takes the output
 * first and returns nonzero on failure.
 */
#include <windows.h>

#include "common/log_system.hpp"

namespace qvo::log {

long long processId() {
  return static_cast<long long>(::GetCurrentProcessId());
}

long long threadId() {
  return static_cast<long long>(::GetCurrentThreadId());
}

std::optional<std::tm> localTime(std::time_t secs) {
  std::tm tm{};
  if (::localtime_s(&tm, &secs) != 0) return std::nullopt;
  return tm;
}

}  // namespace qvo::log
