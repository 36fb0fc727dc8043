// POSIX side of readRegularFile: open, fstat and read on one descriptor, so that the file
// checked is the file read.
#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/strfmt.hpp"

namespace qvo {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

RegularFileRead failure(std::string cause) {
  return {std::nullopt, std::move(cause)};
}

}  // namespace

RegularFileRead readRegularFile(const std::string& path, size_t max_size) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return failure(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");
  const auto size = static_cast<unsigned long long>(st.st_size);
  if (size > max_size)
    return failure(strfmt("%llu bytes, more than the %zu bytes allowed", size, max_size));

  // Read to the end rather than st_size bytes, and stop past the limit: the file may change.
  Bytes data;
  data.reserve(static_cast<size_t>(size));
  uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(std::strerror(errno));
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
    if (data.size() > max_size) return failure(strfmt("more than the %zu bytes allowed", max_size));
  }
  return {std::move(data), ""};
}

namespace {

using Result = FileWrite::Result;

FileWrite writeFailure(const char* what, int error) {
  return {Result::Failed, std::string(what) + ": " + std::strerror(error)};
}

// A new file of a random name, never one that was there (nor a link placed there).
int createTemporary(const std::string& path, std::string& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temporaryNameBeside(path, "/");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool writeAll(int fd, ByteSpan data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts `temp` at `path`: over a regular file when replacing, else only where nothing is.
FileWrite moveIntoPlace(const std::string& temp, const std::string& path, bool replace) {
  if (replace) {
    if (::rename(temp.c_str(), path.c_str()) == 0) return {Result::Written, ""};
    return writeFailure("rename", errno);
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return {Result::Written, ""};
  if (errno == EEXIST) return {Result::Exists, ""};
  // A file system without RENAME_NOREPLACE: a hard link also refuses an existing name.
  if (errno != EINVAL && errno != ENOSYS) return writeFailure("rename", errno);
  if (::link(temp.c_str(), path.c_str()) != 0)
    return errno == EEXIST ? FileWrite{Result::Exists, ""} : writeFailure("link", errno);
  ::unlink(temp.c_str());
  return {Result::Written, ""};
}

}  // namespace

FileWrite writeWholeFile(const std::string& path, ByteSpan data, bool replace, bool sync) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!replace) return {Result::Exists, ""};
    if (!S_ISREG(st.st_mode)) return {Result::NotRegular, ""};
  } else if (errno != ENOENT) {
    return writeFailure("stat", errno);
  }
  std::string temp;
  const int fd = createTemporary(path, temp);
  if (fd < 0) return writeFailure("create", errno);
  bool written = writeAll(fd, data);
  int error = errno;
  if (written && sync && ::fsync(fd) != 0) {
    written = false;
    error = errno;
  }
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  FileWrite result = written ? moveIntoPlace(temp, path, replace) : writeFailure("write", error);
  if (result.result != Result::Written) ::unlink(temp.c_str());  // ours, made exclusively
  return result;
}

std::FILE* createFileForWriting(const std::string& path, bool overwrite) {
  return std::fopen(path.c_str(), overwrite ? "wb" : "wbx");
}

}  // namespace qvo
