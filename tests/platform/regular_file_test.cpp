/*
 * Exercises whole-file reads under a size limit and whole-file writes with and without
 * replacement, on real files in a scratch directory. The fixture creates that directory before
 * each test and deletes it with its contents afterwards. Input files and read-back checks go
 * through standard streams, so the functions under test are not used to verify themselves.
 */
#include "platform/regular_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qvo {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the name, so TearDown has to empty it: the write test counts the entries.
    dir = fs::temp_directory_path() / ("qvo_regular_file_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string written(const std::string& name, size_t size) {
    const fs::path p = dir / name;
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // its path is returned. An existing file of that name is truncated first.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p.string();
  }

  fs::path dir;
};

TEST_F(RegularFileTest, ReadsARegularFileUpToTheLimit) {
  // The limit is inclusive: 100000 bytes still pass. An empty file must give data that is present
  // but of length zero, unlike a refusal.
  for (size_t size : {size_t{0}, size_t{1}, size_t{100000}}) {
    SCOPED_TRACE(size);
    const auto read = readRegularFile(written("f", size), 100000);
    ASSERT_TRUE(read.data) << read.cause;
    EXPECT_EQ(*read.data, Bytes(size, 'x'));
  }
}

struct RefusedCase {
  const char* name;
  std::string path;
  const char* cause;
};

// None of these may block or read more than the limit.
TEST_F(RegularFileTest, RefusesWhatIsNotASmallEnoughRegularFile) {
  const std::string sparse = (dir / "sparse").string();
  written("sparse", 0);
  // 3 * 2^30 is 3221225472, too large for a 32-bit int, hence the wide type. Resizing needs the
  // file to exist already.
  fs::resize_file(sparse, uintmax_t{3} << 30);
  const RefusedCase cases[] = {
      {"one byte over", written("over", 100001),
       "100001 bytes, more than the 100000 bytes allowed"},
      {"3 GiB with nothing stored", sparse, "3221225472 bytes, more than the 100000 bytes allowed"},
      {"missing", (dir / "missing").string(), "No such file or directory"},
      {"directory", dir.string(), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = readRegularFile(c.path, 100000);
    EXPECT_FALSE(read.data);
    EXPECT_EQ(read.cause, c.cause);
  }
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

FileWrite::Result write(const std::string& path, const std::string& text, bool replace) {
  const Bytes bytes(text.begin(), text.end());
  return writeWholeFile(path, bytes, replace, true).result;
}

// Bytes go out as they are ("\n" stays one byte on every system); an existing file survives
// unless replacing is asked for, and only a regular file is ever replaced. No temporary file
// stays behind.
TEST_F(RegularFileTest, WritesWholeFilesAndReplacesOnlyRegularOnesWhenAsked) {
  using Result = FileWrite::Result;
  const std::string fresh = (dir / "fresh").string();
  EXPECT_EQ(write(fresh, "a\nb", false), Result::Written);
  EXPECT_EQ(contents(fresh), "a\nb");

  const std::string kept = written("kept", 3);
  EXPECT_EQ(write(kept, "y", false), Result::Exists);
  EXPECT_EQ(contents(kept), "xxx");
  EXPECT_EQ(write(kept, "y", true), Result::Written);
  EXPECT_EQ(contents(kept), "y");

  const std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  EXPECT_EQ(write(folder, "y", true), Result::NotRegular);
  // Without replacement the taken name alone decides, so a directory gives Exists here rather than
  // NotRegular.
  EXPECT_EQ(write(folder, "y", false), Result::Exists);
  EXPECT_TRUE(fs::is_directory(folder));

  const auto missing_dir = writeWholeFile((dir / "no" / "f").string(), Bytes{1}, true, false);
  EXPECT_EQ(missing_dir.result, Result::Failed);
  EXPECT_NE(missing_dir.cause.find("No such file or directory"), std::string::npos)
      << missing_dir.cause;

  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    ++entries;
  }
  // Just fresh, kept and folder: the failed write adds nothing.
  EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace qvo
