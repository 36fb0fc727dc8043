#include "fleet/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace qvo::fleet {
namespace {

// A journal on a full disk (/dev/full) reports its first failed write once, with the system's
// reason, and takes every later event without throwing.
TEST(JournalFullDisk, TheFirstFailedWriteIsReportedWithItsCause) {
  std::FILE* full = std::fopen("/dev/full", "w+b");
  if (!full) GTEST_SKIP() << "no /dev/full here";
  std::vector<std::pair<std::string, std::string>> reports;
  {
    Journal journal(full, "journal.jsonl", [&](const std::string& name, const std::string& cause) {
      reports.emplace_back(name, cause);
    });
    EXPECT_FALSE(journal.failed());
    for (int i = 0; i < 3; ++i) journal.append(R"({"event":"fleet_result"})");
    journal.sync();
    EXPECT_TRUE(journal.failed());
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "journal.jsonl");
  EXPECT_EQ(reports[0].second, "No space left on device");
}

}  // namespace
}  // namespace qvo::fleet
