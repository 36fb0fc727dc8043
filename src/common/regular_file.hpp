#pragma once
// Reading a whole file that must be a regular file of bounded size, as firmware images are.
#include <cstddef>
#include <optional>
#include <string>

#include "common/qvo_aux.hpp"

namespace qvo {

// The bytes of the file, or nullopt and a short cause ("not a regular file", the size and the
// limit, or the operating system's reason).
struct RegularFileRead {
  std::optional<Bytes> data;
  std::string cause;
};

// Opens `path` without blocking (a FIFO or a terminal would otherwise block the open or the
// read), accepts only a regular file of at most `max_size` bytes, checked before reading, and
// reads it whole.
RegularFileRead readRegularFile(const std::string& path, size_t max_size);

}  // namespace qvo
