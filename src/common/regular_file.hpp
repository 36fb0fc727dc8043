#pragma once
// Reading a whole file that must be a regular file of bounded size, as firmware images are.
#include <cstddef>
#include <cstdio>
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

// Opens `path` for writing bytes as they are. Unless `overwrite`, only a file that does not
// exist yet is created, in one step, so nothing is overwritten between a check and the write.
// Null on failure, with errno set (EEXIST for an existing file).
std::FILE* createFileForWriting(const std::string& path, bool overwrite);

}  // namespace qvo
