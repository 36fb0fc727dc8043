#include "fleet/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace qvo::fleet {
namespace {

// What a retry takes from a journal: a regular file within the limit whose fleet_start names
// the job; any line it cannot use (cut, nested deep, fields of other types) is passed over.
TEST(JournalReadBack, DamagedLinesArePassedOver) {
  const auto dir = std::filesystem::temp_directory_path() / "qvo_journal_read_back";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "journal.jsonl")
      << R"({"event":"fleet_start","job":"/j/job.toml","job_dir":7})"
         "\n"
      << std::string(100000, '[') << "\n"
      << R"({"event":"fleet_result","board":"a","status":"passed"})"
         "\n"
      << R"({"event":"fleet_result","board":"b","status":false})"
         "\n"
      << R"({"event":"fleet_result","board":["c"],"status":"passed"})"
         "\n"
      << R"({"event":"fleet_result","board":"d","sta)";
  std::string error;
  const auto run = readPastRun(dir, error);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(run) << error;
  EXPECT_EQ(run->job, "/j/job.toml");
  EXPECT_EQ(run->job_dir, "");
  EXPECT_EQ(run->board_status, (std::map<std::string, std::string>{{"a", "passed"}, {"b", ""}}));
}

}  // namespace
}  // namespace qvo::fleet
