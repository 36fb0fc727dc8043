/*
 * Narrows the host's rates to a range, keeping their order, and formats rates as text.
 */
#include "platform/line_rates.hpp"

namespace qvo {

std::vector<int64_t> hostLineRatesWithin(int64_t min, int64_t max) {
  std::vector<int64_t> rates;
  for (int64_t rate : hostLineRates())
    if (rate >= min && rate <= max) rates.push_back(rate);
  return rates;
}

std::string rateList(const std::vector<int64_t>& rates) {
  std::string out;
  // An empty `out` marks the first rate, which gets no comma.
  for (int64_t rate : rates) out += (out.empty() ? "" : ", ") + std::to_string(rate);
  return out;
}

}  // namespace qvo
