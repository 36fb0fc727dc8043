// Windows side of the line rates. SetCommState passes any number to the driver, which takes
// what its chip can divide down to; the tool offers the rates a Linux host sets, so that one
// command line means the same on both systems and a board set from one is reachable from the
// other.
#include "platform/line_rates.hpp"

namespace qvo {

const std::vector<int64_t>& hostLineRates() {
  static const std::vector<int64_t> rates = {
      50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
      2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
      576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
  return rates;
}

}  // namespace qvo
