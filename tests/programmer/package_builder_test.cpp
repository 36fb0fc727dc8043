/*
 * Builds packages from small recipes and checks the bytes by reading them back with the format
 * readers, recomputing their checksums or recovering the image. The layout pinned down here is an
 * optional envelope with section records, then an inner package: an 80-byte header, a 32-byte
 * segment and a body at offset 112, filled with zeros to a multiple of 16. Several tests switch
 * the envelope off so that offsets count from the first byte of the inner package. A test that
 * edits a finished package has to recompute the checksums, or the edit is caught before the check
 * it is meant for.
 */
#include "programmer/package_builder.hpp"

#include <gtest/gtest.h>

#include <random>

#include "programmer/package_test_util.hpp"

namespace qvo::pkqvo {
namespace {

using namespace testing;

AesProfile profile() {
  AesProfile p;
  p.key.fill(0x5C);
  p.iv.fill(0xA7);
  return p;
}

// The fixed seed gives the same bytes on each run. Such data has hardly any repeats, so LZ4 has to
// store it as very long literal runs.
Bytes randomBytes(size_t n) {
  std::mt19937 gen(7);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

// Walks the records from header_len, stepping over 6 bytes of head (type and 32-bit length) plus
// the payload. The file must carry a readable envelope header. A record that does not fit before
// inner_offset ends the walk, so the caller sees a shorter list.
std::vector<SectionRecord> records(const Bytes& file) {
  const auto h = readEnvelopeHeader(file);
  std::vector<SectionRecord> out;
  uint64_t at = h->header_len;
  for (unsigned i = 0; i < h->section_count; ++i) {
    auto r = readSectionRecord(file, at, h->inner_offset);
    if (!r) break;
    out.push_back(*r);
    at += 6 + r->length;
  }
  return out;
}

TEST(PackageBuilder, RefusesWhatTheSignerRefuses) {
  const Bytes image = patternImage(256);
  struct Case {
    std::string name;
    Bytes image;
    std::function<void(PackageRecipe&)> setup;
  };
  const Case cases[] = {
      {"empty image", {}, [](PackageRecipe&) {}},
      {"4 MiB image", Bytes(4194304, 0), [](PackageRecipe&) {}},
      {"compressed KEY", image, [](PackageRecipe& s) { s.type = 4, s.compress = true; }},
      {"compressed SE", image, [](PackageRecipe& s) { s.type = 6, s.compress = true; }},
      {"compressed BOOT PROG", image, [](PackageRecipe& s) { s.type = 7, s.compress = true; }},
      {"KEY of the wrong size", image, [](PackageRecipe& s) { s.type = 4; }},
      {"KEY without its filler", Bytes(88, 0), [](PackageRecipe& s) { s.type = 4; }},
      {"block of another image", image,
       [](PackageRecipe& s) {
         // Valid LZ4, but it decodes to the three bytes abc while the image has 256, so the
         // refusal shows that a given block is matched against the image.
         s.lz4_block = Bytes{0x30, 'a', 'b', 'c'};
       }},
      {"sequence over 8192 bytes", randomBytes(9000), [](PackageRecipe& s) { s.compress = true; }},
  };
  for (const auto& c : cases) {
    PackageRecipe recipe;
    c.setup(recipe);
    const auto r = buildPackage(c.image, recipe);
    EXPECT_FALSE(r.ok()) << c.name;
    // A refusal must not hand back a half-built package.
    EXPECT_TRUE(r.data.empty()) << c.name;
  }
  // Just under the limits is fine.
  EXPECT_TRUE(buildPackage(randomBytes(8000),
                           [] {
                             // Without matches, 8000 literals make one sequence of 1 token, 32
                             // length bytes and the literals, 8033 bytes in all. The refused 9000
                             // bytes would need 9037, which is over 8192.
                             PackageRecipe s;
                             s.compress = true;
                             return s;
                           }())
                  .ok());
  // The image limit is exclusive: 4194303 bytes pass, 4194304 are refused.
  EXPECT_TRUE(buildPackage(Bytes(4194303, 0x11), PackageRecipe{}).ok());
}

TEST(PackageBuilder, SectionsComeInTheSignersOrder) {
  PackageRecipe recipe;
  recipe.compress = true;
  recipe.aes = profile();
  recipe.extra_sections = {{77, {1, 2}}};
  const auto file = mustBuild(patternImage(500), recipe);
  std::vector<uint16_t> types;
  for (const auto& r : records(file)) types.push_back(r.type);
  // The LZ4 values (4) and the key checksum (2) lead when present, then come the body checksum
  // (3), the file name (0) and the file MD5 (1). Extra sections follow in last place.
  EXPECT_EQ(types, (std::vector<uint16_t>{4, 2, 3, 0, 1, 77}));
  recipe.compress = false;
  recipe.aes.reset();
  recipe.extra_sections.clear();
  types.clear();
  for (const auto& r : records(mustBuild(patternImage(500), recipe))) types.push_back(r.type);
  EXPECT_EQ(types, (std::vector<uint16_t>{3, 0, 1}));
}

TEST(PackageBuilder, LongNamesAreCutInTheHeaderOnly) {
  PackageRecipe recipe;
  recipe.filename = std::string(40, 'n');
  // A digest given in the recipe is stored as it stands; 16 bytes of 0x42 could not be mistaken
  // for the MD5 of the image.
  recipe.file_md5 = Md5Digest{};
  recipe.file_md5->fill(0x42);
  const auto file = mustBuild(patternImage(32), recipe);
  const auto recs = records(file);
  // With no compression and no key the records are types 3, 0 and 1, so index 1 is the name and
  // index 2 the MD5.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(Bytes(recs[1].payload.begin(), recs[1].payload.end()), Bytes(40, 'n'));
  EXPECT_EQ(Bytes(recs[2].payload.begin(), recs[2].payload.end()), Bytes(16, 0x42));
  const auto inner = ByteSpan(file).subspan(readEnvelopeHeader(file)->inner_offset);
  const auto h = readPackageHeader(inner);
  Bytes want(31, 'n');
  want.push_back(0);
  EXPECT_EQ(Bytes(h->filename.begin(), h->filename.end()), want);
}

TEST(PackageBuilder, PlainPackageChecksumsCoverWhatTheySay) {
  PackageRecipe recipe;
  recipe.product_id.fill(0x3C);
  recipe.envelope = false;
  const Bytes image = patternImage(100);
  const auto inner = mustBuild(image, recipe);
  // 80 header + 32 segment + 112 body, as 100 image bytes round up to 112.
  ASSERT_EQ(inner.size(), 224u);
  const auto h = readPackageHeader(inner);
  EXPECT_EQ(h->crc, crc32(ByteSpan(inner).subspan(4, 76)));
  EXPECT_EQ(h->size, 112u);
  EXPECT_EQ(h->obj, PkqvoFormat::PKQVO_OBJ_FORMAT_BIN);
  const auto seg = readAesCtrSegment(inner);
  EXPECT_EQ(seg->header_crc, h->crc);
  // The segment CRC sits at 80 and covers offset 84 to the end, zero fill included. That range
  // holds the copy of the header CRC, so the header has to be sealed before the segment.
  EXPECT_EQ(seg->crc, crc32(ByteSpan(inner).subspan(84)));
  EXPECT_EQ(seg->product_id, recipe.product_id);
  EXPECT_EQ(Bytes(inner.begin() + 112, inner.begin() + 212), image);
  EXPECT_TRUE(std::all_of(inner.begin() + 212, inner.end(), [](uint8_t b) { return b == 0; }));
}

TEST(PackageBuilder, EncryptionLeavesTheHeaderInClear) {
  PackageRecipe recipe;
  recipe.envelope = false;
  const auto plain = mustBuild(patternImage(300), recipe);
  recipe.aes = profile();
  const auto enc = mustBuild(patternImage(300), recipe);
  ASSERT_EQ(plain.size(), enc.size());
  // Only obj (and so the header CRC) differs in the header.
  for (size_t i = 4; i < 80; ++i)
    if (i != 54) {
      EXPECT_EQ(plain[i], enc[i]) << i;
    }
  EXPECT_EQ(enc[54], 3);
  // Segment and body are the plain ones under the package cipher (the CRCs differ by the header
  // CRC that the segment copies, so compare after decryption).
  Bytes dec(enc.begin() + 80, enc.end());
  // One keystream starts at offset 80 and runs through segment and body, so decryption must start
  // there too. Index 32 of dec is offset 112 of the package.
  ASSERT_TRUE(aes256CtrXor(recipe.aes->key, recipe.aes->iv, dec));
  EXPECT_EQ(Bytes(dec.begin() + 32, dec.end()), Bytes(plain.begin() + 112, plain.end()));
  EXPECT_EQ(readLe32(dec, 4), readLe32(enc, 0));
}

TEST(PackageBuilder, GivenLz4BlockIsUsedAsIs) {
  const Bytes image = bytesOf("abcabcabcabcxyzwvuts");
  // Literals "abc", a match at offset 3 of length 9, then 8 literals: not what liblz4 makes.
  const Bytes block = {0x35, 'a', 'b', 'c', 0x03, 0x00, 0x80, 'x',
                       'y',  'z', 'w', 'v', 'u',  't',  's'};
  PackageRecipe recipe;
  recipe.lz4_block = block;
  recipe.envelope = false;
  const auto inner = mustBuild(image, recipe);
  const auto body = ByteSpan(inner).subspan(112);
  const auto sub = readLz4SubHeader(body);
  EXPECT_EQ(sub->compressed_len, block.size());
  // The block yields 3 + 9 + 8 = 20 bytes, the length of the image.
  EXPECT_EQ(sub->uncompressed_len, image.size());
  EXPECT_EQ(sub->uncompressed_crc, crc32(image));
  EXPECT_EQ(sub->next, 0);
  EXPECT_EQ(Bytes(body.begin() + 13, body.begin() + 13 + block.size()), block);
  EXPECT_EQ(body.size(), 32u);  // 13 + 15 rounded up to 16s
  EXPECT_EQ(readPackageHeader(inner)->obj, 5);
  const auto rec = recoverImage(inner, std::nullopt);
  ASSERT_TRUE(rec.ok()) << rec.error;
  EXPECT_EQ(rec.body, image);
}

TEST(PackageBuilder, RecoveryRejectsWrongKeysAndBrokenBodies) {
  PackageRecipe recipe;
  recipe.envelope = false;
  recipe.compress = true;
  recipe.aes = profile();
  const Bytes image = patternImage(2000);
  const auto inner = mustBuild(image, recipe);
  AesProfile wrong = profile();
  // Lowering the last counter byte from 0xA7 to 0xA6 shifts the keystream by one block, so nothing
  // decrypts correctly.
  wrong.iv[15] ^= 1;
  EXPECT_FALSE(recoverImage(inner, wrong).ok());
  EXPECT_FALSE(recoverImage(inner, std::nullopt).ok());
  EXPECT_TRUE(recoverImage(inner, recipe.aes).ok());

  recipe.aes.reset();
  const auto plain = mustBuild(image, recipe);
  // Sub-header faults, re-sealed so that only the LZ4 checks can see them.
  struct Case {
    std::string name;
    size_t at;
    uint8_t value;
  };
  // Offsets count from the body at 112: compressed length at 0, uncompressed length at 4, CRC at
  // 8, next at 12 and the block from 13.
  const Case cases[] = {
      {"next byte set", 112 + 12, 1},
      {"compressed length past the body", 112 + 3, 0x7F},
      {"uncompressed length too large", 112 + 7, 0x40},
      {"uncompressed CRC", 112 + 8, 0x00},
      {"block byte", 112 + 20, 0xFF},
  };
  for (const auto& c : cases) {
    Bytes bad = plain;
    // The value is an XOR mask, with 0 standing for 0xFF, so the byte changes in each case.
    bad[c.at] ^= c.value ? c.value : 0xFF;
    resealPlainInner(bad);
    const auto r = recoverImage(bad, std::nullopt);
    EXPECT_FALSE(r.ok()) << c.name;
  }
}

}  // namespace
}  // namespace qvo::pkqvo
