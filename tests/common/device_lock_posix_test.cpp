#include "common/device_lock_posix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace qvo {
namespace {

namespace fs = std::filesystem;
using Outcome = DeviceLock::Outcome;

// A device number no real device has, a different one per test process.
dev_t unusedDevice(unsigned offset = 0) {
  return makedev(4000, (static_cast<unsigned>(::getpid()) * 2 + offset) & 0xFFFFF);
}

std::string lockName(dev_t device) {
  return "qvo-tty-" + std::to_string(major(device)) + "-" + std::to_string(minor(device)) + ".lock";
}

void removeLockFiles(dev_t device) {
  std::error_code ignored;
  for (const char* dir : DeviceLock::kDirectories)
    fs::remove(fs::path(dir) / lockName(device), ignored);
}

// One holder per device number, in this process as in another; other devices are free. The
// file is readable by everyone whatever the umask, so that any user's run can lock it.
TEST(DeviceLock, OneHolderPerDeviceNumber) {
  const dev_t device = unusedDevice();
  removeLockFiles(device);
  const mode_t old_umask = ::umask(077);
  DeviceLock first, second, other;
  ASSERT_EQ(first.tryLock(device), Outcome::Taken) << first.cause();
  ::umask(old_umask);
  EXPECT_EQ(fs::path(first.path()).filename(), lockName(device));
  struct stat st {};
  ASSERT_EQ(::stat(first.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(second.tryLock(device), Outcome::Held);
  EXPECT_EQ(other.tryLock(unusedDevice(1)), Outcome::Taken);
  first.unlock();
  EXPECT_EQ(second.tryLock(device), Outcome::Taken);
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
    EXPECT_EQ(lock.tryLock(device), Outcome::Taken) << lock.cause();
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

}  // namespace
}  // namespace qvo
