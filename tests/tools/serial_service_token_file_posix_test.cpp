// --token-file: only a small regular file is read, and only its first line is the token.
#include "token_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qvo::service {
namespace {

namespace fs = std::filesystem;

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/qvo_token_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the path is returned. Opening truncates, which lets the cases below reuse one name.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(TokenFile, TheFirstLineIsTheToken) {
  // In the third case the cut at the line feed leaves "s3cret \r", and the trailing space and
  // carriage return are then trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"s3cret \r\nsecond line\n", "s3cret"},
  };
  for (const auto& [text, token] : cases) {
    const TokenRead read = readTokenFile(file("token", text));
    EXPECT_EQ(read.token, token) << text;
  }
}

// /dev/zero was once read until memory ran out; a FIFO would block the start for good.
TEST_F(TokenFile, AnythingButASmallRegularFileIsRefusedUnread) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The big file is one byte over kMaxTokenFile. The blank one shows that a first line of white
  // space is refused, not skipped in favour of the token below it.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {dir_, "not a regular file"},
      {dir_ + "/missing", "No such file or directory"},
      {file("big", std::string(kMaxTokenFile + 1, 'a')),
       "65537 bytes, more than the 65536 bytes allowed"},
      {file("empty", ""), "its first line is empty"},
      {file("blank", " \r\ntoken\n"), "its first line is empty"},
  };
  for (const auto& [path, cause] : cases) {
    const TokenRead read = readTokenFile(path);
    EXPECT_FALSE(read.token.has_value()) << path;
    EXPECT_EQ(read.cause, cause) << path;
  }
}

}  // namespace
}  // namespace qvo::service
