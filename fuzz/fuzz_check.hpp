#pragma once
// Shared by the libFuzzer targets. A broken rule aborts, so libFuzzer keeps the input as a crash
// like any sanitizer report; the message names the rule for whoever replays it.
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <span>
#include <string>

#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

namespace qvo::fuzz {

// A sink for log records and console text that the targets do not look at: a stream without a
// buffer drops whatever is written to it.
inline std::ostream& discard() {
  static std::ostream sink(nullptr);
  return sink;
}

inline std::string asText(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace qvo::fuzz
