#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "programmer/pack_tool_fixture.hpp"

namespace qvo::pkqvo {
namespace {

namespace fs = std::filesystem;

// Inputs that once ran out of memory (/dev/zero) or hung (a FIFO without a writer).
TEST_F(PackTool, RefusesDevicesAndFifosAsInput) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const std::string& input : {std::string("/dev/zero"), path("fifo")}) {
    EXPECT_EQ(run({input, path("out.pkqvo")}), 1) << input;
    EXPECT_EQ(err_.str(), "pkqvo_pack: " + input + ": not a regular file\n");
    EXPECT_FALSE(fs::exists(path("out.pkqvo")));
  }
}

// --force once deleted a device node given as the output when the write failed. Whatever is not
// a regular file stays as it was, a symbolic link and what it points to included, and no
// temporary file is left behind.
TEST_F(PackTool, ForceReplacesNothingButARegularFile) {
  writeFile("img.bin", Bytes(64, 1));
  writeFile("target", Bytes{7});
  fs::create_symlink(path("target"), path("link"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::vector<std::string> outputs = {path("link"), path("fifo")};
  if (::mknod(path("node").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)  // root only
    outputs.push_back(path("node"));
  const auto before = names();
  for (const auto& output : outputs) {
    const auto type = fs::symlink_status(output).type();
    EXPECT_EQ(run({"--force", path("img.bin"), output}), 1) << output;
    EXPECT_EQ(err_.str(), "pkqvo_pack: " + output +
                              " is not a regular file; only a regular file is overwritten\n");
    EXPECT_EQ(fs::symlink_status(output).type(), type) << output;
  }
  EXPECT_EQ(readFile("target"), Bytes{7});
  EXPECT_EQ(names(), before);
}

}  // namespace
}  // namespace qvo::pkqvo
