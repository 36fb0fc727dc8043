#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_output.hpp"

namespace qvo {

bool writeStandardOutput(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // An output left non-blocking by whoever started us: wait for room as a blocking one would.
      pollfd out{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
      ::poll(&out, 1, 1000);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace qvo
