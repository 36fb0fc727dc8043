#include "common/device_lock_posix.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/strfmt.hpp"

namespace qvo {

const char* const DeviceLock::kDirectories[2] = {"/run/lock", "/tmp"};

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the lock file at `path`, creating it when missing. The directories are shared and
// world-writable: a link placed there is not followed, a file is created only where none was
// (never truncated or written), and an existing one is opened without O_CREAT, which the
// system's protection of other users' files in sticky directories would refuse. Reading is
// all that flock needs, so everyone may read it.
int openLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int created = ::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0644);
    if (created >= 0) {
      ::fchmod(created, 0644);  // whatever the umask, other users must be able to lock it too
      return created;
    }
    if (errno != EEXIST) return -1;  // else another taker created it just now: open theirs
  }
  return -1;
}

}  // namespace

DeviceLock::Outcome DeviceLock::tryLock(dev_t rdev) {
  unlock();
  cause_.clear();
  const std::string name = strfmt("qvo-tty-%u-%u.lock", major(rdev), minor(rdev));
  for (const char* dir : kDirectories) {
    const std::string path = std::string(dir) + "/" + name;
    const int fd = openLockFile(path);
    if (fd < 0) {
      cause_ += (cause_.empty() ? "" : "; ") + path + ": " + std::strerror(errno);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      cause_ += (cause_.empty() ? "" : "; ") + path + ": not a regular file";
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return Outcome::Held;
      cause_ += (cause_.empty() ? "" : "; ") + path + ": " + std::strerror(error);
      continue;
    }
    fd_ = fd;
    path_ = path;
    return Outcome::Taken;
  }
  return Outcome::NoLockFile;
}

void DeviceLock::unlock() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace qvo
