#include "platform/device_lock_posix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qvo {
namespace {

namespace fs = std::filesystem;
using Outcome = DeviceLock::Outcome;

// A device number no real device has, a different one per test process.
dev_t unusedDevice(unsigned offset = 0) {
  return makedev(4000, (static_cast<unsigned>(::getpid()) * 2 + offset) & 0xFFFFF);
}

// What fstat gives for a terminal of `mode`, owned by root and the group `gid`.
struct stat deviceStat(dev_t rdev, mode_t mode = 0660, gid_t gid = 20) {
  struct stat st {};
  st.st_rdev = rdev;
  st.st_mode = S_IFCHR | mode;
  st.st_gid = gid;
  return st;
}

std::string lockName(dev_t device) {
  return "qvo-tty-" + std::to_string(major(device)) + "-" + std::to_string(minor(device)) + ".lock";
}

void removeLockFiles(dev_t device) {
  std::error_code ignored;
  for (const char* dir : DeviceLock::kDirectories)
    fs::remove(fs::path(dir) / lockName(device), ignored);
}

// One holder per device number, in this process as in another; other devices are free.
TEST(DeviceLock, OneHolderPerDeviceNumber) {
  const dev_t device = unusedDevice();
  removeLockFiles(device);
  DeviceLock first, second, other;
  ASSERT_EQ(first.tryLock(deviceStat(device)), Outcome::Taken) << first.cause();
  EXPECT_EQ(fs::path(first.path()).filename(), lockName(device));
  EXPECT_EQ(second.tryLock(deviceStat(device)), Outcome::Held);
  EXPECT_EQ(other.tryLock(deviceStat(unusedDevice(1))), Outcome::Taken);
  first.unlock();
  EXPECT_EQ(second.tryLock(deviceStat(device)), Outcome::Taken);
  second.unlock();
  other.unlock();
  removeLockFiles(device);
  removeLockFiles(unusedDevice(1));
}

// The lock directories are shared with every user: what someone placed at the lock file's name
// is not followed, written, truncated or waited on; the next directory serves instead.
TEST(DeviceLock, WhatOthersPlacedAtTheNameIsLeftAlone) {
  const fs::path first_dir = DeviceLock::kDirectories[0];
  if (::access(first_dir.c_str(), W_OK) != 0) GTEST_SKIP() << first_dir << " is not writable";
  const dev_t device = unusedDevice();
  const fs::path planted = first_dir / lockName(device);
  const fs::path target =
      fs::temp_directory_path() / ("qvo_lock_target_" + std::to_string(::getpid()));
  const struct {
    const char* what;
    std::function<int()> plant;
  } cases[] = {
      {"a symbolic link to another file",
       [&] { return ::symlink(target.c_str(), planted.c_str()); }},
      {"a dangling symbolic link",
       [&] { return ::symlink((target.string() + ".none").c_str(), planted.c_str()); }},
      {"a FIFO", [&] { return ::mkfifo(planted.c_str(), 0666); }},
      {"a directory", [&] { return ::mkdir(planted.c_str(), 0755); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeLockFiles(device);
    std::ofstream(target) << "keep";
    ASSERT_EQ(c.plant(), 0);
    DeviceLock lock;
    EXPECT_EQ(lock.tryLock(deviceStat(device)), Outcome::Taken) << lock.cause();
    EXPECT_EQ(fs::path(lock.path()).parent_path(), fs::path(DeviceLock::kDirectories[1]));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_FALSE(fs::exists(target.string() + ".none"));
    lock.unlock();
    fs::remove(planted);
  }
  removeLockFiles(device);
  fs::remove(target);
}

// Only those who may open the device may read its lock file, and so hold it: the file takes
// the device's group and, whatever the umask, a mode that follows the device's. A file left
// readable by everyone (as earlier versions made it) is narrowed by its owner.
TEST(DeviceLock, OnlyTheDevicesUsersMayReadTheLockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file the device's group needs root";
  const struct {
    mode_t device;
    mode_t lock;
  } cases[] = {{0660, 0640}, {0600, 0600}, {0666, 0644}, {0620, 0600}};
  const dev_t device = unusedDevice();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    for (const mode_t left : {mode_t{0}, mode_t{0644}}) {
      removeLockFiles(device);
      if (left) {
        const fs::path earlier = fs::path(DeviceLock::kDirectories[0]) / lockName(device);
        std::ofstream(earlier).put('\n');
        ASSERT_EQ(::chmod(earlier.c_str(), left), 0);
      }
      const mode_t old_umask = ::umask(0);
      DeviceLock lock;
      ASSERT_EQ(lock.tryLock(deviceStat(device, c.device, 20)), Outcome::Taken) << lock.cause();
      ::umask(old_umask);
      struct stat st {};
      ASSERT_EQ(::stat(lock.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.lock) << "left " << left;
      EXPECT_EQ(st.st_gid, 20u);
    }
  }
  removeLockFiles(device);
}

// A lock file that another user placed (in the shared directories anyone may create it in),
// holding flock on it, cannot keep root from the line: it is not taken for ours. Placed in
// both directories, the run goes on without a device lock, and the cause names the owner.
TEST(DeviceLock, AFilePlacedByAUserWhoCannotOpenTheDeviceIsNotOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "placing another user's file needs root";
  const uid_t nobody = 65534;
  const dev_t device = unusedDevice();
  const auto plant = [&](const char* dir, gid_t gid, mode_t mode) {
    const fs::path path = fs::path(dir) / lockName(device);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::fchown(fd, nobody, gid), 0);
    EXPECT_EQ(::fchmod(fd, mode), 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // held as its owner would hold it
    return fd;
  };
  const struct {
    const char* what;
    std::vector<const char*> planted;
    gid_t gid;
    mode_t mode;
    Outcome outcome;
    std::string cause;
  } cases[] = {
      {"in the first directory", {DeviceLock::kDirectories[0]}, nobody, 0644, Outcome::Taken, ""},
      {"in both",
       {DeviceLock::kDirectories[0], DeviceLock::kDirectories[1]},
       nobody,
       0644,
       Outcome::NoLockFile,
       "belongs to uid 65534"},
      {"of the device's group, readable by all",
       {DeviceLock::kDirectories[0], DeviceLock::kDirectories[1]},
       20,
       0644,
       Outcome::NoLockFile,
       "readable by users who cannot open the device"},
      // A member of the device's group may open the line, and so hold it.
      {"by a member of the device's group",
       {DeviceLock::kDirectories[0]},
       20,
       0640,
       Outcome::Held,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeLockFiles(device);
    std::vector<int> held;
    for (const char* dir : c.planted) held.push_back(plant(dir, c.gid, c.mode));
    DeviceLock lock;
    EXPECT_EQ(lock.tryLock(deviceStat(device, 0660, 20)), c.outcome) << lock.cause();
    if (c.outcome == Outcome::Taken) {
      EXPECT_EQ(fs::path(lock.path()).parent_path(), fs::path(DeviceLock::kDirectories[1]));
    }
    EXPECT_NE(lock.cause().find(c.cause), std::string::npos) << lock.cause();
    struct stat st {};
    ASSERT_EQ(::stat((fs::path(c.planted.front()) / lockName(device)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << "another user's file is left as it is";
    lock.unlock();
    for (const int fd : held) ::close(fd);
  }
  removeLockFiles(device);
}

}  // namespace
}  // namespace qvo
