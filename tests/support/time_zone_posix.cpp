/*
 * Changes TZ in the environment, then has tzset apply it to the C library.
 */
#include <cstdlib>
#include <ctime>

#include "support/time_zone.hpp"

namespace qvo::test {

void setTimeZone(const std::optional<std::string>& tz) {
  if (tz)
    ::setenv("TZ", tz->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace qvo::test
