#include <cstdlib>
#include <ctime>

#include "support/time_zone.hpp"

namespace qvo::test {

// The C runtime removes a variable set to the empty text.
void setTimeZone(const std::optional<std::string>& tz) {
  ::_putenv_s("TZ", tz ? tz->c_str() : "");
  ::_tzset();
}

}  // namespace qvo::test
