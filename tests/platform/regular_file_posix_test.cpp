#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/regular_file.hpp"

namespace qvo {
namespace {

// Neither may block: the FIFO has no writer, the device never ends.
TEST(RegularFilePosix, RefusesFifosAndDevices) {
  const auto fifo = std::filesystem::temp_directory_path() /
                    ("qvo_regular_file_fifo_" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    const auto read = readRegularFile(path, 100000);
    EXPECT_FALSE(read.data) << path;
    EXPECT_EQ(read.cause, "not a regular file") << path;
  }
  std::filesystem::remove(fifo);
}

}  // namespace
}  // namespace qvo
