#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <thread>

#include "common/log_system.hpp"

namespace qvo::log {
namespace {

// Python's logging reports getpid() and threading.get_ident(), which is pthread_self().
TEST(LogSystem, IdsAreTheSystemsOwn) {
  EXPECT_EQ(processId(), static_cast<long long>(::getpid()));
  EXPECT_EQ(threadId(), static_cast<long long>(::pthread_self()));
  long long other = 0;
  std::thread([&] { other = threadId(); }).join();
  EXPECT_NE(other, threadId());
}

}  // namespace
}  // namespace qvo::log
