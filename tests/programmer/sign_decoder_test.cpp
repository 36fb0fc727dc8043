/*
 * Runs the decoder over packages from the builder, whole and damaged, and checks which parts of
 * the result remain after each failure. The envelope stage checks the digest, lengths and section
 * records and hands on the inner package; the inner stage checks the header CRC, the chip codes
 * and then the segment. Input without the envelope signature goes straight to the inner stage.
 * Many damage tests recompute the checksums after an edit, so that the intended check is the one
 * that fails. The failures share one error code, so the message tells them apart.
 */
#include <gtest/gtest.h>

#include "programmer/package_test_util.hpp"
#include "programmer/sign.hpp"

namespace qvo::pkqvo {
namespace {

using namespace testing;
using S = QVOProgSign;

// Left at its defaults; the four strings below must match its texts word for word.
const QVOProgMessageLanguage kLang;
const std::string kSmall = "The data to decode is too small.";
const std::string kCrc = "The checksum of the decoded data does not match.";
const std::string kData = "The decoded data is not valid even though the checksum matches.";
const std::string kChip = "It was not possible to recognize the chip in the format.";

// An absent span becomes empty bytes, so a match with non-empty bytes also proves that the span
// was there. Inside this namespace it hides the helper of the same name from testing.
Bytes spanBytes(std::optional<ByteSpan> s) {
  return s ? Bytes(s->begin(), s->end()) : Bytes{};
}

// The bytes count up from 0x40 in the key and from 0x90 in the IV, so a changed order or a swap of
// the two would alter the checksum over them.
AesProfile testProfile() {
  AesProfile p;
  for (size_t i = 0; i < p.key.size(); ++i) p.key[i] = static_cast<uint8_t>(0x40 + i);
  for (size_t i = 0; i < p.iv.size(); ++i) p.iv[i] = static_cast<uint8_t>(0x90 + i);
  return p;
}

// Chip 3 with family 5 is a pair the decoder can name, which the round trip relies on.
PackageRecipe baseSpec() {
  PackageRecipe s;
  s.filename = "pomelo_bl.s37";
  s.base_addr = 0x08000000;
  s.timestamp = 1700000000;
  s.type = S::PKQVO_TYPE_BOOTLOADER;
  s.version_app = 0x02040100;
  s.chip = 3;
  s.family = 5;
  s.se_version = 0x00020003;
  return s;
}

// Inner package of an enveloped file, by its envelope header.
Bytes innerOf(const Bytes& file) {
  // The file must carry a readable envelope header with an inner offset inside the file.
  const auto h = readEnvelopeHeader(file);
  return Bytes(file.begin() + h->inner_offset, file.end());
}

void expectSuccess(const PkqvoDecodeResult& r) {
  EXPECT_EQ(r.error, S::ERROR_OK) << r.error_str;
  EXPECT_EQ(r.error_str, "");
  // Full success means that all three parts are present; the failure tests below look at which of
  // them are missing.
  EXPECT_TRUE(r.pkqvo_dict && r.pkqvo_ext && r.pkqvo_data);
}

TEST(PackageDecoder, RoundTripsEveryPackageKind) {
  const Bytes image = patternImage(1000);
  KeyPackageBody keys;
  keys.encryption_key.fill(0x12);
  keys.signing_key_x.fill(0x34);
  keys.signing_key_y.fill(0x56);
  const auto key_layout = writeKeyPackageBody(keys);
  struct Case {
    std::string name;
    std::function<void(PackageRecipe&)> setup;
    // Only a view, so the image and the key layout have to outlive the table.
    ByteSpan image;
    std::string obj_name;
  };
  const Case cases[] = {
      {"plain", [](PackageRecipe&) {}, image, "BIN"},
      {"encrypted", [](PackageRecipe& s) { s.aes = testProfile(); }, image, "BIN|AES"},
      {"compressed", [](PackageRecipe& s) { s.compress = true; }, image, "BIN|LZ4"},
      {"both",
       [](PackageRecipe& s) {
         s.compress = true;
         s.aes = testProfile();
       },
       image, "BIN|AES|LZ4"},
      {"key",
       [](PackageRecipe& s) {
         s.type = S::PKQVO_TYPE_KEY;
         s.base_addr = 0;
         s.version_app = 0;
       },
       key_layout, "BIN"},
      {"key encrypted",
       [](PackageRecipe& s) {
         s.type = S::PKQVO_TYPE_KEY;
         s.aes = testProfile();
       },
       key_layout, "BIN|AES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe recipe = baseSpec();
    c.setup(recipe);
    const Bytes file = mustBuild(c.image, recipe);
    // The decoder is given no key, so the encrypted rows must decode from the clear header and the
    // envelope alone.
    const auto r = S::decoder(file, kLang);
    expectSuccess(r);
    // The lines below read the optional parts, which a failed decode may leave empty.
    if (r.error) continue;
    const auto& d = *r.pkqvo_dict;
    EXPECT_EQ(d.version_app, recipe.version_app);
    EXPECT_EQ(d.se_version, recipe.se_version);
    EXPECT_EQ(d.base_addr, recipe.base_addr);
    EXPECT_EQ(d.timestamp, recipe.timestamp);
    EXPECT_EQ(d.filename, "pomelo_bl.s37");
    EXPECT_EQ(d.type, recipe.type);
    EXPECT_EQ(d.type_name, std::string(S::typeName(recipe.type)));
    EXPECT_EQ(d.obj_name, c.obj_name);
    EXPECT_EQ(d.chip, 3);
    EXPECT_EQ(d.family, 5);
    EXPECT_EQ(d.chip_name, "EFR32MG24A010F1536GM40");
    EXPECT_EQ(d.family_name, "EFR32MG24");
    const Bytes inner = innerOf(file);
    EXPECT_EQ(spanBytes(r.pkqvo_data), inner);
    // bin_data is the body as stored, after the 80-byte header and 32-byte segment. For an
    // encrypted package it is still ciphertext.
    EXPECT_EQ(spanBytes(d.bin_data), Bytes(inner.begin() + 112, inner.end()));
    EXPECT_EQ(d.size, inner.size() - 112);
    // A missing size turns into 1 here and fails the check instead of passing as zero.
    EXPECT_EQ(d.size.value_or(1) % 16, 0u);
    // The inner package recovers to the image, which proves segment, cipher and LZ4 sections.
    const auto rec = recoverImage(inner, recipe.aes);
    ASSERT_TRUE(rec.ok()) << rec.error;
    // Without compression the recovered body keeps its zero fill, 1008 bytes for the 1000-byte
    // image, so only the front is compared.
    EXPECT_EQ(Bytes(rec.body.begin(), rec.body.begin() + c.image.size()),
              Bytes(c.image.begin(), c.image.end()));
    const auto& e = *r.pkqvo_ext;
    EXPECT_EQ(e.filename_full_original, "pomelo_bl.s37");
    // The digest is taken over the image given to the builder, before compression, fill and
    // encryption.
    EXPECT_EQ(e.filemd5_full_original, spanBytes(*md5(c.image)));
    // The key checksum and the LZ4 values appear exactly when the recipe uses that feature, while
    // the body checksum is there in each row.
    EXPECT_EQ(e.aes_key_crcr32.has_value(), recipe.aes.has_value());
    EXPECT_EQ(e.lz4_struct.has_value(), recipe.compress);
    EXPECT_TRUE(e.fw_crc32);
  }
}

TEST(PackageDecoder, EnvelopeValuesMatchWhatTheySummarise) {
  const Bytes image = patternImage(3000);
  PackageRecipe recipe = baseSpec();
  recipe.compress = true;
  recipe.aes = testProfile();
  const Bytes file = mustBuild(image, recipe);
  const auto r = S::decoder(file, kLang);
  expectSuccess(r);
  const auto rec = recoverImage(innerOf(file), recipe.aes);
  ASSERT_TRUE(rec.ok()) << rec.error;
  const auto& e = *r.pkqvo_ext;
  // The checksum runs over the 32 key bytes followed by the 16 IV bytes; the reverse order would
  // give another value.
  Bytes key_iv(recipe.aes->key.begin(), recipe.aes->key.end());
  key_iv.insert(key_iv.end(), recipe.aes->iv.begin(), recipe.aes->iv.end());
  EXPECT_EQ(e.aes_key_crcr32, crc32(key_iv));
  ASSERT_TRUE(e.lz4_struct);
  EXPECT_EQ(e.lz4_struct->uncompressed_len, image.size());
  EXPECT_EQ(e.lz4_struct->uncompressed_crc32, crc32(image));
  EXPECT_LT(e.lz4_struct->compressed_len, image.size());
  // FW_CRC32 covers the plain body: sub-header, block and zero fill.
  Bytes inner = innerOf(file);
  // The keystream begins with the segment at 80. Starting at 112 would put it two blocks out of
  // step. The span points into inner, so the decryption changes inner in place.
  std::span rest = std::span(inner).subspan(80);
  ASSERT_TRUE(aes256CtrXor(recipe.aes->key, recipe.aes->iv, rest));
  const auto body = ByteSpan(inner).subspan(112);
  EXPECT_EQ(e.fw_crc32, crc32(body));
  // The block starts after the 13-byte sub-header, and its CRC leaves out the zero fill that the
  // body CRC includes.
  const auto block = body.subspan(13, e.lz4_struct->compressed_len);
  EXPECT_EQ(e.lz4_struct->compressed_crc32, crc32(block));
}

TEST(PackageDecoder, LayoutSizesOfASmallPlainPackage) {
  PackageRecipe recipe = baseSpec();
  recipe.filename = "abcdefghij";
  const Bytes file = mustBuild(patternImage(100), recipe);
  const auto h = readEnvelopeHeader(file);
  // After the 64-byte header come three records, each with a 6-byte head: 4 + 6 for the body
  // checksum, 10 + 6 for the name and 16 + 6 for the MD5, so the inner package starts at 112.
  EXPECT_EQ(h->inner_offset, 64u + 10 + 16 + 22);
  EXPECT_EQ(h->section_count, 3);
  EXPECT_EQ(h->file_len, file.size());
  const auto r = S::decoder(file, kLang);
  expectSuccess(r);
  EXPECT_EQ(r.pkqvo_data->size(), 224u);
  EXPECT_EQ(r.pkqvo_dict->size, 112u);
}

TEST(PackageDecoder, InnerPackageWithoutEnvelope) {
  PackageRecipe recipe = baseSpec();
  recipe.envelope = false;
  const Bytes inner = mustBuild(patternImage(100), recipe);
  ASSERT_EQ(inner.size(), 224u);
  const auto r = S::decoder(inner, kLang);
  expectSuccess(r);
  EXPECT_EQ(spanBytes(r.pkqvo_data), inner);
  // Without an envelope pkqvo_ext is still present, but these fields in it stay empty.
  EXPECT_FALSE(r.pkqvo_ext->filename_full_original || r.pkqvo_ext->fw_crc32 ||
               r.pkqvo_ext->filemd5_full_original);
}

// ---- Envelope stage failures --------------------------------------------------------------

struct EnvelopeCase {
  std::string name;
  // Takes its own copy, so the good file is unchanged for the next row.
  std::function<Bytes(Bytes)> damage;
  std::string message;
};

// Edits four bytes and by default recomputes the MD5, so the edit gets past the digest and reaches
// the checks on lengths and records.
Bytes setLe32At(Bytes f, size_t at, uint32_t v, bool reseal = true) {
  writeLe32(f, at, v);
  if (reseal) resealEnvelope(f);
  return f;
}

TEST(PackageDecoder, EnvelopeFailuresKeepTheWholeInputAndNoHeaderFields) {
  PackageRecipe recipe = baseSpec();
  recipe.filename = "abcdefghij";
  const Bytes good = mustBuild(patternImage(100), recipe);  // records at 64, 74, 90; inner at 112
  // Rows that expect kCrc leave the digest stale, and those that expect kData reseal it. Of the
  // payload rows, a length of 17 at record 90 ends at 90 + 6 + 17 = 113, one past the inner
  // offset. A length of 0xFFFFFFFE at record 64 would end at 68 if added up in 32 bits.
  const EnvelopeCase cases[] = {
      {"byte after the digest",
       [](Bytes f) {
         f[40] ^= 1;
         return f;
       },
       kCrc},
      {"section count",
       [](Bytes f) {
         f[32] ^= 1;
         return f;
       },
       kCrc},
      {"digest itself",
       [](Bytes f) {
         f[14] ^= 1;
         return f;
       },
       kCrc},
      {"last byte",
       [](Bytes f) {
         f.back() ^= 1;
         return f;
       },
       kCrc},
      {"one byte appended",
       [](Bytes f) {
         f.push_back(0);
         return f;
       },
       kCrc},
      {"file length", [](Bytes f) { return setLe32At(f, 38, uint32_t(f.size() - 1)); }, kData},
      {"appended and resealed",
       [](Bytes f) {
         f.push_back(0);
         // The digest now fits again, so what is left to notice is that file_len is one less than
         // the real size.
         resealEnvelope(f);
         return f;
       },
       kData},
      {"inner offset at the end", [](Bytes f) { return setLe32At(f, 34, uint32_t(f.size())); },
       kData},
      {"inner offset past the end", [](Bytes f) { return setLe32At(f, 34, 0xFFFFFFFF); }, kData},
      {"header length leaves no room",
       [](Bytes f) {
         // From 107 to the inner offset at 112 there are 5 bytes, too few for a 6-byte record
         // head.
         writeLe16(f, 30, 107);
         resealEnvelope(f);
         return f;
       },
       kData},
      {"header length at 65535",
       [](Bytes f) {
         // The largest value the field can hold, far past the inner offset.
         writeLe16(f, 30, 0xFFFF);
         resealEnvelope(f);
         return f;
       },
       kData},
      {"payload crosses the inner offset", [](Bytes f) { return setLe32At(f, 90 + 2, 17); }, kData},
      {"payload length wraps 32 bits", [](Bytes f) { return setLe32At(f, 64 + 2, 0xFFFFFFFE); },
       kData},
      {"more records than there are",
       [](Bytes f) {
         // The three real records end exactly at 112, so a fourth has no bytes to read.
         writeLe16(f, 32, 4);
         resealEnvelope(f);
         return f;
       },
       kData},
      {"count 65535",
       [](Bytes f) {
         writeLe16(f, 32, 0xFFFF);
         resealEnvelope(f);
         return f;
       },
       kData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bad = c.damage(good);
    const auto r = S::decoder(bad, kLang);
    EXPECT_EQ(r.error, S::ERROR_INVALID);
    EXPECT_EQ(r.error_str, c.message);
    // No header fields at all, because the inner stage is not reached.
    EXPECT_FALSE(r.pkqvo_dict);
    ASSERT_TRUE(r.pkqvo_ext);
    // On an envelope failure the data part is the whole input, not a guess at the inner package.
    EXPECT_EQ(spanBytes(r.pkqvo_data), bad);
  }
}

TEST(PackageDecoder, EnvelopeFailureKeepsTheRecordsReadBeforeIt) {
  const Bytes inner = mustBuild(patternImage(100), [] {
    auto s = baseSpec();
    s.envelope = false;
    return s;
  }());
  EnvelopeParts p;
  p.sections = record(3, Bytes{0x78, 0x56, 0x34, 0x12});
  const auto bad = record(0, bytesOf("name-too-long"));
  // The head announces 13 bytes but only 10 come before the inner offset. The file goes on after
  // that point with the inner package, and the name must not be filled up from there.
  p.sections.insert(p.sections.end(), bad.begin(), bad.end() - 3);  // cut by the inner offset
  p.section_count = 2;
  const Bytes file = makeEnvelope(p, inner);
  const auto r = S::decoder(file, kLang);
  EXPECT_EQ(r.error_str, kData);
  // The first record was complete and is kept, though the result as a whole is an error. Its
  // payload is read as little-endian.
  EXPECT_EQ(r.pkqvo_ext->fw_crc32, 0x12345678u);
  EXPECT_FALSE(r.pkqvo_ext->filename_full_original);
}

TEST(PackageDecoder, EnvelopeWithoutRecords) {
  auto recipe = baseSpec();
  recipe.envelope = false;
  const Bytes inner = mustBuild(patternImage(100), recipe);
  struct Case {
    uint16_t header_len;
    std::optional<uint32_t> inner_offset;
    // Bytes between the 64-byte header and the inner package that no record accounts for.
    Bytes gap;
    int error;
  };
  const Case cases[] = {
      {64, std::nullopt, {}, S::ERROR_OK},
      {64, 70, Bytes(6, 0), S::ERROR_INVALID},  // the header length must equal the inner offset
      {70, 70, Bytes(6, 0), S::ERROR_OK},       // the header length is not compared with 64
  };
  for (const auto& c : cases) {
    EnvelopeParts p;
    p.sections = c.gap;
    p.header_len = c.header_len;
    // When this is empty, makeEnvelope puts the inner package right after the gap.
    p.inner_offset = c.inner_offset;
    const Bytes file = makeEnvelope(p, inner);
    const auto r = S::decoder(file, kLang);
    EXPECT_EQ(r.error, c.error) << c.header_len;
    EXPECT_EQ(r.error_str, c.error == S::ERROR_OK ? "" : kData);
    if (c.error == S::ERROR_OK) {
      EXPECT_EQ(spanBytes(r.pkqvo_data), inner);
    }
  }
}

TEST(PackageDecoder, SectionRecordsInAnyOrderAndCount) {
  auto recipe = baseSpec();
  recipe.envelope = false;
  const Bytes inner = mustBuild(patternImage(100), recipe);
  EnvelopeParts p;
  const Bytes records[] = {
      record(9, bytesOf("unknown")),
      record(0, bytesOf("first.bin")),
      record(2, Bytes{0x34, 0x12}),                   // short: high bytes count as zero
      record(3, Bytes{1, 2, 3, 4, 5, 6}),             // long: bytes past the fourth ignored
      record(4, Bytes{9, 0, 0, 0, 8}),                // short LZ4 payload
      record(0, Bytes{'s', 0, 'e', 0xC3, 'c', '2'}),  // the later one wins, cleaned
      record(1, Bytes{}),
  };
  for (const auto& r : records) p.sections.insert(p.sections.end(), r.begin(), r.end());
  // Set before the extra bytes are added, so the count covers the real records only.
  p.section_count = static_cast<uint16_t>(std::size(records));
  p.sections.resize(p.sections.size() + 5, 0xEE);  // bytes before the inner package go unread
  const Bytes file = makeEnvelope(p, inner);
  const auto r = S::decoder(file, kLang);
  expectSuccess(r);
  const auto& e = *r.pkqvo_ext;
  // The zero byte and the non-ASCII byte are dropped from the later name, which leaves s, e, c and
  // 2.
  EXPECT_EQ(e.filename_full_original, "sec2");
  EXPECT_EQ(e.aes_key_crcr32, 0x1234u);
  EXPECT_EQ(e.fw_crc32, 0x04030201u);
  // The 5 bytes give a first word of 9 and the low byte of the second word, 8; the rest reads as
  // zero.
  EXPECT_EQ(e.lz4_struct, (Lz4Section{9, 8, 0, 0}));
  // An empty payload still counts as a section: the value is present with no bytes, unlike a
  // missing one.
  EXPECT_EQ(e.filemd5_full_original, Bytes{});
  EXPECT_EQ(spanBytes(r.pkqvo_data), inner);
}

TEST(PackageDecoder, BuilderExtraAndDuplicateSections) {
  auto recipe = baseSpec();
  recipe.extra_sections = {{9, bytesOf("skip me")}, {0, bytesOf("renamed.bin")}};
  const Bytes file = mustBuild(patternImage(64), recipe);
  // The three usual records plus the two extra ones.
  EXPECT_EQ(readEnvelopeHeader(file)->section_count, 5);
  const auto r = S::decoder(file, kLang);
  expectSuccess(r);
  // Extra sections are written after the usual ones, so the second name record is the later one
  // and wins. The name in the inner header is not affected.
  EXPECT_EQ(r.pkqvo_ext->filename_full_original, "renamed.bin");
  EXPECT_EQ(r.pkqvo_dict->filename, "pomelo_bl.s37");
}

TEST(PackageDecoder, ASignatureByteChangedMakesTheWholeFileTheInnerPackage) {
  Bytes file = mustBuild(patternImage(100), baseSpec());
  // Offset 3 is inside the signature, so the file no longer counts as enveloped.
  file[3] ^= 0x20;
  const auto r = S::decoder(file, kLang);
  EXPECT_EQ(r.error_str, kCrc);  // the envelope bytes do not carry a header CRC
  // The inner stage was the one that failed, so there is a header part but no envelope part and no
  // data.
  EXPECT_TRUE(r.pkqvo_dict);
  EXPECT_FALSE(r.pkqvo_ext);
  EXPECT_FALSE(r.pkqvo_data);
}

// ---- Inner stage ------------------------------------------------------------------------

Bytes plainInner(std::function<void(PackageRecipe&)> setup = {}) {
  auto recipe = baseSpec();
  recipe.envelope = false;
  if (setup) setup(recipe);
  return mustBuild(patternImage(100), recipe);
}

TEST(PackageDecoder, TooSmallInputs) {
  // The whole signature, then zeros up to one byte less than the 64-byte envelope header.
  Bytes sig63(PkqvoFormat::PKQVO_SIGNATURE_START.begin(), PkqvoFormat::PKQVO_SIGNATURE_START.end());
  sig63.resize(63, 0);
  const Bytes inner = plainInner();
  // 127 is one byte less than a header, a segment and one 16-byte block: 80 + 32 + 16 = 128.
  for (const Bytes& in : {Bytes{}, Bytes(1, 0), sig63, Bytes(inner.begin(), inner.begin() + 127)}) {
    const auto r = S::decoder(in, kLang);
    EXPECT_EQ(r.error, S::ERROR_INVALID) << in.size();
    EXPECT_EQ(r.error_str, kSmall);
    // The header part exists but holds no version, as nothing was read from the input.
    ASSERT_TRUE(r.pkqvo_dict);
    EXPECT_FALSE(r.pkqvo_dict->version_app);
    EXPECT_FALSE(r.pkqvo_ext || r.pkqvo_data);
  }
  // An enveloped file whose inner package is too small fails in the inner stage.
  EnvelopeParts p;
  // The envelope is in order and has no records, so the failure comes from the package inside it.
  // Its envelope part is dropped from the result even so.
  const Bytes file = makeEnvelope(p, ByteSpan(inner).first(127));
  const auto r = S::decoder(file, kLang);
  EXPECT_EQ(r.error_str, kSmall);
  EXPECT_FALSE(r.pkqvo_ext);
}

TEST(PackageDecoder, InnerFailuresHoldTheFieldsSetBeforeThem) {
  struct Case {
    std::string name;
    std::function<void(Bytes&)> damage;
    std::string message;
    // Whether the failure comes after the header fields are set, and whether it comes after the
    // chip fields and bin_data are set.
    bool header_fields, chip_fields;
  };
  // The rows follow the order of the checks: header CRC, chip codes, segment. Rows that are not
  // resealed fail at the first checksum covering the changed byte.
  const Case cases[] = {
      {"header byte", [](Bytes& b) { b[20] ^= 1; }, kCrc, false, false},
      {"header CRC", [](Bytes& b) { b[0] ^= 1; }, kCrc, false, false},
      {"legacy code 9",
       [](Bytes& b) {
         // With a chip byte of 0 the family byte is read as a single legacy code, and 9 is not a
         // known one.
         b[59] = 0;
         b[60] = 9;
         resealPlainInner(b);
       },
       kChip, true, false},
      {"chip 255",
       [](Bytes& b) {
         b[59] = 255;
         // The header CRC must hold again, or the decoder would stop there with the checksum
         // message.
         resealPlainInner(b);
       },
       kChip, true, false},
      {"family 255",
       [](Bytes& b) {
         b[60] = 255;
         resealPlainInner(b);
       },
       kChip, true, false},
      {"segment copy of the header CRC",
       [](Bytes& b) {
         b[84] ^= 1;
         // With the segment CRC made right again, only the comparison of the copy at 84 with the
         // real header CRC can fail.
         writeLe32(b, 80, crc32(ByteSpan(b).subspan(84)));
       },
       kCrc, true, true},
      {"segment CRC", [](Bytes& b) { b[81] ^= 1; }, kCrc, true, true},
      {"body byte", [](Bytes& b) { b[150] ^= 1; }, kCrc, true, true},
      {"product id byte", [](Bytes& b) { b[90] ^= 1; }, kCrc, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes inner = plainInner();
    c.damage(inner);
    const auto r = S::decoder(inner, kLang);
    EXPECT_EQ(r.error, S::ERROR_INVALID);
    EXPECT_EQ(r.error_str, c.message);
    EXPECT_FALSE(r.pkqvo_ext || r.pkqvo_data);
    ASSERT_TRUE(r.pkqvo_dict);
    const auto& d = *r.pkqvo_dict;
    EXPECT_EQ(d.version_app.has_value(), c.header_fields);
    EXPECT_EQ(d.obj_name.has_value(), c.header_fields);
    EXPECT_EQ(d.chip.has_value(), c.chip_fields);
    EXPECT_EQ(d.family_name.has_value(), c.chip_fields);
    // bin_data is set before the segment is checked, so it is there even when that check fails.
    EXPECT_EQ(d.bin_data.has_value(), c.chip_fields);
  }
}

TEST(PackageDecoder, EncryptedPackagesAreCheckedUpToTheHeader) {
  auto encrypted = [](PackageRecipe& s) { s.aes = testProfile(); };
  Bytes inner = plainInner(encrypted);
  // Offsets 150 and 81 lie in the encrypted part. Without a key the decoder can't check the
  // segment, so both changes go unnoticed.
  inner[150] ^= 1;
  inner[81] ^= 1;
  auto r = S::decoder(inner, kLang);
  expectSuccess(r);
  EXPECT_EQ(r.pkqvo_dict->version_app, baseSpec().version_app);
  EXPECT_EQ(r.pkqvo_dict->chip_name, "EFR32MG24A010F1536GM40");
  // Offset 30 is in the file name, inside the header that is stored in clear and covered by its
  // CRC.
  inner[30] ^= 1;  // the header stays covered
  r = S::decoder(inner, kLang);
  EXPECT_EQ(r.error_str, kCrc);
}

TEST(PackageDecoder, HeaderFieldsByTheTable) {
  struct Case {
    std::function<void(Bytes&)> edit;
    std::function<void(const PkqvoDict&)> check;
  };
  const Case cases[] = {
      {[](Bytes& b) { b[59] = 0, b[60] = 3; },
       [](const PkqvoDict& d) {
         // Chip byte 0 and legacy code 3 are translated into a chip and family pair, so the chip
         // reported is 8 and not the stored 0.
         EXPECT_EQ(d.chip, 8);
         EXPECT_EQ(d.family, 3);
         EXPECT_EQ(d.chip_name, "MGM210PA32JIA");
         EXPECT_EQ(d.family_name, "MGM21");
       }},
      {[](Bytes& b) { b[59] = 5, b[60] = 0; },
       [](const PkqvoDict& d) {
         // Chip and family are named apart from each other: an unknown chip within a known family
         // is no error.
         EXPECT_EQ(d.chip_name, "UNKNOWN");
         EXPECT_EQ(d.family_name, "ZGM13");
       }},
      {[](Bytes& b) { b[59] = 1, b[60] = 9; },
       [](const PkqvoDict& d) {
         // Even when neither has a name the package decodes; the failing codes are 255 and the
         // unknown legacy ones.
         EXPECT_EQ(d.chip_name, "UNKNOWN");
         EXPECT_EQ(d.family_name, "UNKNOWN");
       }},
      {[](Bytes& b) { b[53] = 9; }, [](const PkqvoDict& d) { EXPECT_EQ(d.type_name, "UNKNOWN"); }},
      {[](Bytes& b) { b[53] = 6; }, [](const PkqvoDict& d) { EXPECT_EQ(d.type_name, "SE"); }},
      {[](Bytes& b) { b[52] = 2, b[8] = 0x55; },  // structure version and size go unchecked
       [](const PkqvoDict& d) { EXPECT_EQ(d.size, 0x55u); }},
      {[](Bytes& b) { b[54] = 0; },  // AES bit clear: segment still checked, and it holds
       [](const PkqvoDict& d) { EXPECT_EQ(d.obj_name, "N/A"); }},
      {[](Bytes& b) { b[54] = 0x81; }, [](const PkqvoDict& d) { EXPECT_EQ(d.obj_name, "BIN"); }},
      {[](Bytes& b) {
         const Bytes name = {'a', 'b', 0, 'c', 'd', 0x80, 0xFF, 'e'};
         // Clears the old name first. The new bytes cover only 8 of its 13 characters, and the
         // leftover l.s37 would end up in the result.
         std::fill(b.begin() + 20, b.begin() + 52, 0);
         std::copy(name.begin(), name.end(), b.begin() + 20);
       },
       [](const PkqvoDict& d) { EXPECT_EQ(d.filename, "abcde"); }},
      {[](Bytes& b) { std::fill(b.begin() + 12, b.begin() + 20, 0xFF); },
       [](const PkqvoDict& d) { EXPECT_EQ(d.timestamp, UINT64_MAX); }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The rows have no names, so the index marks the one that fails.
    SCOPED_TRACE(i);
    Bytes inner = plainInner();
    cases[i].edit(inner);
    // Makes the header CRC, its copy and the segment CRC agree with the edited bytes, so that
    // decoding gets past them.
    resealPlainInner(inner);
    const auto r = S::decoder(inner, kLang);
    ASSERT_EQ(r.error, S::ERROR_OK) << r.error_str;
    cases[i].check(*r.pkqvo_dict);
  }
}

TEST(PackageDecoder, ObjDisplayForm) {
  // Bit 0 is BIN, bit 1 AES and bit 2 LZ4, each written with a space in front. Higher bits are
  // ignored, so 0x81 reads like 1, and a value with none of the three bits gives no text.
  const std::pair<int, std::optional<std::string>> raw[] = {
      {0, std::nullopt},   {1, " BIN"},    {3, " BIN AES"},   {6, " AES LZ4"},
      {7, " BIN AES LZ4"}, {0x81, " BIN"}, {8, std::nullopt}, {0xF8, std::nullopt}};
  for (const auto& [obj, text] : raw) EXPECT_EQ(S::obj_parse_int_to_str(obj), text) << obj;
  // The decoder shows the same names joined by bars without the leading space, and N/A where there
  // is no text.
  const std::pair<int, std::string> shown[] = {{3, "BIN|AES"}, {6, "AES|LZ4"}, {7, "BIN|AES|LZ4"},
                                               {8, "N/A"},     {2, "AES"},     {4, "LZ4"}};
  for (const auto& [obj, text] : shown) {
    Bytes inner = plainInner();
    // Only the label changes and the body stays plain, so this test compares the name and not the
    // error code.
    inner[54] = static_cast<uint8_t>(obj);
    resealPlainInner(inner);
    EXPECT_EQ(S::decoder(inner, kLang).pkqvo_dict->obj_name, text) << obj;
  }
}

TEST(PackageDecoder, MessagesComeFromTheLanguageTable) {
  QVOProgMessageLanguage lang;
  lang.STRING_ERROR_DECODE_SMALL = "small!";
  lang.STRING_ERROR_DECODE_CRC = "crc!";
  lang.STRING_ERROR_DECODE_DATA = "data!";
  lang.STRING_ERROR_CHIP_DECODE_INT = "chip!";
  Bytes chip_bad = plainInner();
  // Legacy code 8 is unknown, like the 9 used above.
  chip_bad[59] = 0, chip_bad[60] = 8;
  resealPlainInner(chip_bad);
  Bytes file = mustBuild(patternImage(100), baseSpec());
  Bytes md5_bad = file;
  // Left without a new digest, so the checksum message is the one to expect.
  md5_bad.back() ^= 1;
  // Sets the stored file length to 1 and reseals, so the digest holds and the length check fails.
  Bytes len_bad = setLe32At(file, 38, 1);
  EXPECT_EQ(S::decoder(ByteSpan{}, lang).error_str, "small!");
  EXPECT_EQ(S::decoder(md5_bad, lang).error_str, "crc!");
  EXPECT_EQ(S::decoder(len_bad, lang).error_str, "data!");
  EXPECT_EQ(S::decoder(chip_bad, lang).error_str, "chip!");
}

TEST(PackageDecoder, StagesAlsoRunOnTheirOwn) {
  // Calls the two stages by hand in the order they depend on: the envelope stage gives the inner
  // package, which is then the input of the inner stage.
  const Bytes file = mustBuild(patternImage(100), baseSpec());
  const auto env = S::_decoder_pkqvo_ext(file, kLang);
  EXPECT_EQ(env.error, S::ERROR_OK);
  EXPECT_FALSE(env.pkqvo_dict);
  EXPECT_EQ(spanBytes(env.pkqvo_data), innerOf(file));
  const auto inner = S::_decoder_pkqvo(*env.pkqvo_data, PkqvoExtractDict{}, kLang);
  EXPECT_EQ(inner.error, S::ERROR_OK);
  // The inner stage fills only the header part by itself; the full result checked by expectSuccess
  // also has the envelope part and the data.
  EXPECT_FALSE(inner.pkqvo_ext || inner.pkqvo_data);
  EXPECT_EQ(inner.pkqvo_dict->filename, "pomelo_bl.s37");
}

}  // namespace
}  // namespace qvo::pkqvo
