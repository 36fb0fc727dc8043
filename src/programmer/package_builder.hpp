#pragma once
// Makes pkqvo package files the way the package signer does, and recovers the image of an
// inner package when the key is known. Used by tests, the board simulator and pkqvo_pack.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/qvo_aux.hpp"
#include "programmer/package_crypto.hpp"
#include "programmer/package_format.hpp"

namespace qvo::pkqvo {

struct AesProfile {
  AesKey key{};
  AesIv iv{};
};

struct PackageRecipe {
  std::string filename = "image.bin";  // base name of the source file
  std::optional<Md5Digest> file_md5;   // of the source file; defaults to the MD5 of the image
  uint32_t base_addr = 0;
  uint64_t timestamp = 0;
  uint8_t type = PkqvoFormat::PKQVO_TYPE_BOOTLOADER;
  uint32_t version_app = 0;
  uint8_t chip = 1;    // EFR32MG24A010F1024IM40
  uint8_t family = 5;  // EFR32MG24
  uint32_t se_version = 0;
  std::array<uint8_t, PkqvoFormat::PKQVO_PRODUCT_ID_SIZE> product_id{};
  uint8_t format_version = PkqvoFormat::PKQVO_FORMAT_VERSION;
  std::optional<AesProfile> aes;   // encrypt segment and body
  bool compress = false;           // one LZ4 block (lz4_block)
  std::optional<Bytes> lz4_block;  // this block instead, which must decompress to the image
  bool envelope = true;
  // Written after the signer's own records, in this order.
  std::vector<std::pair<uint16_t, Bytes>> extra_sections;
};

struct BuildResult {
  Bytes data;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// `image` is the image file's bytes, or for a KEY package the 88-byte key layout
// (writeKeyPackageBody).
BuildResult buildPackage(ByteSpan image, const PackageRecipe& recipe);

struct RecoverResult {
  Bytes body;  // the plain body: the image with its zero fill, or the decompressed image
  std::string error;
  bool ok() const { return error.empty(); }
};

// Checks and decrypts an inner package and decompresses its body; `aes` is needed only
// when the package is encrypted.
RecoverResult recoverImage(ByteSpan inner, const std::optional<AesProfile>& aes);

}  // namespace qvo::pkqvo
