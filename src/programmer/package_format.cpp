/*
 * Converts each pkqvo structure between raw bytes and a plain struct, with one reader and one
 * writer sharing the same offset constants, so a layout change must keep both sides in step.
 * Readers test the length first and then pick fields through the little-endian helpers and
 * copyOut; writers start from a filled array and place fields with copyIn. Checksums, signatures
 * and length fields are handed over as found, and comparing them is left to the caller. The
 * functions keep no state between calls.
 */
#include "programmer/package_format.hpp"

#include <algorithm>

namespace qvo {

std::string_view PkqvoFormat::typeName(int type) {
  // The type code is the index, so the order here must follow the PKQVO_TYPE_ constants: 7 gives
  // "BOOT PROG", while 8 or -1 gives PKQVO_UNKNOWN_NAME.
  static constexpr std::string_view names[] = {
      PKQVO_TYPE_BOOTLOADER_NAME, PKQVO_TYPE_PROGBOARD_NAME,     PKQVO_TYPE_RAMBOOT_NAME,
      PKQVO_TYPE_APP_NAME,        PKQVO_TYPE_KEY_NAME,           PKQVO_TYPE_EXTENSION_NAME,
      PKQVO_TYPE_SE_NAME,         PKQVO_TYPE_BOOT_PROGBOARD_NAME};
  if (type < 0 || type >= static_cast<int>(std::size(names))) return PKQVO_UNKNOWN_NAME;
  return names[type];
}

namespace pkqvo {

namespace {

// Envelope header field offsets.
constexpr size_t kEnvHeaderLen = 30;
// The last field ends at byte 42; the writer leaves the other 22 bytes of the 64 zero.
constexpr size_t kEnvSectionCount = 32;
constexpr size_t kEnvInnerOffset = 34;
constexpr size_t kEnvFileLen = 38;

// Package header field offsets.
constexpr size_t kHdrBaseAddr = 4;
constexpr size_t kHdrSize = 8;
constexpr size_t kHdrTimestamp = 12;
constexpr size_t kHdrFilename = 20;
constexpr size_t kHdrFormatVersion = 52;
constexpr size_t kHdrType = 53;
constexpr size_t kHdrObj = 54;
// Fields are packed without padding, so this one spans bytes 55 to 58 and the SE version 61 to 64.
// Bytes 65 to 79 belong to no field and are written as zero.
constexpr size_t kHdrVersionApp = 55;
constexpr size_t kHdrChip = 59;
constexpr size_t kHdrFamily = 60;
constexpr size_t kHdrSeVersion = 61;

// Key body layout: FF FF, key, FF*4, X, Y, FF FF.
constexpr size_t kKeyEnc = 2;
// The sums give X at 22, Y at 54 and the end at 86; two closing filler bytes make up the 88.
constexpr size_t kKeyX = kKeyEnc + 16 + 4;
constexpr size_t kKeyY = kKeyX + 32;
constexpr size_t kKeyEnd = kKeyY + 32;

// The array type sets how many bytes move. Neither copy helper checks bounds, so the caller must
// have made sure that `at + N` fits.
template <size_t N>
void copyOut(ByteSpan data, size_t at, std::array<uint8_t, N>& out) {
  std::copy_n(data.begin() + at, N, out.begin());
}
template <size_t N>
void copyIn(std::span<uint8_t> out, size_t at, const std::array<uint8_t, N>& in) {
  std::copy(in.begin(), in.end(), out.begin() + at);
}

}  // namespace

uint16_t readLe16(ByteSpan d, size_t at) {
  return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t readLe32(ByteSpan d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
         uint32_t(d[at + 3]) << 24;
}

uint64_t readLe64(ByteSpan d, size_t at) {
  return uint64_t(readLe32(d, at)) | uint64_t(readLe32(d, at + 4)) << 32;
}

void writeLe16(std::span<uint8_t> out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void writeLe32(std::span<uint8_t> out, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void writeLe64(std::span<uint8_t> out, size_t at, uint64_t v) {
  writeLe32(out, at, static_cast<uint32_t>(v));
  writeLe32(out, at + 4, static_cast<uint32_t>(v >> 32));
}

// A payload of 34 12 (hex) gives 0x1234, an empty one gives 0, and bytes after the fourth are
// ignored.
uint32_t readLe32Short(ByteSpan payload) {
  uint32_t v = 0;
  for (size_t i = 0; i < std::min<size_t>(payload.size(), 4); ++i)
    v |= uint32_t(payload[i]) << (8 * i);
  return v;
}

// A zero byte is skipped rather than ending the text, so characters after it are still kept.
std::string asciiText(ByteSpan raw) {
  std::string s;
  for (uint8_t b : raw)
    if (b != 0 && b < 0x80) s.push_back(static_cast<char>(b));
  return s;
}

// The size test must come first, as std::equal would otherwise read past the end of a short file.
bool hasEnvelopeSignature(ByteSpan file) {
  const auto& sig = F::PKQVO_SIGNATURE_START;
  return file.size() >= sig.size() && std::equal(sig.begin(), sig.end(), file.begin());
}

// Copies the signature without comparing it; hasEnvelopeSignature does that test.
std::optional<EnvelopeHeader> readEnvelopeHeader(ByteSpan file) {
  if (file.size() < F::PKQVO_SIGNATURE_LEGHT) return std::nullopt;
  EnvelopeHeader h;
  copyOut(file, 0, h.signature);
  copyOut(file, F::PKQVO_SIGNATURE_MD5_OFFSET, h.md5);
  h.header_len = readLe16(file, kEnvHeaderLen);
  h.section_count = readLe16(file, kEnvSectionCount);
  h.inner_offset = readLe32(file, kEnvInnerOffset);
  h.file_len = readLe32(file, kEnvFileLen);
  return h;
}

std::array<uint8_t, F::PKQVO_SIGNATURE_LEGHT> writeEnvelopeHeader(const EnvelopeHeader& h) {
  std::array<uint8_t, F::PKQVO_SIGNATURE_LEGHT> out{};
  copyIn(out, 0, h.signature);
  copyIn(out, F::PKQVO_SIGNATURE_MD5_OFFSET, h.md5);
  writeLe16(out, kEnvHeaderLen, h.header_len);
  writeLe16(out, kEnvSectionCount, h.section_count);
  writeLe32(out, kEnvInnerOffset, h.inner_offset);
  writeLe32(out, kEnvFileLen, h.file_len);
  return out;
}

std::optional<SectionRecord> readSectionRecord(ByteSpan data, uint64_t offset, uint64_t limit) {
  // 64-bit sums: offset + 6 + length cannot wrap for any 32-bit length.
  limit = std::min<uint64_t>(limit, data.size());
  // Testing offset > limit first keeps the unsigned subtraction from wrapping.
  if (offset > limit || limit - offset < F::PKQVO_SIGNATURE_SECTION_SIZE) return std::nullopt;
  SectionRecord r;
  r.type = readLe16(data, offset);
  r.length = readLe32(data, offset + 2);
  const uint64_t payload_at = offset + F::PKQVO_SIGNATURE_SECTION_SIZE;
  // With limit 100 and offset 90 the payload starts at 96, so a length of 4 passes and 5 is
  // refused.
  if (r.length > limit - payload_at) return std::nullopt;
  r.payload = data.subspan(payload_at, r.length);
  return r;
}

// The payload must fit a 32-bit length and must not be a view into `out`, because the first insert
// may move the buffer.
void appendSectionRecord(Bytes& out, uint16_t type, ByteSpan payload) {
  std::array<uint8_t, F::PKQVO_SIGNATURE_SECTION_SIZE> head{};
  writeLe16(head, 0, type);
  writeLe32(head, 2, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
}

std::optional<PackageHeader> readPackageHeader(ByteSpan inner) {
  if (inner.size() < F::PKQVO_HEADER_SIZE) return std::nullopt;
  PackageHeader h;
  h.crc = readLe32(inner, 0);
  h.base_addr = readLe32(inner, kHdrBaseAddr);
  h.size = readLe32(inner, kHdrSize);
  h.timestamp = readLe64(inner, kHdrTimestamp);
  copyOut(inner, kHdrFilename, h.filename);
  h.format_version = inner[kHdrFormatVersion];
  h.type = inner[kHdrType];
  h.obj = inner[kHdrObj];
  h.version_app = readLe32(inner, kHdrVersionApp);
  h.chip = inner[kHdrChip];
  h.family = inner[kHdrFamily];
  h.se_version = readLe32(inner, kHdrSeVersion);
  return h;
}

std::array<uint8_t, F::PKQVO_HEADER_SIZE> writePackageHeader(const PackageHeader& h) {
  std::array<uint8_t, F::PKQVO_HEADER_SIZE> out{};
  writeLe32(out, 0, h.crc);
  writeLe32(out, kHdrBaseAddr, h.base_addr);
  writeLe32(out, kHdrSize, h.size);
  writeLe64(out, kHdrTimestamp, h.timestamp);
  copyIn(out, kHdrFilename, h.filename);
  out[kHdrFormatVersion] = h.format_version;
  out[kHdrType] = h.type;
  out[kHdrObj] = h.obj;
  writeLe32(out, kHdrVersionApp, h.version_app);
  out[kHdrChip] = h.chip;
  out[kHdrFamily] = h.family;
  writeLe32(out, kHdrSeVersion, h.se_version);
  return out;
}

// Dropped characters don't count towards the 31, and the array has 32 bytes, so the last one stays
// zero and ends the name.
std::array<uint8_t, F::PKQVO_FILENAME_FIELD_SIZE> headerFilename(std::string_view name) {
  std::array<uint8_t, F::PKQVO_FILENAME_FIELD_SIZE> field{};
  size_t n = 0;
  for (char c : name) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x80) continue;
    if (n == F::PROGRAMMER_MAX_FNAME) break;
    field[n++] = b;
  }
  return field;
}

// Asks for all 112 bytes up to the body, then reads at offsets relative to the segment. In an
// encrypted package the fields make sense only after decryption.
std::optional<AesCtrSegment> readAesCtrSegment(ByteSpan inner) {
  if (inner.size() < F::PKQVO_BODY_OFFSET) return std::nullopt;
  const auto seg = inner.subspan(F::PKQVO_HEADER_SIZE, F::PKQVO_HEADER_AES_CTR_SIZE);
  AesCtrSegment s;
  s.crc = readLe32(seg, 0);
  s.header_crc = readLe32(seg, 4);
  copyOut(seg, 8, s.product_id);
  return s;
}

// The fields fill 24 bytes; the last 8 stay zero.
std::array<uint8_t, F::PKQVO_HEADER_AES_CTR_SIZE> writeAesCtrSegment(const AesCtrSegment& s) {
  std::array<uint8_t, F::PKQVO_HEADER_AES_CTR_SIZE> out{};
  writeLe32(out, 0, s.crc);
  writeLe32(out, 4, s.header_crc);
  copyIn(out, 8, s.product_id);
  return out;
}

// The lengths are not compared with the body, so a caller must check compressed_len before taking
// the block that follows at byte 13.
std::optional<Lz4SubHeader> readLz4SubHeader(ByteSpan body) {
  if (body.size() < F::PKQVO_LZ4_HEADER_SIZE) return std::nullopt;
  Lz4SubHeader h;
  h.compressed_len = readLe32(body, 0);
  h.uncompressed_len = readLe32(body, 4);
  h.uncompressed_crc = readLe32(body, 8);
  h.next = body[12];
  return h;
}

std::array<uint8_t, F::PKQVO_LZ4_HEADER_SIZE> writeLz4SubHeader(const Lz4SubHeader& h) {
  std::array<uint8_t, F::PKQVO_LZ4_HEADER_SIZE> out{};
  writeLe32(out, 0, h.compressed_len);
  writeLe32(out, 4, h.uncompressed_len);
  writeLe32(out, 8, h.uncompressed_crc);
  out[12] = h.next;
  return out;
}

Lz4Section readLz4Section(ByteSpan payload) {
  // The guard keeps subspan from starting past the end. A 6-byte payload gives a full first word,
  // a second made from two bytes, and zeros for the rest.
  auto word = [&](size_t at) {
    return at < payload.size() ? readLe32Short(payload.subspan(at)) : 0u;
  };
  return {word(0), word(4), word(8), word(12)};
}

std::array<uint8_t, F::PKQVO_LZ4_SECTION_SIZE> writeLz4Section(const Lz4Section& s) {
  std::array<uint8_t, F::PKQVO_LZ4_SECTION_SIZE> out{};
  writeLe32(out, 0, s.compressed_len);
  writeLe32(out, 4, s.uncompressed_len);
  writeLe32(out, 8, s.compressed_crc32);
  writeLe32(out, 12, s.uncompressed_crc32);
  return out;
}

std::optional<KeyPackageBody> readKeyPackageBody(ByteSpan body) {
  if (body.size() < F::PKQVO_KEY_DATA_SIZE) return std::nullopt;
  auto all_ff = [&](size_t from, size_t to) {
    return std::all_of(body.begin() + from, body.begin() + to, [](uint8_t b) { return b == 0xFF; });
  };
  // Filler sits at bytes 0-1, 18-21 and 86-87. Bytes after the 88th are not looked at, so the zero
  // fill of a stored body does no harm.
  if (!all_ff(0, kKeyEnc) || !all_ff(kKeyEnc + 16, kKeyX) ||
      !all_ff(kKeyEnd, F::PKQVO_KEY_DATA_SIZE))
    return std::nullopt;
  KeyPackageBody k;
  copyOut(body, kKeyEnc, k.encryption_key);
  copyOut(body, kKeyX, k.signing_key_x);
  copyOut(body, kKeyY, k.signing_key_y);
  return k;
}

std::array<uint8_t, F::PKQVO_KEY_DATA_SIZE> writeKeyPackageBody(const KeyPackageBody& k) {
  std::array<uint8_t, F::PKQVO_KEY_DATA_SIZE> out;
  // Filling first leaves 0xFF in the gaps between the fields, which readKeyPackageBody insists on.
  out.fill(0xFF);
  copyIn(out, kKeyEnc, k.encryption_key);
  copyIn(out, kKeyX, k.signing_key_x);
  copyIn(out, kKeyY, k.signing_key_y);
  return out;
}

namespace {

// Reads an LZ4 length extension (bytes of 255 continue it) starting at `pos`.
std::optional<size_t> readLz4Extension(ByteSpan block, size_t& pos) {
  size_t total = 0;
  for (;;) {
    // Running out of bytes before one below 255 means the length is cut off.
    if (pos >= block.size()) return std::nullopt;
    const uint8_t b = block[pos++];
    total += b;
    // The bytes 255, 255, 10 add up to 520, and a single 0 is a valid extension adding nothing.
    // `pos` is left just past the last byte read.
    if (b != 255) return total;
  }
}

}  // namespace

// Walks the block without decompressing it. A sequence is measured in encoded bytes: token, length
// extensions, literals and match offset. Match offsets are not checked against the output, so a
// result does not prove that the block decompresses.
std::optional<size_t> lz4LongestSequence(ByteSpan block) {
  size_t pos = 0;
  size_t longest = 0;
  while (pos < block.size()) {
    const size_t start = pos;
    const uint8_t token = block[pos++];
    size_t literals = token >> 4;
    // A nibble of 15 means more length bytes follow: token 0xF0 with 255, 10 stands for 15 + 265 =
    // 280 literals.
    if (literals == 15) {
      auto more = readLz4Extension(block, pos);
      if (!more) return std::nullopt;
      literals += *more;
    }
    // Compares with what is left instead of adding to `pos`, so a huge count cannot wrap.
    if (literals > block.size() - pos) return std::nullopt;
    pos += literals;
    // Only here can a block end well. Token 0x50 with five literals and nothing after it counts as
    // 6 bytes.
    if (pos == block.size()) return std::max(longest, pos - start);  // last: literals only
    if (block.size() - pos < 2) return std::nullopt;
    // Steps over the two-byte match offset.
    pos += 2;
    // The call matters for moving `pos` past the extension; the match length itself is dropped,
    // since it adds no encoded bytes.
    if ((token & 0x0F) == 15 && !readLz4Extension(block, pos)) return std::nullopt;
    longest = std::max(longest, pos - start);
  }
  return std::nullopt;  // empty, or the last sequence carried a match
}

}  // namespace pkqvo
}  // namespace qvo
