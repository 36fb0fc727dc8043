#pragma once
// The rates a serial line of this host can be set to. A rate outside them passes every range
// check yet fails at open ("Invalid argument"), and a board switched to it cannot be reached.
#include <cstdint>
#include <string>
#include <vector>

namespace qvo {

// Every rate this host's serial lines take, ascending; one source file per system.
const std::vector<int64_t>& hostLineRates();

// The rates of hostLineRates() from `min` to `max`, both included.
std::vector<int64_t> hostLineRatesWithin(int64_t min, int64_t max);

// "9600, 19200, 38400" for messages and documents.
std::string rateList(const std::vector<int64_t>& rates);

}  // namespace qvo
