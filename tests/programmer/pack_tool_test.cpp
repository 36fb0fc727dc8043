/*
 * Runs the packing tool on files in a temporary folder and checks its exit status, its messages
 * and what it leaves on disk. Packages it writes are decoded again with the programmer's own
 * reader, so tool and reader are held to the same format. Failures are checked for their side
 * effects as well: no output file appears and an existing one keeps its content. A few cases call
 * the argument parser directly, where no file is needed.
 */
#include "programmer/pack_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/version.hpp"
#include "programmer/pack_tool_fixture.hpp"
#include "programmer/package_test_util.hpp"
#include "programmer/sign.hpp"

namespace qvo::pkqvo {
namespace {

namespace fs = std::filesystem;

TEST_F(PackTool, WritesAPackageThatDecodesWithTheGivenFields) {
  const Bytes image = testing::patternImage(5000);
  writeFile("app_v2.bin", image);
  ASSERT_EQ(run({"--type", "app", "--chip", "MGM210PA32JIA", "--base-addr", "0x08006000",
                 "--version-app", "0x02010000", "--se-version", "7", "--timestamp", "1700000000",
                 "--lz4", "--aes-key", std::string(64, 'a'), "--aes-iv", std::string(32, '0'),
                 path("app_v2.bin"), path("out.pkqvo")}),
            0)
      << err_.str();
  const Bytes file = readFile("out.pkqvo");
  const auto r = QVOProgSign::decoder(file, QVOProgMessageLanguage{});
  ASSERT_EQ(r.error, 0) << r.error_str;
  const auto& d = *r.pkqvo_dict;
  // The type was given as "app" and comes back in capitals; the tool takes type names in either
  // case, unlike chip names.
  EXPECT_EQ(d.type_name, "APP");
  EXPECT_EQ(d.chip_name, "MGM210PA32JIA");
  EXPECT_EQ(d.base_addr, 0x08006000u);
  EXPECT_EQ(d.version_app, 0x02010000u);
  EXPECT_EQ(d.se_version, 7u);
  EXPECT_EQ(d.timestamp, 1700000000u);
  // The package records the bare file name, although the tool was given a full path.
  EXPECT_EQ(d.filename, "app_v2.bin");
  EXPECT_EQ(d.obj_name, "BIN|AES|LZ4");
  // The digest is that of the image as it was read, before compression and encryption.
  EXPECT_EQ(r.pkqvo_ext->filemd5_full_original, testing::spanBytes(*md5(image)));
  AesProfile aes;
  // The 64 hex digits "a" given to the tool are 32 bytes of 0xAA, so this is the same key.
  aes.key.fill(0xAA);
  const auto rec = recoverImage(*r.pkqvo_data, aes);
  ASSERT_TRUE(rec.ok()) << rec.error;
  EXPECT_EQ(rec.body, image);
}

TEST_F(PackTool, KeyPackageFromTheThreeKeys) {
  // A key package takes exactly 80 bytes: a 16-byte encryption key, then 32 bytes each for x and y
  // of the signing key. Each byte holds its own index, so a wrong split shows: x begins with 16,
  // and the last byte of y is 16 + 32 + 31 = 79.
  Bytes keys(80);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint8_t>(i);
  writeFile("keys.bin", keys);
  // Without the envelope the file is the inner package itself, which the header reader and
  // recoverImage take directly.
  ASSERT_EQ(run({"--type", "KEY", "--no-envelope", path("keys.bin"), path("k.pkqvo")}), 0)
      << err_.str();
  const Bytes inner = readFile("k.pkqvo");
  const auto rec = recoverImage(inner, std::nullopt);
  ASSERT_TRUE(rec.ok());
  const auto body = readKeyPackageBody(rec.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->encryption_key[15], 15);
  EXPECT_EQ(body->signing_key_x[0], 16);
  EXPECT_EQ(body->signing_key_y[31], 79);
  EXPECT_EQ(readPackageHeader(inner)->type, PkqvoFormat::PKQVO_TYPE_KEY);
}

// --force replaces a regular file through a complete new one and leaves no temporary file; what
// is not a regular file is never replaced.
TEST_F(PackTool, RefusesToOverwriteWithoutForce) {
  writeFile("img.bin", Bytes(64, 1));
  writeFile("out.pkqvo", Bytes{9, 9, 9});
  EXPECT_EQ(run({path("img.bin"), path("out.pkqvo")}), 1);
  EXPECT_NE(err_.str().find("--force"), std::string::npos) << err_.str();
  EXPECT_EQ(readFile("out.pkqvo"), (Bytes{9, 9, 9}));
  EXPECT_EQ(run({"--force", path("img.bin"), path("out.pkqvo")}), 0) << err_.str();
  EXPECT_GT(readFile("out.pkqvo").size(), 128u);
  // The list includes temporary files, so it also shows that the replacement left none behind.
  EXPECT_EQ(names(), (std::vector<std::string>{"img.bin", "out.pkqvo"}));

  fs::create_directory(path("folder"));
  EXPECT_EQ(run({"--force", path("img.bin"), path("folder")}), 1);
  EXPECT_EQ(err_.str(), "pkqvo_pack: " + path("folder") +
                            " is not a regular file; only a regular file is overwritten\n");
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_EQ(names(), (std::vector<std::string>{"folder", "img.bin", "out.pkqvo"}));
}

// An input that cannot be an image is refused before a byte is read, with status 1: a 5 GiB
// sparse file once ran out of memory and a directory aborted the tool.
TEST_F(PackTool, RefusesInputsThatAreNoImageFile) {
  writeFile("sparse", {});
  // Only the length is set, so file systems with sparse files use almost no space. The shift is
  // done in uintmax_t because 5 << 30, which is 5368709120, does not fit a 32-bit int.
  fs::resize_file(path("sparse"), uintmax_t{5} << 30);
  // The limit itself is already too much: 4194304 bytes are refused, and one byte less, packed at
  // the end of the test, is the largest image accepted.
  writeFile("over", Bytes(PkqvoFormat::PKQVO_MAX_IMAGE_SIZE, 1));
  fs::create_directory(path("folder"));
  const std::pair<std::string, std::string> cases[] = {
      {path("sparse"), "5368709120 bytes, more than the 4194303 bytes allowed"},
      {path("over"), "4194304 bytes, more than the 4194303 bytes allowed"},
      {path("folder"), "not a regular file"},
  };
  for (const auto& [input, cause] : cases) {
    EXPECT_EQ(run({input, path("out.pkqvo")}), 1) << input;
    EXPECT_EQ(err_.str(), "pkqvo_pack: " + input + ": " + cause + "\n");
    EXPECT_FALSE(fs::exists(path("out.pkqvo")));
  }
  writeFile("largest", Bytes(PkqvoFormat::PKQVO_MAX_IMAGE_SIZE - 1, 1));
  EXPECT_EQ(run({path("largest"), path("out.pkqvo")}), 0) << err_.str();
}

TEST_F(PackTool, BadInputsGiveAnErrorAndAStatus) {
  writeFile("img.bin", Bytes(64, 1));
  writeFile("empty.bin", {});
  const std::string img = path("img.bin");
  const std::string out = path("o.pkqvo");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 stands for arguments that are wrong in themselves, status 1 for files or contents
  // that cannot be packed. Several values lie just past a limit: 0x100000000 needs 33 bits, 256
  // does not fit a byte, and 62 hex digits make a 31-byte key. The initialisation vector ending in
  // "g" has the right length but is not hex. A key without a vector is refused as well.
  const Case cases[] = {
      {{}, 2},
      {{img}, 2},
      {{img, out, "extra"}, 2},
      {{"--bogus", "1", img, out}, 2},
      {{img, out, "--base-addr"}, 2},
      {{"--base-addr", "-1", img, out}, 2},
      {{"--base-addr", "0x100000000", img, out}, 2},
      {{"--version-app", "12abc", img, out}, 2},
      {{"--chip-code", "256", img, out}, 2},
      {{"--type", "257", img, out}, 2},
      {{"--type", "firmware", img, out}, 2},
      {{"--chip", "mgm210pa32jia", img, out}, 2},
      {{"--aes-key", std::string(64, '1'), img, out}, 2},
      {{"--aes-key", std::string(62, '1'), "--aes-iv", std::string(32, '1'), img, out}, 2},
      {{"--aes-iv", std::string(31, '1') + "g", "--aes-key", std::string(64, '1'), img, out}, 2},
      {{"--product-id", "00", img, out}, 2},
      {{path("missing.bin"), out}, 1},
      {{path("empty.bin"), out}, 1},
      {{"--type", "se", "--lz4", img, out}, 1},
      {{"--type", "key", img, out}, 1},  // 64 bytes, not 80
      {{img, path("no/such/dir/o.pkqvo")}, 1},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(run(c.args), c.status) << line;
    EXPECT_NE(err_.str().find("pkqvo_pack: "), std::string::npos) << line;
    // Nearly all cases name the same output and nothing deletes it in between, so this holds only
    // if no failed run has written it.
    EXPECT_FALSE(fs::exists(out)) << line;
  }
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out_.str().find("Usage: pkqvo_pack"), std::string::npos);
}

// "--" ends the options, so a file whose name begins with "--" packs; --version answers.
TEST_F(PackTool, DoubleDashEndsTheOptionsAndVersionAnswers) {
  writeFile("--image.bin", Bytes(64, 1));
  // The current folder belongs to the whole process. It is changed only around the run, because a
  // bare name is needed for the argument to begin with dashes, and put back before any check can
  // fail.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  // After "--" even "--force" is a plain argument, here the name of the output file.
  const int status = run({"--", "--image.bin", "--force"});
  fs::current_path(before);
  EXPECT_EQ(status, 0) << err_.str();
  EXPECT_TRUE(fs::is_regular_file(path("--force")));

  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out_.str(), std::string("pkqvo_pack ") + kVersionText + "\n");
}

// Every name --list-chips prints is one --chip takes; an unknown name points at the list.
TEST_F(PackTool, ListedChipNamesAreTheOnesChipTakes) {
  ASSERT_EQ(run({"--list-chips"}), 0);
  std::istringstream listed(out_.str());
  size_t count = 0;
  for (std::string name; std::getline(listed, name); ++count)
    EXPECT_TRUE(parsePackArguments({"--chip", name, "in", "out"}).error.empty()) << name;
  // An empty list would pass the loop above without checking anything.
  EXPECT_GT(count, 50u);
  EXPECT_NE(out_.str().find("EFR32MG21A020F1024IM32\n"), std::string::npos);
  // The beginning of a chip name is not enough; the name has to match in full.
  EXPECT_NE(parsePackArguments({"--chip", "EFR32", "in", "out"}).error.find("--list-chips"),
            std::string::npos);
}

// A stretch that does not compress cannot go into the format's LZ4 block; the error says that
// the same image packs without --lz4, and it does.
TEST_F(PackTool, IncompressibleImageNamesThePackingThatWorks) {
  Bytes noise(9000);
  // A xorshift generator gives the same noise on every run. The start value must not be zero,
  // since shifts and exclusive-ors would keep it zero for good.
  uint32_t x = 2463534242u;
  for (auto& b : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  writeFile("noise.bin", noise);
  EXPECT_EQ(run({"--lz4", path("noise.bin"), path("o.pkqvo")}), 1);
  EXPECT_NE(err_.str().find("packs without compression (no --lz4)"), std::string::npos)
      << err_.str();
  // The output name is the same and --force is not given, so this also shows that the failed run
  // left no file there.
  EXPECT_EQ(run({path("noise.bin"), path("o.pkqvo")}), 0) << err_.str();
}

}  // namespace
}  // namespace qvo::pkqvo
