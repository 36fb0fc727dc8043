// POSIX side of the line rates: termios sets a speed only through its B constants (Asio's
// baud_rate option uses cfsetspeed), so the rates are those this system's headers define.
#include <termios.h>

#include "platform/line_rates.hpp"

namespace qvo {

namespace {

// B0 hangs the line up; it is no rate.
// clang-format off
const std::vector<int64_t> kTermiosRates = {
    50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400,
#ifdef B57600
    57600,
#endif
#ifdef B115200
    115200,
#endif
#ifdef B230400
    230400,
#endif
#ifdef B460800
    460800,
#endif
#ifdef B500000
    500000,
#endif
#ifdef B576000
    576000,
#endif
#ifdef B921600
    921600,
#endif
#ifdef B1000000
    1000000,
#endif
#ifdef B1152000
    1152000,
#endif
#ifdef B1500000
    1500000,
#endif
#ifdef B2000000
    2000000,
#endif
#ifdef B2500000
    2500000,
#endif
#ifdef B3000000
    3000000,
#endif
#ifdef B3500000
    3500000,
#endif
#ifdef B4000000
    4000000,
#endif
};
// clang-format on

}  // namespace

const std::vector<int64_t>& hostLineRates() {
  return kTermiosRates;
}

}  // namespace qvo
