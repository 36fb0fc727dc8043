#pragma once
// Ownership of a character device by its number. A lock on the device's node binds only that
// inode: another node of the same device (mknod, a container's --device node) takes a lock of
// its own. So the owner also locks a file named after the device's major and minor number in
// the system's lock directory, which every node of the device leads to. The lock file may be
// read (and so locked) only by those who may open the device itself: a user who cannot use the
// line cannot hold it either.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace qvo {

class DeviceLock {
 public:
  DeviceLock() = default;
  ~DeviceLock() { unlock(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  enum class Outcome { Taken, Held, NoLockFile };
  // Takes the lock of the character device `device` (its fstat) without waiting. Held: another
  // open lock file (in this process or another) has it. NoLockFile: no lock directory holds a
  // file that only the device's users can lock (one placed there by another user is not used);
  // `cause()` says why.
  Outcome tryLock(const struct stat& device);
  // Lets go; the file stays, so that every taker locks the same inode.
  void unlock();

  const std::string& path() const { return path_; }
  const std::string& cause() const { return cause_; }

  // The lock directories in the order tried: the system's run-time one, then /tmp.
  static const char* const kDirectories[2];

 private:
  int fd_ = -1;
  std::string path_;
  std::string cause_;
};

}  // namespace qvo
