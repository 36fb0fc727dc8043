#pragma once
// The pkqvo package layout: constants, little-endian field access and one reader and one writer
// per structure. Readers take byte spans and check every bound themselves; nothing here lays a
// struct over raw memory.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/qvo_aux.hpp"

namespace qvo {

struct PkqvoFormat {
  static constexpr size_t BLOCK_SIZE = 16;

  // Envelope.
  static constexpr std::array<uint8_t, 14> PKQVO_SIGNATURE_START = {
      '.', 'p', 'k', 'q', 'v', 'o', 0x86, 0xCA, 0xD5, 0x22, 0xC5, 0x0C, 0x44, 0x94};
  static constexpr size_t PKQVO_SIGNATURE_LEGHT = 64;   // envelope header size
  static constexpr size_t PKQVO_SIGNATURE_LENGHT = 64;  // value of its header-length field
  static constexpr size_t PKQVO_SIGNATURE_SECTION_SIZE = 6;
  static constexpr size_t PKQVO_SIGNATURE_MD5_OFFSET = 14;
  static constexpr size_t PKQVO_SIGNATURE_MD5_FROM = 30;  // the digest covers 30..end

  static constexpr uint16_t PKQVO_SIGNATURE_SECTION_TYPE_FILENAME = 0;
  static constexpr uint16_t PKQVO_SIGNATURE_SECTION_TYPE_FILEMD5 = 1;
  static constexpr uint16_t PKQVO_SIGNATURE_SECTION_TYPE_AES_CRC = 2;
  static constexpr uint16_t PKQVO_SIGNATURE_SECTION_TYPE_FW_CRC32 = 3;
  static constexpr uint16_t PKQVO_SIGNATURE_SECTION_TYPE_LZ4 = 4;

  // Inner package.
  static constexpr size_t PKQVO_HEADER_SIZE = 5 * BLOCK_SIZE;
  static constexpr size_t PKQVO_HEADER_AES_CTR_SIZE = 2 * BLOCK_SIZE;
  static constexpr size_t PKQVO_BODY_OFFSET = PKQVO_HEADER_SIZE + PKQVO_HEADER_AES_CTR_SIZE;
  static constexpr size_t PKQVO_INNER_MIN_SIZE = PKQVO_BODY_OFFSET + BLOCK_SIZE;
  static constexpr uint8_t PKQVO_FORMAT_VERSION = 1;
  static constexpr size_t PROGRAMMER_MAX_FNAME = 31;
  static constexpr size_t PKQVO_FILENAME_FIELD_SIZE = PROGRAMMER_MAX_FNAME + 1;
  static constexpr size_t PKQVO_PRODUCT_ID_SIZE = 16;
  static constexpr size_t PKQVO_LZ4_HEADER_SIZE = 13;
  static constexpr size_t PKQVO_LZ4_SECTION_SIZE = 16;
  static constexpr size_t PKQVO_LZ4_MAX_SEQUENCE = 8192;
  static constexpr size_t PKQVO_KEY_DATA_SIZE = 88;
  static constexpr size_t PKQVO_MAX_IMAGE_SIZE = 4194304;  // images must be shorter
  static constexpr size_t PKQVO_AES_KEY_SIZE = 32;
  static constexpr size_t PKQVO_AES_IV_SIZE = 16;

  static constexpr uint8_t PKQVO_TYPE_BOOTLOADER = 0;
  static constexpr uint8_t PKQVO_TYPE_PROGBOARD = 1;
  static constexpr uint8_t PKQVO_TYPE_RAMBOOT = 2;
  static constexpr uint8_t PKQVO_TYPE_APP = 3;
  static constexpr uint8_t PKQVO_TYPE_KEY = 4;
  static constexpr uint8_t PKQVO_TYPE_EXTENSION = 5;
  static constexpr uint8_t PKQVO_TYPE_SE = 6;
  static constexpr uint8_t PKQVO_TYPE_BOOT_PROGBOARD = 7;
  static constexpr std::string_view PKQVO_TYPE_BOOTLOADER_NAME = "BOOT";
  static constexpr std::string_view PKQVO_TYPE_PROGBOARD_NAME = "PROGBOARD";
  static constexpr std::string_view PKQVO_TYPE_RAMBOOT_NAME = "BOOT RAM";
  static constexpr std::string_view PKQVO_TYPE_APP_NAME = "APP";
  static constexpr std::string_view PKQVO_TYPE_KEY_NAME = "KEY";
  static constexpr std::string_view PKQVO_TYPE_EXTENSION_NAME = "EXTENSION";
  static constexpr std::string_view PKQVO_TYPE_SE_NAME = "SE";
  static constexpr std::string_view PKQVO_TYPE_BOOT_PROGBOARD_NAME = "BOOT PROG";
  static constexpr std::string_view PKQVO_UNKNOWN_NAME = "UNKNOWN";

  static constexpr uint8_t PKQVO_OBJ_FORMAT_BIN = 1;
  static constexpr uint8_t PKQVO_OBJ_FORMAT_AES_CTR = 2;
  static constexpr uint8_t PKQVO_OBJ_FORMAT_LZ4 = 4;
  static constexpr std::string_view PKQVO_OBJ_FORMAT_BIN_NAME = "BIN";
  static constexpr std::string_view PKQVO_OBJ_FORMAT_AES_CTR_NAME = "AES";
  static constexpr std::string_view PKQVO_OBJ_FORMAT_LZ4_NAME = "LZ4";

  // Name of a package type, or PKQVO_UNKNOWN_NAME.
  static std::string_view typeName(int type);
};

// The largest file each kind of upgrade reads. Images must be shorter than the package limit;
// a package adds its headers, section records and at most LZ4's worst-case growth
// (n / 255 + 16 bytes, 16 KiB for 4 MiB) to that, which 64 KiB covers.
inline constexpr size_t kMaxImageFile = PkqvoFormat::PKQVO_MAX_IMAGE_SIZE - 1;
inline constexpr size_t kMaxPackageFile = PkqvoFormat::PKQVO_MAX_IMAGE_SIZE + 64 * 1024;

namespace pkqvo {

using F = PkqvoFormat;

// ---- Little-endian fields -------------------------------------------------------------------
// The caller guarantees `at + N <= data.size()`; the structure readers check that once.
uint16_t readLe16(ByteSpan data, size_t at);
uint32_t readLe32(ByteSpan data, size_t at);
uint64_t readLe64(ByteSpan data, size_t at);
void writeLe16(std::span<uint8_t> out, size_t at, uint16_t v);
void writeLe32(std::span<uint8_t> out, size_t at, uint32_t v);
void writeLe64(std::span<uint8_t> out, size_t at, uint64_t v);
// Up to the first four bytes; missing high-order bytes count as zero.
uint32_t readLe32Short(ByteSpan payload);

// Bytes outside ASCII and zero bytes dropped.
std::string asciiText(ByteSpan raw);

// ---- Envelope header (64 bytes) -----------------------------------------------------------
struct EnvelopeHeader {
  std::array<uint8_t, 14> signature = F::PKQVO_SIGNATURE_START;
  std::array<uint8_t, 16> md5{};
  uint16_t header_len = F::PKQVO_SIGNATURE_LENGHT;
  uint16_t section_count = 0;
  uint32_t inner_offset = 0;
  uint32_t file_len = 0;
};
bool hasEnvelopeSignature(ByteSpan file);
// nullopt when shorter than the header.
std::optional<EnvelopeHeader> readEnvelopeHeader(ByteSpan file);
std::array<uint8_t, F::PKQVO_SIGNATURE_LEGHT> writeEnvelopeHeader(const EnvelopeHeader& h);

// ---- Section record (6 bytes + payload) ---------------------------------------------------
struct SectionRecord {
  uint16_t type = 0;
  uint32_t length = 0;
  ByteSpan payload;  // view into the input
};
// The record at `offset`, when its head and payload end at or before `limit` (<= data.size()).
std::optional<SectionRecord> readSectionRecord(ByteSpan data, uint64_t offset, uint64_t limit);
void appendSectionRecord(Bytes& out, uint16_t type, ByteSpan payload);

// ---- Package header (80 bytes) ------------------------------------------------------------
struct PackageHeader {
  uint32_t crc = 0;
  uint32_t base_addr = 0;
  uint32_t size = 0;
  uint64_t timestamp = 0;
  std::array<uint8_t, F::PKQVO_FILENAME_FIELD_SIZE> filename{};
  uint8_t format_version = F::PKQVO_FORMAT_VERSION;
  uint8_t type = 0;
  uint8_t obj = 0;
  uint32_t version_app = 0;
  uint8_t chip = 0;
  uint8_t family = 0;
  uint32_t se_version = 0;
};
std::optional<PackageHeader> readPackageHeader(ByteSpan inner);
// Writes `crc` as given; sealPackageHeader fills in the CRC of bytes 4..79.
std::array<uint8_t, F::PKQVO_HEADER_SIZE> writePackageHeader(const PackageHeader& h);
std::array<uint8_t, F::PKQVO_HEADER_SIZE> sealPackageHeader(PackageHeader& h);
// The header's name field: the ASCII characters of `name`, cut to 31, zero-filled.
std::array<uint8_t, F::PKQVO_FILENAME_FIELD_SIZE> headerFilename(std::string_view name);

// ---- AES-CTR segment (32 bytes at inner offset 80) ----------------------------------------
struct AesCtrSegment {
  uint32_t crc = 0;
  uint32_t header_crc = 0;
  std::array<uint8_t, F::PKQVO_PRODUCT_ID_SIZE> product_id{};
};
std::optional<AesCtrSegment> readAesCtrSegment(ByteSpan inner);
std::array<uint8_t, F::PKQVO_HEADER_AES_CTR_SIZE> writeAesCtrSegment(const AesCtrSegment& s);

// ---- LZ4 sub-header (13 bytes at the start of a compressed body) --------------------------
struct Lz4SubHeader {
  uint32_t compressed_len = 0;
  uint32_t uncompressed_len = 0;
  uint32_t uncompressed_crc = 0;
  uint8_t next = 0;
};
std::optional<Lz4SubHeader> readLz4SubHeader(ByteSpan body);
std::array<uint8_t, F::PKQVO_LZ4_HEADER_SIZE> writeLz4SubHeader(const Lz4SubHeader& h);

// ---- LZ4 section payload (16 bytes) -------------------------------------------------------
struct Lz4Section {
  uint32_t compressed_len = 0;
  uint32_t uncompressed_len = 0;
  uint32_t compressed_crc32 = 0;
  uint32_t uncompressed_crc32 = 0;
  bool operator==(const Lz4Section&) const = default;
};
// Missing bytes of a short payload count as zero.
Lz4Section readLz4Section(ByteSpan payload);
std::array<uint8_t, F::PKQVO_LZ4_SECTION_SIZE> writeLz4Section(const Lz4Section& s);

// ---- Key package body (88 bytes, then 8 zero bytes of fill) -------------------------------
struct KeyPackageBody {
  std::array<uint8_t, 16> encryption_key{};
  std::array<uint8_t, 32> signing_key_x{};
  std::array<uint8_t, 32> signing_key_y{};
};
// nullopt when short or when a 0xFF filler byte differs.
std::optional<KeyPackageBody> readKeyPackageBody(ByteSpan body);
std::array<uint8_t, F::PKQVO_KEY_DATA_SIZE> writeKeyPackageBody(const KeyPackageBody& k);

// ---- LZ4 block sequences ------------------------------------------------------------------
// Length in bytes of the longest sequence of a raw LZ4 block; nullopt when malformed.
std::optional<size_t> lz4LongestSequence(ByteSpan block);

}  // namespace pkqvo
}  // namespace qvo
