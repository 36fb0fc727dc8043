/*
 * Checks that the kind of an image file is told from its bytes alone, with one table of inputs and
 * expected kinds. The text samples are valid as they stand, and damaged variants are made by
 * changing one character or adding a line. Text counts as Intel HEX or S-record only when its
 * records hold up; one bad record makes the whole input a plain binary. A package is treated the
 * other way round and keeps its kind even when damaged.
 */
#include "programmer/image_kind.hpp"

#include <gtest/gtest.h>

#include <string>

#include "package_test_util.hpp"

namespace qvo {
namespace {

using pkqvo::testing::bytesOf;

// The offsets used in the table count from the start of this text. The first record takes 17
// characters with its CR LF, so offset 19 is the second digit of the length byte 10 and offset 59
// the last digit of the checksum 77. Editing the text moves them.
const std::string kHex =
    ":020000040008F2\r\n"
    ":10010000000102030405060708090A0B0C0D0E0F77\r\n"
    ":00000001FF\r\n";
// The first record is 20 characters long, so offset 19 is the last digit of its checksum E3. The
// count byte covers address, data and checksum: 0B is 11, for 2 + 8 + 1.
const std::string kSrec =
    "S008000068656C6C6FE3\n"
    "S10B10000001020304050607C8\n"
    "S30D080000000001020304050607CE\n"
    "S9030000FC\n";

// The text is taken by value, so the shared sample stays as it is.
Bytes withByte(std::string text, size_t at, char c) {
  text[at] = c;
  return bytesOf(text);
}

Bytes package(bool envelope) {
  pkqvo::PackageRecipe r;
  r.envelope = envelope;
  return pkqvo::testing::mustBuild(pkqvo::testing::patternImage(300), r);
}

TEST(DetectImageKind, TellsFormatsFromTheirBytes) {
  Bytes damaged_envelope = package(true);
  damaged_envelope[40] ^= 0xFF;  // a package whose checksum fails is still no image
  // The start of a Cortex-M image, little-endian: the initial stack pointer 0x20008000, then the
  // reset address 0x08000135.
  Bytes vector_table = {0x00, 0x80, 0x00, 0x20, 0x35, 0x01, 0x00, 0x08};
  struct Case {
    const char* name;
    Bytes data;
    ImageKind kind;
  } cases[] = {
      {"empty", {}, ImageKind::Empty},
      {"Intel HEX with CR LF", bytesOf(kHex), ImageKind::IntelHex},
      {"Intel HEX lower case, no final newline, blank lines",
       bytesOf("\n:10010000000102030405060708090a0b0c0d0e0f77\n\n:00000001ff"), ImageKind::IntelHex},
      {"HEX record with a wrong checksum", withByte(kHex, 59, '8'), ImageKind::Binary},
      {"HEX record whose length byte disagrees", withByte(kHex, 19, '2'), ImageKind::Binary},
      {"HEX with a line that is no record", bytesOf(kHex + "garbage\n"), ImageKind::Binary},
      {"Motorola S-record", bytesOf(kSrec), ImageKind::SRecord},
      {"S-record with a wrong checksum", withByte(kSrec, 19, '4'), ImageKind::Binary},
      {"S-record of the reserved type S4", bytesOf("S4030000FC\n"), ImageKind::Binary},
      {"S-record count too short for its address", bytesOf("S3020000FD\n"), ImageKind::Binary},
      {"a lone colon", bytesOf(":"), ImageKind::Binary},
      {"enveloped package", package(true), ImageKind::Pkqvo},
      {"inner package without envelope", package(false), ImageKind::Pkqvo},
      {"package with a damaged envelope", damaged_envelope, ImageKind::Pkqvo},
      {"binary image", vector_table, ImageKind::Binary},
      {"one zero byte", {0x00}, ImageKind::Binary},
  };
  // Names are compared instead of enum values so that a failure prints something readable.
  for (const auto& c : cases)
    EXPECT_EQ(std::string(imageKindName(detectImageKind(c.data))), imageKindName(c.kind)) << c.name;
}

}  // namespace
}  // namespace qvo
