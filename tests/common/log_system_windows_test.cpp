/*
 * Checks process and thread ids against the Win32 calls; the main thread still runs, so the
 * other's id must differ.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "common/log_system.hpp"

namespace qvo::log {
namespace {

TEST(LogSystem, IdsAreTheSystemsOwn) {
  EXPECT_EQ(processId(), static_cast<long long>(::GetCurrentProcessId()));
  EXPECT_EQ(threadId(), static_cast<long long>(::GetCurrentThreadId()));
  long long other = 0;
  std::thread([&] { other = threadId(); }).join();
  EXPECT_NE(other, threadId());
}

}  // namespace
}  // namespace qvo::log
