#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/standard_output.hpp"

namespace qvo {

// Through the C runtime's descriptor, which translates line ends as the standard output's text
// mode did before.
bool writeStandardOutput(const char* data, size_t size) {
  while (size > 0) {
    const unsigned piece = static_cast<unsigned>(std::min<size_t>(size, 1u << 20));
    const int n = ::_write(1, data, piece);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qvo
