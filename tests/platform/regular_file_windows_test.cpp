#include <gtest/gtest.h>

#include "platform/regular_file.hpp"

namespace qvo {
namespace {

// The null device never ends a read with data of its own, and is no file.
TEST(RegularFileWindows, RefusesDevices) {
  const auto read = readRegularFile("NUL", 100000);
  EXPECT_FALSE(read.data);
  EXPECT_EQ(read.cause, "not a regular file");
}

}  // namespace
}  // namespace qvo
