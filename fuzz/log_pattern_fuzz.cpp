// libFuzzer target: the log pattern parser on arbitrary patterns (the -dbgf text) and messages.
// The input is the pattern, then a NUL byte and the message. A pattern renders a record exactly
// when it is valid, whatever the level and message; any text written as a literal (each '%'
// doubled) before "%(message)s" renders as itself followed by the message.
#include <algorithm>
#include <string>

#include "common/log.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace qvo;

std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz::asText({data, size});
  const size_t nul = input.find('\0');
  const std::string pattern = input.substr(0, nul);
  std::string message = nul == std::string::npos ? "" : input.substr(nul + 1);
  // Records carry texts, and a C string ends at its first NUL.
  std::replace(message.begin(), message.end(), '\0', ' ');

  const bool valid = log::validPattern(pattern);
  for (int level : {int{log::DEBUG}, int{log::CRITICAL}, 25}) {
    const auto text = log::formatRecord(pattern, {level, message, 1700000000.125});
    FUZZ_CHECK(text.has_value() == valid);
  }
  const auto echoed =
      log::formatRecord(literal(pattern) + "%(message)s", {log::ERROR, message, 1700000000.0});
  FUZZ_CHECK(echoed && *echoed == pattern + message);
  return 0;
}
