/*
 * Supplies process id, thread id and local time from POSIX calls; a null result from localtime_r
 * becomes an empty optional.
 */
#include <pthread.h>
#include <unistd.h>

#include "common/log_system.hpp"

namespace qvo::log {

long long processId() {
  return static_cast<long long>(::getpid());
}

long long threadId() {
  return static_cast<long long>(::pthread_self());
}

std::optional<std::tm> localTime(std::time_t secs) {
  std::tm tm{};
  if (!::localtime_r(&secs, &tm)) return std::nullopt;
  return tm;
}

}  // namespace qvo::log
