#include <algorithm>

#include "programmer/package_crypto.hpp"
#include "programmer/sign.hpp"

namespace qvo {

namespace {

using namespace pkqvo;

PkqvoDecodeResult& fail(PkqvoDecodeResult& r, const std::string& message) {
  r.error = QVOProgSign::ERROR_INVALID;
  r.error_str = message;
  return r;
}

void storeSection(PkqvoExt& ext, const SectionRecord& rec) {
  switch (rec.type) {
    case PkqvoFormat::PKQVO_SIGNATURE_SECTION_TYPE_FILENAME:
      ext.filename_full_original = asciiText(rec.payload);
      break;
    case PkqvoFormat::PKQVO_SIGNATURE_SECTION_TYPE_FILEMD5:
      ext.filemd5_full_original = Bytes(rec.payload.begin(), rec.payload.end());
      break;
    case PkqvoFormat::PKQVO_SIGNATURE_SECTION_TYPE_AES_CRC:
      ext.aes_key_crcr32 = readLe32Short(rec.payload);
      break;
    case PkqvoFormat::PKQVO_SIGNATURE_SECTION_TYPE_FW_CRC32:
      ext.fw_crc32 = readLe32Short(rec.payload);
      break;
    case PkqvoFormat::PKQVO_SIGNATURE_SECTION_TYPE_LZ4:
      ext.lz4_struct = readLz4Section(rec.payload);
      break;
    default:
      break;  // unknown types are skipped
  }
}

bool envelopeMd5Matches(ByteSpan data, const EnvelopeHeader& head) {
  const auto digest = md5(data.subspan(PkqvoFormat::PKQVO_SIGNATURE_MD5_FROM));
  return digest && *digest == head.md5;
}

// Checks the sizes in the envelope header against each other and against the input.
bool envelopeSizesValid(ByteSpan data, const EnvelopeHeader& head) {
  const uint64_t header_len = head.header_len;
  const uint64_t inner = head.inner_offset;
  if (head.file_len != data.size()) return false;
  if (inner >= head.file_len) return false;
  if (head.section_count > 0)
    return header_len + PkqvoFormat::PKQVO_SIGNATURE_SECTION_SIZE <= inner;
  return header_len == inner;
}

bool walkSections(ByteSpan data, const EnvelopeHeader& head, PkqvoExt& ext) {
  uint64_t offset = head.header_len;
  for (unsigned i = 0; i < head.section_count; ++i) {
    const auto rec = readSectionRecord(data, offset, head.inner_offset);
    if (!rec) return false;
    storeSection(ext, *rec);
    offset += PkqvoFormat::PKQVO_SIGNATURE_SECTION_SIZE + uint64_t(rec->length);
  }
  return true;
}

std::string objDisplayName(int obj) {
  std::string text = QVOProgSign::obj_parse_int_to_str(obj).value_or("N/A");
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::replace(text.begin(), text.end(), ' ', '|');
  return text;
}

void setHeaderFields(PkqvoDict& d, const PackageHeader& h) {
  d.version_app = h.version_app;
  d.se_version = h.se_version;
  d.base_addr = h.base_addr;
  d.size = h.size;
  d.timestamp = h.timestamp;
  d.filename = asciiText(h.filename);
  d.type = h.type;
  d.type_name = std::string(PkqvoFormat::typeName(h.type));
  d.obj = h.obj;
  d.obj_name = objDisplayName(h.obj);
}

void setChipFields(PkqvoDict& d, int chip, int family) {
  d.chip = static_cast<uint8_t>(chip);
  d.family = static_cast<uint8_t>(family);
  const std::string unknown(PkqvoFormat::PKQVO_UNKNOWN_NAME);
  d.chip_name = QVOProgSign::chipName(family, chip).value_or(unknown);
  d.family_name = QVOProgSign::familyName(family).value_or(unknown);
}

// The segment's copy of the header CRC, and its CRC over inner offset 84 to the end.
bool plainSegmentValid(ByteSpan inner, const PackageHeader& h) {
  const auto seg = readAesCtrSegment(inner);
  return seg && seg->header_crc == h.crc && seg->crc == crc32(inner.subspan(84));
}

}  // namespace

std::optional<std::string> QVOProgSign::obj_parse_int_to_str(int obj) {
  static constexpr std::pair<int, std::string_view> names[] = {
      {PKQVO_OBJ_FORMAT_BIN, PKQVO_OBJ_FORMAT_BIN_NAME},
      {PKQVO_OBJ_FORMAT_AES_CTR, PKQVO_OBJ_FORMAT_AES_CTR_NAME},
      {PKQVO_OBJ_FORMAT_LZ4, PKQVO_OBJ_FORMAT_LZ4_NAME}};
  std::string text;
  for (const auto& [bit, name] : names)
    if (obj & bit) text += " " + std::string(name);
  if (text.empty()) return std::nullopt;
  return text;
}

PkqvoDecodeResult QVOProgSign::_decoder_pkqvo_ext(ByteSpan data,
                                                  const QVOProgMessageLanguage& lang) {
  PkqvoDecodeResult r;
  r.pkqvo_data = data;
  r.pkqvo_ext = PkqvoExt{};
  const auto head = readEnvelopeHeader(data);
  if (!head || !hasEnvelopeSignature(data)) return r;  // no envelope: all of it is inner
  if (!envelopeMd5Matches(data, *head)) return fail(r, lang.STRING_ERROR_DECODE_CRC);
  if (!envelopeSizesValid(data, *head)) return fail(r, lang.STRING_ERROR_DECODE_DATA);
  if (!walkSections(data, *head, *r.pkqvo_ext)) return fail(r, lang.STRING_ERROR_DECODE_DATA);
  r.pkqvo_data = data.subspan(head->inner_offset);
  return r;
}

PkqvoDecodeResult QVOProgSign::_decoder_pkqvo(ByteSpan data, const PkqvoExtractDict&,
                                              const QVOProgMessageLanguage& lang) {
  PkqvoDecodeResult r;
  r.pkqvo_dict = PkqvoDict{};
  auto& dict = *r.pkqvo_dict;
  if (data.size() < PKQVO_INNER_MIN_SIZE) return fail(r, lang.STRING_ERROR_DECODE_SMALL);
  const auto head = readPackageHeader(data);
  if (!head || crc32(data.subspan(4, PKQVO_HEADER_SIZE - 4)) != head->crc)
    return fail(r, lang.STRING_ERROR_DECODE_CRC);
  setHeaderFields(dict, *head);
  const auto [chip, family] = old_chip_family(head->chip, head->family);
  if (chip == CHIP_UNKNOWN || family == FAMILY_UNKNOWN)
    return fail(r, lang.STRING_ERROR_CHIP_DECODE_INT);
  setChipFields(dict, chip, family);
  dict.bin_data = data.subspan(PKQVO_BODY_OFFSET);
  const bool encrypted = head->obj & PKQVO_OBJ_FORMAT_AES_CTR;
  if (!encrypted && !plainSegmentValid(data, *head)) return fail(r, lang.STRING_ERROR_DECODE_CRC);
  return r;
}

PkqvoDecodeResult QVOProgSign::_decoder(ByteSpan data, const PkqvoExtractDict& extract_dict,
                                        const QVOProgMessageLanguage& lang) {
  auto envelope = _decoder_pkqvo_ext(data, lang);
  if (envelope.error != ERROR_OK) return envelope;
  auto inner = _decoder_pkqvo(*envelope.pkqvo_data, extract_dict, lang);
  if (inner.error != ERROR_OK) return inner;
  inner.pkqvo_ext = std::move(envelope.pkqvo_ext);
  inner.pkqvo_data = envelope.pkqvo_data;
  return inner;
}

PkqvoDecodeResult QVOProgSign::decoder(ByteSpan data, const QVOProgMessageLanguage& lang) {
  return _decoder(data, PkqvoExtractDict{}, lang);
}

}  // namespace qvo
