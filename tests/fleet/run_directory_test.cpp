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
