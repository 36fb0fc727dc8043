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

// Writing a whole file: into a new file of a random name beside `path`, created exclusively
// (never a name someone placed there), then renamed into place, so that `path` holds either its
// old contents or all of the new ones and a failed write leaves it as it was. Only a regular
// file is replaced: a device, FIFO, directory or symbolic link at `path` is left alone.
struct FileWrite {
  enum class Result { Written, Exists, NotRegular, Failed };
  Result result = Result::Failed;
  std::string cause;  // Failed: the operating system's reason
};

// `replace` false: an existing `path` is kept and reported as Exists. `sync` flushes the bytes
// to the disk before the rename (for files that must survive a power cut).
FileWrite writeWholeFile(const std::string& path, ByteSpan data, bool replace, bool sync);

// For the systems' writeWholeFile: "dir/.name.3f9a0c12e4b7d6a1.tmp", a random name in the folder
// of `path`, whose folder part ends at the last of `separators`.
std::string temporaryNameBeside(const std::string& path, const char* separators);

// Opens `path` for writing bytes as they are. Unless `overwrite`, only a file that does not
// exist yet is created, in one step, so nothing is overwritten between a check and the write
// (the fleet's journal). Null on failure, with errno set (EEXIST for an existing file).
std::FILE* createFileForWriting(const std::string& path, bool overwrite);

}  // namespace qvo
