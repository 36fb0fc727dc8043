#include "platform/device_lock_posix.hpp"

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

// Reading is all that flock needs; a class of users (owner, group, others) may read the lock
// file when it may both read and write the device. The owner is the file's creator (or, made by
// root, the device's owner), who may open the device.
mode_t lockFileMode(const struct stat& device) {
  mode_t mode = 0600;
  if ((device.st_mode & 0060) == 0060) mode |= 0040;
  if ((device.st_mode & 0006) == 0006) mode |= 0004;
  return mode;
}

// Why the open lock file `st` would let someone who cannot open the device hold it, or empty.
std::string foreignLock(const struct stat& st, const struct stat& device) {
  // A file of the device's group was made by a member of it (only members may give a file
  // their group), who may open the device when its group may.
  const bool owner_may_open = st.st_uid == 0 || st.st_uid == ::geteuid() ||
                              st.st_uid == device.st_uid ||
                              (st.st_gid == device.st_gid && (device.st_mode & 0060) == 0060);
  if (!owner_may_open) return strfmt("belongs to uid %u", static_cast<unsigned>(st.st_uid));
  const mode_t wanted = lockFileMode(device);
  const bool group_too_wide =
      (st.st_mode & 0044 & ~wanted) != 0 || ((st.st_mode & 0040) && st.st_gid != device.st_gid);
  if (group_too_wide) return "readable by users who cannot open the device";
  return "";
}

// Gives a lock file of ours the device's group and the mode that follows from the device's.
// Another user's file is only judged, never changed, and so is a file of more than one name (a
// hard link placed here to some other file of ours).
void matchDevice(int fd, const struct stat& st, const struct stat& device) {
  if (st.st_nlink != 1 || st.st_uid != ::geteuid()) return;
  mode_t mode = lockFileMode(device);
  // Root gives the file to the device's owner too (a pseudo-terminal's user, say), who may open
  // the device and so must be able to lock it.
  const uid_t owner = ::geteuid() == 0 ? device.st_uid : static_cast<uid_t>(-1);
  if (::fchown(fd, owner, device.st_gid) != 0 && st.st_gid != device.st_gid)
    mode &= ~0070;  // not of the device's group: the group reads nothing
  ::fchmod(fd, mode);
}

// Opens the lock file at `path`, creating it when missing. The directories are shared and
// world-writable: a link placed there is not followed, a file is created only where none was
// (never truncated or written), and an existing one is opened without O_CREAT, which the
// system's protection of other users' files in sticky directories would refuse. A new file
// starts readable by its creator alone.
int openLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int created = ::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0600);
    if (created >= 0 || errno != EEXIST) return created;
    // else another taker created it just now: open theirs
  }
  return -1;
}

}  // namespace

DeviceLock::Outcome DeviceLock::tryLock(const struct stat& device) {
  unlock();
  cause_.clear();
  const std::string name =
      strfmt("qvo-tty-%u-%u.lock", major(device.st_rdev), minor(device.st_rdev));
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
    matchDevice(fd, st, device);
    ::fstat(fd, &st);
    if (const std::string foreign = foreignLock(st, device); !foreign.empty()) {
      ::close(fd);
      cause_ += (cause_.empty() ? "" : "; ") + path + ": " + foreign;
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
