// POSIX side of readRegularFile: open, fstat and read on one descriptor, so that the file
// checked is the file read.
#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::FILE* createFileForWriting(const std::string& path, bool overwrite) {
  return std::fopen(path.c_str(), overwrite ? "wb" : "wbx");
}

}  // namespace qvo
