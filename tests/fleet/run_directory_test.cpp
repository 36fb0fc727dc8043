#include "fleet/run_directory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace qvo::fleet {
namespace {

namespace fs = std::filesystem;

class RunDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("qvo_run_dir_" + std::to_string(std::random_device{}()));
    fs::create_directories(base_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  std::unique_ptr<RunDirectory> opened(const fs::path& dir) {
    auto result = RunDirectory::open(dir, false);
    if (auto* problem = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *problem;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<RunDirectory>>(result));
  }
  fs::path base_;
};

// A file made by name under the handle's path lands in the directory the run opened, though its
// name now leads to another directory (a run directory swapped for a link mid-run).
TEST_F(RunDirectoryTest, NamesUnderTheHandlePathReachTheOpenedDirectory) {
  const fs::path dir = base_ / "run";
  const auto run = opened(dir);
  ASSERT_TRUE(run);
  const fs::path through = run->handlePath();
  if (through == dir) GTEST_SKIP() << "no path through the handle on this system";
  fs::rename(dir, base_ / "moved");
  fs::create_directory(base_ / "elsewhere");
  fs::create_directory_symlink(base_ / "elsewhere", dir);
  std::ofstream(through / "b.log") << "step log\n";
  EXPECT_TRUE(fs::exists(base_ / "moved" / "b.log"));
  EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "b.log"));
}

// Two runs that both found the directory empty: the first to create the job's copy has it, the
// other's create fails with EEXIST, so it stops before it changes anything.
TEST_F(RunDirectoryTest, OnlyOneOfTwoRunsClaimsTheDirectory) {
  const fs::path dir = base_ / "run";
  const auto first = opened(dir);
  const auto second = opened(dir);
  ASSERT_TRUE(first && second);
  std::FILE* claimed = first->create("job.toml");
  ASSERT_NE(claimed, nullptr);
  std::fputs("first", claimed);
  std::fclose(claimed);
  errno = 0;
  EXPECT_EQ(second->create("job.toml"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  std::ifstream in(dir / "job.toml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first");
  // And once it holds a file, no later run takes it.
  const auto later = RunDirectory::open(dir, false);
  ASSERT_TRUE(std::holds_alternative<std::string>(later));
  EXPECT_NE(std::get<std::string>(later).find("already holds files"), std::string::npos);
}

// A file the run writes is always new: a link someone put at its name is not followed, and
// the file the link leads to stays as it was.
TEST_F(RunDirectoryTest, CreatesNothingThroughALink) {
  const fs::path dir = base_ / "run";
  const auto run = opened(dir);
  ASSERT_TRUE(run);
  const fs::path target = base_ / "precious";
  std::ofstream(target) << "keep";
  std::error_code ec;
  fs::create_symlink(target, dir / "summary.txt", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(run->create("summary.txt"), nullptr);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

}  // namespace
}  // namespace qvo::fleet
