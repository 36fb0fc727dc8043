// libFuzzer target: the board information block decoder and the info report on arbitrary
// blocks. A block of 49 bytes or more decodes, with the optional fields present exactly from
// their block lengths on, and the report shows a line for each present field. The simulator's
// block builder, fed the decoded fields, gives back every byte the decoder reads.
#include <algorithm>
#include <sstream>

#include "common/log.hpp"
#include "fuzz_check.hpp"
#include "info_block.hpp"
#include "programmer/sign.hpp"
#include "qvo_zigbee/info.hpp"
#include "zigbee/board_info.hpp"

namespace {

using namespace qvo;

// The bytes the decoder reads from a block of `size` bytes: the fields of the longest layout
// that fits. Shorter blocks still read the secure-element version (missing bytes as zero).
size_t decodedExtent(size_t size) {
  if (size >= 70) return 70;
  if (size >= 65) return 65;
  if (size >= 63) return 63;
  return std::min<size_t>(size, 53);
}

void checkPresence(const BoardInfo& info, size_t size) {
  FUZZ_CHECK(info.image_base_min.has_value() == (size >= 63));
  FUZZ_CHECK(info.image_base_max.has_value() == (size >= 63));
  FUZZ_CHECK(info.page_size.has_value() == (size >= 63));
  FUZZ_CHECK(info.crc32_key_update.has_value() == (size >= 70));
  if (size < 70) FUZZ_CHECK(!info.b_user_data_valid && !info.b_user_data_pin_valid);
}

// Names come from the chip family table, and only for codes it knows.
void checkNames(const BoardInfo& info, ByteSpan block) {
  if (block.size() < 65) {
    FUZZ_CHECK(!info.family_name && !info.chip_name);
    return;
  }
  FUZZ_CHECK(info.family_name == QVOProgSign::familyName(block[63]));
  FUZZ_CHECK(info.chip_name == QVOProgSign::chipName(block[63], block[64]));
}

bool shows(const std::string& report, const char* caption) {
  return report.find(caption) != std::string::npos;
}

void checkReport(const BoardInfo& info) {
  std::ostringstream text;
  Console out(&text);
  printPomeloBoardInfo(info, out);
  const std::string report = text.str();
  FUZZ_CHECK(shows(report, "FIRMWARE:") && shows(report, "HARDWARE:") && shows(report, "SN:"));
  FUZZ_CHECK(shows(report, "IMAGE MIN:") == info.image_base_min.has_value());
  FUZZ_CHECK(shows(report, "CRC32 KEY UPDATE:") == info.crc32_key_update.has_value());
  FUZZ_CHECK(shows(report, "FAMILY:") == info.family_name.has_value());
  FUZZ_CHECK(shows(report, "USER DATA:") == info.b_user_data_valid.has_value());
}

// The decoded fields through the simulator's builder, cut to the bytes the decoder reads.
Bytes rebuilt(const BoardInfo& info, ByteSpan block, size_t extent) {
  pomelo::InfoFields f;
  f.core_version = static_cast<uint16_t>(info.core_version);
  f.build_seq = info.build_seq;
  f.build_ts = info.build_ts;
  f.hw_revision = static_cast<uint16_t>(info.hw_revision);
  f.sdk_version = info.sdk_version;
  f.chip_uuid = info.chip_uuid;
  f.sn_raw = Bytes(info.sn_raw.begin(), info.sn_raw.end());
  f.bootloader_version = info.bootloader_version;
  f.bootloader_crc32 = info.bootloader_crc32;
  f.lock_status = info.lock_status;
  f.se_version = info.se_version;
  f.image_base_min = info.image_base_min.value_or(0);
  f.image_base_max = info.image_base_max.value_or(0);
  f.page_size = static_cast<uint16_t>(info.page_size.value_or(0));
  // The record keeps names, not codes: the names were checked against the block's codes.
  f.family = block.size() > 63 ? block[63] : 0;
  f.chip = block.size() > 64 ? block[64] : 0;
  f.crc32_key_update = info.crc32_key_update.value_or(0);
  f.flags = static_cast<uint8_t>((info.b_user_data_valid ? 0x01 : 0) |
                                 (info.b_user_data_pin_valid ? 0x02 : 0));
  f.block_length = extent;
  return pomelo::buildInfoBlock(f);
}

void checkRoundTrip(const BoardInfo& info, ByteSpan block) {
  const size_t extent = decodedExtent(block.size());
  FUZZ_CHECK(info.core_version <= 0xFFFF && info.hw_revision <= 0xFFFF);
  FUZZ_CHECK(info.page_size.value_or(0) <= 0xFFFF);
  Bytes expected(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(extent));
  if (extent == 70) expected[69] &= 0x03;  // only the two user-data flags are decoded
  FUZZ_CHECK(rebuilt(info, block, extent) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  log::setStream(&fuzz::discard());
  const ByteSpan block(data, size);
  const auto info = decodeBoardInfo(block);
  FUZZ_CHECK(info.has_value() == (size >= 49));
  if (!info) return 0;
  checkPresence(*info, size);
  checkNames(*info, block);
  checkReport(*info);
  checkRoundTrip(*info, block);
  return 0;
}
