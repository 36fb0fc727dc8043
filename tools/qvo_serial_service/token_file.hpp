#pragma once
// The service's secret, read from the first line of a file (--token-file).
#include <cstddef>
#include <optional>
#include <string>

namespace qvo::service {

// A token is a line of text: anything but a small regular file (a device such as /dev/zero, a
// FIFO, a directory) is refused before it is read.
inline constexpr size_t kMaxTokenFile = 64 * 1024;

// The token, or the cause why there is none.
struct TokenRead {
  std::optional<std::string> token;
  std::string cause;
};

// The first line of `path` without trailing blanks and carriage return.
TokenRead readTokenFile(const std::string& path);

}  // namespace qvo::service
