/*
 * Assembles a package from an image and a recipe, and recovers the image from an inner package.
 * Building checks the request, makes a plain or LZ4 body, pads it, puts a sealed header and a
 * segment in front, encrypts what follows the header and, if asked, wraps the result in an
 * envelope with section records. Each checksum covers bytes fixed before it, so the order of these
 * steps is part of the format. Recovery undoes the inner steps in reverse, checking the CRCs on
 * the way.
 */
#include "programmer/package_builder.hpp"

#include <algorithm>

#include "common/strfmt.hpp"
#include "programmer/lz4_block.hpp"

namespace qvo::pkqvo {

namespace {

bool lz4Forbidden(uint8_t type) {
  return type == F::PKQVO_TYPE_KEY || type == F::PKQVO_TYPE_SE ||
         type == F::PKQVO_TYPE_BOOT_PROGBOARD;
}

// Returns the reason for refusing the request, or an empty string. It runs before any other step,
// so the later code can rely on a non-empty image below the size limit.
std::string checkSpec(ByteSpan image, const PackageRecipe& recipe) {
  const bool lz4 = recipe.compress || recipe.lz4_block;
  if (image.empty()) return "the image is empty";
  if (image.size() >= F::PKQVO_MAX_IMAGE_SIZE)
    return strfmt("the image has %zu bytes; it must be shorter than %zu", image.size(),
                  F::PKQVO_MAX_IMAGE_SIZE);
  if (lz4 && lz4Forbidden(recipe.type))
    return strfmt("packages of type %s are never compressed",
                  std::string(F::typeName(recipe.type)).c_str());
  if (recipe.type == F::PKQVO_TYPE_KEY &&
      (image.size() != F::PKQVO_KEY_DATA_SIZE || !readKeyPackageBody(image)))
    return "a KEY package needs the 88-byte key layout";
  return "";
}

// The result always holds a value; the optional lets makeBody treat it like a block supplied in
// the recipe.
std::optional<Bytes> compressImage(ByteSpan image) {
  return lz4Compress(image);
}

bool decompressesTo(ByteSpan block, ByteSpan image) {
  const auto out = lz4Decompress(block, image.size());
  // A successful decompression has exactly image.size() bytes, so the comparison cannot run past
  // the image.
  return out && std::equal(out->begin(), out->end(), image.begin());
}

// What follows the segment, before padding. lz4 is set only for a compressed body and decides
// whether an LZ4 section record is written and counted.
struct Body {
  Bytes bytes;
  std::optional<Lz4Section> lz4;
};

// Step 1: the image itself, or the LZ4 sub-header and one checked block.
std::string makeBody(ByteSpan image, const PackageRecipe& recipe, Body& body) {
  if (!recipe.compress && !recipe.lz4_block) {
    body.bytes.assign(image.begin(), image.end());
    return "";
  }
  // A block supplied in the recipe takes precedence over compressing here, and both go through the
  // same checks.
  auto block = recipe.lz4_block ? recipe.lz4_block : compressImage(image);
  if (!block) return "LZ4 compression failed";
  if (block->size() > UINT32_MAX || !decompressesTo(*block, image))
    return "the LZ4 block does not decompress to the image";
  const auto longest = lz4LongestSequence(*block);
  if (!longest) return "the LZ4 block is malformed";
  if (*longest > F::PKQVO_LZ4_MAX_SEQUENCE)
    return strfmt(
        "an LZ4 sequence of %zu bytes exceeds the limit of %zu: a stretch of the image does not "
        "compress; the image packs without compression (no --lz4)",
        *longest, F::PKQVO_LZ4_MAX_SEQUENCE);
  const uint32_t image_crc = crc32(image);
  // The exact compressed length is needed because padding follows the block; recovery uses it to
  // cut the block out. The closing 0 says that no further block follows.
  const auto sub = writeLz4SubHeader(
      {static_cast<uint32_t>(block->size()), static_cast<uint32_t>(image.size()), image_crc, 0});
  body.bytes.assign(sub.begin(), sub.end());
  body.bytes.insert(body.bytes.end(), block->begin(), block->end());
  body.lz4 = Lz4Section{static_cast<uint32_t>(block->size()), static_cast<uint32_t>(image.size()),
                        crc32(*block), image_crc};
  return "";
}

// Recovery reads these bits to learn which steps to undo, and can do so before decrypting because
// the header is never encrypted.
uint8_t objBits(const PackageRecipe& recipe) {
  uint8_t obj = F::PKQVO_OBJ_FORMAT_BIN;
  if (recipe.aes) obj |= F::PKQVO_OBJ_FORMAT_AES_CTR;
  if (recipe.compress || recipe.lz4_block) obj |= F::PKQVO_OBJ_FORMAT_LZ4;
  return obj;
}

// Steps 3 and 4: header, then segment and body with the segment CRC in front.
Bytes makeInner(const Bytes& body, const PackageRecipe& recipe) {
  PackageHeader h;
  h.base_addr = recipe.base_addr;
  // Counts the padded body, including any LZ4 sub-header, and not the original image.
  h.size = static_cast<uint32_t>(body.size());
  h.timestamp = recipe.timestamp;
  h.filename = headerFilename(recipe.filename);
  h.format_version = recipe.format_version;
  h.type = recipe.type;
  h.obj = objBits(recipe);
  h.version_app = recipe.version_app;
  h.chip = recipe.chip;
  h.family = recipe.family;
  h.se_version = recipe.se_version;
  // Sealing also stores the CRC in h, which the segment on the next line repeats, so the two lines
  // cannot be swapped.
  const auto header = sealPackageHeader(h);
  const auto segment = writeAesCtrSegment({0, h.crc, recipe.product_id});
  Bytes inner;
  inner.reserve(F::PKQVO_BODY_OFFSET + body.size());
  inner.insert(inner.end(), header.begin(), header.end());
  inner.insert(inner.end(), segment.begin(), segment.end());
  inner.insert(inner.end(), body.begin(), body.end());
  // Replaces the 0 given to the segment as its CRC. It covers everything after its own four bytes,
  // so the body must be in place, still unencrypted.
  writeLe32(inner, F::PKQVO_HEADER_SIZE, crc32(ByteSpan(inner).subspan(F::PKQVO_HEADER_SIZE + 4)));
  return inner;
}

uint32_t aesCrc(const AesProfile& aes) {
  return crc32Update(crc32(aes.key), aes.iv);
}

// The returned span views buf, which must therefore stay alive and unchanged until the record has
// been appended.
template <typename T>
ByteSpan le32Bytes(T value, std::array<uint8_t, 4>& buf) {
  writeLe32(buf, 0, static_cast<uint32_t>(value));
  return buf;
}

Bytes sectionRecords(ByteSpan image, const PackageRecipe& recipe, const Body& body,
                     uint32_t fw_crc) {
  // The firmware CRC, file name and file MD5 are always written, the LZ4 and AES records only when
  // they apply. buildPackage counts the records separately, so a new one here needs a matching
  // change there.
  Bytes out;
  std::array<uint8_t, 4> word{};
  if (body.lz4)
    appendSectionRecord(out, F::PKQVO_SIGNATURE_SECTION_TYPE_LZ4, writeLz4Section(*body.lz4));
  if (recipe.aes)
    appendSectionRecord(out, F::PKQVO_SIGNATURE_SECTION_TYPE_AES_CRC,
                        le32Bytes(aesCrc(*recipe.aes), word));
  appendSectionRecord(out, F::PKQVO_SIGNATURE_SECTION_TYPE_FW_CRC32, le32Bytes(fw_crc, word));
  const std::string name = asciiText(
      ByteSpan(reinterpret_cast<const uint8_t*>(recipe.filename.data()), recipe.filename.size()));
  appendSectionRecord(out, F::PKQVO_SIGNATURE_SECTION_TYPE_FILENAME,
                      ByteSpan(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  const auto file_md5 = recipe.file_md5 ? recipe.file_md5 : md5(image);
  appendSectionRecord(out, F::PKQVO_SIGNATURE_SECTION_TYPE_FILEMD5, file_md5.value_or(Md5Digest{}));
  for (const auto& [type, payload] : recipe.extra_sections) appendSectionRecord(out, type, payload);
  return out;
}

std::string wrapInEnvelope(Bytes& file, const Bytes& sections, size_t section_count,
                           Bytes&& inner) {
  // The casts below rely on buildPackage having checked the record count against 16 bits and the
  // total length against 32.
  EnvelopeHeader h;
  h.section_count = static_cast<uint16_t>(section_count);
  h.inner_offset = static_cast<uint32_t>(F::PKQVO_SIGNATURE_LEGHT + sections.size());
  h.file_len = static_cast<uint32_t>(h.inner_offset + inner.size());
  file.reserve(h.file_len);
  const auto head = writeEnvelopeHeader(h);
  file.assign(head.begin(), head.end());
  file.insert(file.end(), sections.begin(), sections.end());
  file.insert(file.end(), inner.begin(), inner.end());
  // The digest runs to the end of the file, so it is taken after all the parts are appended and
  // then copied into the header.
  const auto digest = md5(ByteSpan(file).subspan(F::PKQVO_SIGNATURE_MD5_FROM));
  if (!digest) return "MD5 failed";
  std::copy(digest->begin(), digest->end(), file.begin() + F::PKQVO_SIGNATURE_MD5_OFFSET);
  return "";
}

}  // namespace

// Serialises the header with a CRC over everything but its own first four bytes. Any CRC already
// in h is overwritten.
std::array<uint8_t, F::PKQVO_HEADER_SIZE> sealPackageHeader(PackageHeader& h) {
  auto bytes = writePackageHeader(h);
  h.crc = crc32(ByteSpan(bytes).subspan(4));
  writeLe32(bytes, 0, h.crc);
  return bytes;
}

BuildResult buildPackage(ByteSpan image, const PackageRecipe& recipe) {
  BuildResult r;
  if (r.error = checkSpec(image, recipe); !r.ok()) return r;
  Body body;
  if (r.error = makeBody(image, recipe, body); !r.ok()) return r;
  // Rounds up to whole blocks with zeros: a body one byte over gets BLOCK_SIZE - 1 of them, an
  // exact multiple none.
  body.bytes.resize((body.bytes.size() + F::BLOCK_SIZE - 1) / F::BLOCK_SIZE * F::BLOCK_SIZE, 0);
  // Covers the body with its padding but before encryption.
  const uint32_t fw_crc = crc32(body.bytes);
  Bytes inner = makeInner(body.bytes, recipe);
  // Encrypts in place, with the counter starting at the segment's first byte. Recovery must start
  // at the same byte.
  if (recipe.aes && !aes256CtrXor(recipe.aes->key, recipe.aes->iv,
                                  std::span(inner).subspan(F::PKQVO_HEADER_SIZE))) {
    r.error = "AES encryption failed";
    return r;
  }
  // Section records live in the envelope, so without one the recipe's extra sections are not
  // written.
  if (!recipe.envelope) {
    r.data = std::move(inner);
    return r;
  }
  const Bytes sections = sectionRecords(image, recipe, body, fw_crc);
  // The 3 are the records that are always present. With LZ4, AES and one extra section the count
  // is 3 + 1 + 1 + 1 = 6.
  const size_t count = 3 + (body.lz4 ? 1 : 0) + (recipe.aes ? 1 : 0) + recipe.extra_sections.size();
  if (count > UINT16_MAX) {
    r.error = "too many section records";
    return r;
  }
  if (F::PKQVO_SIGNATURE_LEGHT + sections.size() + inner.size() > UINT32_MAX) {
    r.error = "the sections make the file longer than its 32-bit length field allows";
    return r;
  }
  r.error = wrapInEnvelope(r.data, sections, count, std::move(inner));
  return r;
}

namespace {

// Restores the image from an LZ4 body. The image is stored before its CRC is compared, so the
// caller must look at the error text before using it.
std::string decompressBody(ByteSpan body, Bytes& image) {
  const auto sub = readLz4SubHeader(body);
  if (!sub) return "the body is too short for its LZ4 sub-header";
  if (sub->next != 0) return "the LZ4 sub-header continues into a block that does not exist";
  const auto block = body.subspan(F::PKQVO_LZ4_HEADER_SIZE);
  // A longer body is normal, since zero padding follows the block.
  if (sub->compressed_len > block.size()) return "the LZ4 block is longer than the body";
  // Checked first because lz4Decompress reserves the full claimed size before it reads the block.
  if (sub->uncompressed_len >= F::PKQVO_MAX_IMAGE_SIZE) return "the LZ4 image is too large";
  auto restored = lz4Decompress(block.first(sub->compressed_len), sub->uncompressed_len);
  if (!restored) return "the LZ4 block does not decompress";
  image = std::move(*restored);
  if (crc32(image) != sub->uncompressed_crc)
    return "the CRC of the decompressed image does not match";
  return "";
}

}  // namespace

RecoverResult recoverImage(ByteSpan inner, const std::optional<AesProfile>& aes) {
  RecoverResult r;
  const auto head = readPackageHeader(inner);
  if (!head || inner.size() < F::PKQVO_INNER_MIN_SIZE) {
    r.error = "the package is too small";
    return r;
  }
  if (crc32(inner.subspan(4, F::PKQVO_HEADER_SIZE - 4)) != head->crc) {
    r.error = "the header CRC does not match";
    return r;
  }
  // A copy, because decryption works in place and the input is only a view.
  Bytes rest(inner.begin() + F::PKQVO_HEADER_SIZE, inner.end());
  // The header decides: a key given for an unencrypted package is ignored.
  if (head->obj & F::PKQVO_OBJ_FORMAT_AES_CTR) {
    if (!aes)
      r.error = "the package is encrypted and no key was given";
    else if (!aes256CtrXor(aes->key, aes->iv, rest))
      r.error = "AES decryption failed";
    if (!r.ok()) return r;
  }
  // The segment must repeat the header's CRC and match its own. A wrong key or IV shows up here,
  // since the counter mode itself cannot detect one.
  if (readLe32(rest, 4) != head->crc || readLe32(rest, 0) != crc32(ByteSpan(rest).subspan(4))) {
    r.error = "the segment CRC does not match";
    return r;
  }
  const auto body = ByteSpan(rest).subspan(F::PKQVO_HEADER_AES_CTR_SIZE);
  if (head->obj & F::PKQVO_OBJ_FORMAT_LZ4)
    r.error = decompressBody(body, r.body);
  else
    r.body.assign(body.begin(), body.end());
  return r;
}

}  // namespace qvo::pkqvo
