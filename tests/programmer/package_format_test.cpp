/*
 * Pins the byte layout of the package structures by writing them with known values and comparing
 * raw offsets, then reading them back. Multi-byte fields are little-endian, and the fixed-size
 * readers return nothing when the input is one byte short. The section record tests cover lengths
 * and offsets chosen to overflow, and the LZ4 tests cover the parser that measures the longest
 * sequence in a block. These offsets are the ones that the builder and decoder tests edit by
 * number.
 */
#include "programmer/package_format.hpp"

#include "programmer/lz4_block.hpp"

#include <gtest/gtest.h>

#include "programmer/package_test_util.hpp"

namespace qvo::pkqvo {
namespace {

using testing::bytesOf;

TEST(PackageFormat, EnvelopeHeaderFieldsSitAtTheirOffsets) {
  // The digits differ from field to field, so a swapped field or a wrong byte order shows up in
  // the comparison below.
  EnvelopeHeader h;
  h.md5.fill(0xAB);
  h.header_len = 0x0140;
  h.section_count = 0x0203;
  h.inner_offset = 0x04050607;
  h.file_len = 0x08090A0B;
  const auto raw = writeEnvelopeHeader(h);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 6), bytesOf(".pkqvo"));
  EXPECT_EQ(raw[6], 0x86);
  EXPECT_EQ(raw[13], 0x94);
  // The digest fills offsets 14 to 29, directly after the 14-byte signature, and the numeric
  // fields start at 30.
  EXPECT_EQ(raw[14], 0xAB);
  EXPECT_EQ(raw[29], 0xAB);
  const Bytes fields = {0x40, 0x01, 0x03, 0x02, 0x07, 0x06, 0x05, 0x04, 0x0B, 0x0A, 0x09, 0x08};
  EXPECT_EQ(Bytes(raw.begin() + 30, raw.begin() + 42), fields);
  EXPECT_TRUE(std::all_of(raw.begin() + 42, raw.end(), [](uint8_t b) { return b == 0; }));

  const auto back = readEnvelopeHeader(raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->md5, h.md5);
  EXPECT_EQ(back->header_len, h.header_len);
  EXPECT_EQ(back->section_count, h.section_count);
  EXPECT_EQ(back->inner_offset, h.inner_offset);
  EXPECT_EQ(back->file_len, h.file_len);
  // The full header needs 64 bytes, but the signature can be recognised from its 14 bytes alone.
  EXPECT_FALSE(readEnvelopeHeader(ByteSpan(raw).first(63)));
  EXPECT_TRUE(hasEnvelopeSignature(ByteSpan(raw).first(14)));
  EXPECT_FALSE(hasEnvelopeSignature(ByteSpan(raw).first(13)));
}

TEST(PackageFormat, PackageHeaderFieldsSitAtTheirOffsets) {
  PackageHeader h;
  h.base_addr = 0x11223344;
  h.size = 0x00000070;
  h.timestamp = 0x0102030405060708ull;
  h.filename = headerFilename("fw.bin");
  h.format_version = 1;
  h.type = 3;
  h.obj = 7;
  h.version_app = 0xA1A2A3A4;
  h.chip = 0x21;
  h.family = 0x05;
  h.se_version = 0xB1B2B3B4;
  // Sealing computes the CRC over the 76 bytes after the CRC field and also stores it in h, which
  // is checked further down.
  const auto raw = sealPackageHeader(h);
  struct Field {
    size_t at;
    Bytes bytes;
  };
  // The fields are packed without alignment: after the 32-byte name come the structure version at
  // 52, type at 53, obj at 54, version_app at 55, chip at 59, family at 60 and se_version at 61.
  // Offsets 65 to 79 stay zero.
  const Field fields[] = {
      {4, {0x44, 0x33, 0x22, 0x11}},
      {8, {0x70, 0, 0, 0}},
      {12, {8, 7, 6, 5, 4, 3, 2, 1}},
      {20, bytesOf("fw.bin")},
      {26, Bytes(26, 0)},
      {52, {1, 3, 7, 0xA4, 0xA3, 0xA2, 0xA1, 0x21, 0x05, 0xB4, 0xB3, 0xB2, 0xB1}},
      {65, Bytes(15, 0)},
  };
  for (const auto& f : fields)
    EXPECT_EQ(Bytes(raw.begin() + f.at, raw.begin() + f.at + f.bytes.size()), f.bytes) << f.at;
  EXPECT_EQ(readLe32(raw, 0), crc32(ByteSpan(raw).subspan(4)));
  EXPECT_EQ(h.crc, readLe32(raw, 0));

  const auto back = readPackageHeader(raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(writePackageHeader(*back), raw);
  EXPECT_FALSE(readPackageHeader(ByteSpan(raw).first(79)));
}

TEST(PackageFormat, HeaderFilenameKeepsAtMost31AsciiCharacters) {
  struct Case {
    std::string name;
    std::string stored;
  };
  // The order of dropping and cutting matters in the row with 31 z: the accented letter takes two
  // bytes, so cutting to 31 first would leave only 29 of them.
  const Case cases[] = {
      {std::string(40, 'x'), std::string(31, 'x')},
      {std::string(31, 'y'), std::string(31, 'y')},
      {"short.bin", "short.bin"},
      {"caf\xC3\xA9.bin", "caf.bin"},  // non-ASCII dropped before cutting
      {"\xC3\xA9" + std::string(31, 'z'), std::string(31, 'z')},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto field = headerFilename(c.name);
    Bytes want = bytesOf(c.stored);
    want.resize(32, 0);
    EXPECT_EQ(Bytes(field.begin(), field.end()), want) << c.name;
    // The last byte of the field is kept as a terminator, whatever the length of the name.
    EXPECT_EQ(field[31], 0);
  }
}

TEST(PackageFormat, SectionRecordReadsStayWithinTheLimit) {
  Bytes data(10, 0xEE);
  const auto rec = testing::record(3, Bytes{1, 2, 3, 4});
  data.insert(data.end(), rec.begin(), rec.end());  // record at 10..19
  Bytes huge = data;
  // In 32 bits the sum is 15, which looks as if it were below the limit of 20.
  writeLe32(huge, 12, 0xFFFFFFFF);  // 10 + 6 + S wraps in 32 bits
  Bytes wraps_to_small = data;
  // Here 10 + 6 + 0xFFFFFFF0 is exactly 2^32 and would wrap to 0.
  writeLe32(wraps_to_small, 12, 0xFFFFFFF0u);
  struct Case {
    const Bytes* bytes;
    uint64_t offset, limit;
    bool ok;
  };
  // The row near UINT64_MAX does the same in 64 bits: adding the 6-byte head to UINT64_MAX - 2
  // gives 3, so a bounds test on that sum would let it through.
  const Case cases[] = {
      {&data, 10, 20, true},
      {&data, 10, 19, false},   // payload crosses the limit
      {&data, 10, 15, false},   // head crosses the limit
      {&data, 21, 20, false},   // offset past the limit
      {&data, 10, 1000, true},  // a limit past the data is cut to the data
      {&data, UINT64_MAX - 2, UINT64_MAX, false},
      {&huge, 10, 20, false},
      {&wraps_to_small, 10, 20, false},
  };
  for (const auto& c : cases) {
    const auto r = readSectionRecord(*c.bytes, c.offset, c.limit);
    EXPECT_EQ(r.has_value(), c.ok) << c.offset << " " << c.limit;
    if (r && c.ok) {
      EXPECT_EQ(r->type, 3);
      EXPECT_EQ(Bytes(r->payload.begin(), r->payload.end()), (Bytes{1, 2, 3, 4}));
    }
  }
}

TEST(PackageFormat, SegmentSubHeaderAndLz4SectionRoundTrip) {
  AesCtrSegment seg{0x01020304, 0x0A0B0C0D, {}};
  seg.product_id.fill(0x5A);
  const auto raw_seg = writeAesCtrSegment(seg);
  EXPECT_EQ(Bytes(raw_seg.begin(), raw_seg.begin() + 8),
            (Bytes{4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}));
  EXPECT_TRUE(std::all_of(raw_seg.begin() + 24, raw_seg.end(), [](uint8_t b) { return b == 0; }));
  Bytes inner(112, 0);
  // readAesCtrSegment takes the whole inner package and finds the segment at 80, so it needs at
  // least 112 bytes.
  std::copy(raw_seg.begin(), raw_seg.end(), inner.begin() + 80);
  const auto back = readAesCtrSegment(inner);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->crc, seg.crc);
  EXPECT_EQ(back->header_crc, seg.header_crc);
  EXPECT_EQ(back->product_id, seg.product_id);
  EXPECT_FALSE(readAesCtrSegment(ByteSpan(inner).first(111)));

  const auto raw_sub = writeLz4SubHeader({100, 200, 0xDEADBEEF, 0});
  // Three 32-bit words and one byte without padding, so the LZ4 block starts at offset 13 of the
  // body.
  EXPECT_EQ(raw_sub.size(), 13u);
  const auto sub = readLz4SubHeader(raw_sub);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->compressed_len, 100u);
  EXPECT_EQ(sub->uncompressed_len, 200u);
  EXPECT_EQ(sub->uncompressed_crc, 0xDEADBEEFu);
  EXPECT_FALSE(readLz4SubHeader(ByteSpan(raw_sub).first(12)));

  const Lz4Section s{1, 2, 3, 4};
  EXPECT_EQ(readLz4Section(writeLz4Section(s)), s);
  // A short payload leaves its missing high-order bytes and words at zero.
  EXPECT_EQ(readLz4Section(Bytes{1, 0, 0, 0, 0x34, 0x12}), (Lz4Section{1, 0x1234, 0, 0}));
  // Bytes past the fourth are ignored, and an empty payload reads as zero.
  EXPECT_EQ(readLe32Short(Bytes{1, 2, 3, 4, 5, 6}), 0x04030201u);
  EXPECT_EQ(readLe32Short(Bytes{}), 0u);
}

TEST(PackageFormat, KeyBodyLayout) {
  KeyPackageBody k;
  k.encryption_key.fill(0x11);
  k.signing_key_x.fill(0x22);
  k.signing_key_y.fill(0x33);
  const auto raw = writeKeyPackageBody(k);
  // The 88 bytes are 2 filler, 16 encryption key, 4 filler, 32 for X, 32 for Y and 2 filler. The
  // filler is 0xFF, and the reader insists on it.
  Bytes want = {0xFF, 0xFF};
  want.insert(want.end(), 16, 0x11);
  want.insert(want.end(), 4, 0xFF);
  want.insert(want.end(), 32, 0x22);
  want.insert(want.end(), 32, 0x33);
  want.insert(want.end(), 2, 0xFF);
  EXPECT_EQ(Bytes(raw.begin(), raw.end()), want);
  const auto back = readKeyPackageBody(raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->signing_key_y, k.signing_key_y);
  // One index from each filler run: 0 to 1, 18 to 21 and 86 to 87.
  for (size_t filler : {0, 19, 87}) {
    Bytes bad(raw.begin(), raw.end());
    bad[filler] = 0;
    EXPECT_FALSE(readKeyPackageBody(bad)) << filler;
  }
  EXPECT_FALSE(readKeyPackageBody(ByteSpan(raw).first(87)));
}

TEST(PackageFormat, Lz4LongestSequence) {
  Bytes long_literals = {0xF0, 255, 0};  // 15 + 255 + 0 = 270 literals, last sequence
  // The sequence is 1 token, 2 length bytes and 270 literals, 273 bytes in all.
  long_literals.resize(3 + 270, 'a');
  struct Case {
    Bytes block;
    std::optional<size_t> longest;
  };
  // A sequence counts its token, length bytes, literals, offset and match extension: 0x1F, 'a',
  // 0x01, 0x00, 7 makes 1 + 1 + 2 + 1 = 5, longer than the 2 bytes after it. A block has to end
  // with literals, so one that stops after a match gives no result.
  const Case cases[] = {
      {{0x30, 'a', 'b', 'c'}, 4},
      {{0x10, 'a', 0x01, 0x00}, std::nullopt},       // ends with a match
      {{0x1F, 'a', 0x01, 0x00, 7, 0x10, 'b'}, 5},    // match extension byte
      {{0x1F, 'a', 0x01, 0x00, 255, 3, 0x00}, 6},    // extension continues
      {{0x1F, 'a', 0x01, 0x00, 255}, std::nullopt},  // extension cut off
      {{0x40, 'a', 'b'}, std::nullopt},              // literals cut off
      {{0x10, 'a', 0x01}, std::nullopt},             // offset cut off
      {{0xF0, 255}, std::nullopt},                   // length cut off
      {{0x00}, 1},                                   // the block of an empty input
      {{}, std::nullopt},
      {long_literals, 273},
  };
  for (const auto& c : cases) EXPECT_EQ(lz4LongestSequence(c.block), c.longest) << c.block.size();

  // A block made by the package's compressor parses and is the size it says.
  const Bytes image = testing::patternImage(5000);
  const Bytes block = lz4Compress(image);
  const auto longest = lz4LongestSequence(block);
  ASSERT_TRUE(longest);
  // A sequence is part of the block, so it can't be longer than the block.
  EXPECT_LE(*longest, block.size());
}

TEST(PackageFormat, TypeNames) {
  const std::pair<int, std::string_view> cases[] = {
      {0, "BOOT"},    {1, "PROGBOARD"}, {2, "BOOT RAM"}, {3, "APP"},
      {4, "KEY"},     {5, "EXTENSION"}, {6, "SE"},       {7, "BOOT PROG"},
      {8, "UNKNOWN"}, {255, "UNKNOWN"}, {-1, "UNKNOWN"}};
  // Numbers outside 0 to 7, negative ones included, get a name instead of an error.
  for (const auto& [type, name] : cases) EXPECT_EQ(PkqvoFormat::typeName(type), name) << type;
}

}  // namespace
}  // namespace qvo::pkqvo
