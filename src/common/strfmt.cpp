/*
 * Formats in two passes, measuring first and then writing.
 */
#include "common/strfmt.hpp"

#include <cstdarg>
#include <cstdio>

namespace qvo {

std::string strfmt(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // Measuring consumes the copy, leaving args for the second pass.
  const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    // One extra byte for the terminator, trimmed afterwards.
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  return out;
}

}  // namespace qvo
