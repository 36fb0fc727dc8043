/*
 * Turns a binary information block from the board into typed fields, and lock codes, serial-number
 * records and time stamps into text. decodeBoardInfo reads fixed offsets from a block of at least
 * 49 bytes and fills the optional groups only when the block reaches each larger size. The 16
 * serial bytes are copied raw; DeviceSnClass decodes them separately and checks their last byte.
 * Multi-byte numbers go through two small readers, and the byte order differs by field, so each
 * offset must keep its own reader.
 */
#include "zigbee/board_info.hpp"

#include <algorithm>
#include <ctime>

#include "common/log.hpp"
#include "common/log_system.hpp"
#include "common/strfmt.hpp"
#include "programmer/sign.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

// The last required byte is lock_status at offset 48, so the minimum is 48 + 1 = 49. Each later
// size likewise ends just after its group's last field: page_size at 61 with two bytes gives 63.
constexpr size_t kFixedBlockSize = 49;  // through lock_status
constexpr size_t kImageAreaBlockSize = 63;
constexpr size_t kChipBlockSize = 65;
constexpr size_t kKeyUpdateBlockSize = 70;

// The bytes from `offset` on; empty past the end, so a missing field reads as zero.
ByteSpan from(ByteSpan block, size_t offset) {
  // subspan needs an offset within the span; an offset equal to the size is allowed and gives an
  // empty span.
  return offset <= block.size() ? block.subspan(offset) : ByteSpan{};
}

uint64_t bigEndian(ByteSpan block, size_t offset, size_t width) {
  return static_cast<uint64_t>(costruct_int(from(block, offset), width, false));
}

uint64_t littleEndian(ByteSpan block, size_t offset, size_t width) {
  return static_cast<uint64_t>(costruct_int(from(block, offset), width, true));
}

// A negative count would become a huge size_t, so it is clamped to zero.
std::string tabs(int count) {
  return std::string(static_cast<size_t>(std::max(count, 0)), '\t');
}

}  // namespace

std::optional<std::string> LockClass::LKTEXT(int code) {
  switch (code) {
    case LOCK_STATUS_UNLOCK:
      return "UNLOCKED";
    case LOCK_STATUS_DEBUG_LOCK:
      return "DBG_LOCKED";
    case LOCK_STATUS_APP_UNLOCK:
      return "APP_LOCKED";
    case LOCK_STATUS_FULL:
      return "FULL_LOCKED";
    default:
      return std::nullopt;
  }
}

DeviceSnClass::DeviceSnClass(ByteSpan raw16) {
  // A shorter input leaves the remaining bytes zero, and bytes past 16 are ignored.
  std::copy_n(raw16.begin(), std::min(raw16.size(), raw.size()), raw.begin());
  const ByteSpan r(raw);
  parent_uuid = littleEndian(r, 0, 8);
  time_stamp = static_cast<uint32_t>(littleEndian(r, 8, 4));
  sequence = static_cast<uint32_t>(littleEndian(r, 12, 3));
  crc8 = raw[15];
  // The first 15 bytes are XORed into 0xFF. If they are 01, 02 and then zeros, the stored last
  // byte must be 0xFF ^ 0x01 ^ 0x02 = 0xFC.
  uint8_t check = 0xFF;
  for (size_t i = 0; i < 15; ++i) check ^= raw[i];
  is_valid = crc8 == check;
}

std::string DeviceSnClass::toText(int tab_left, int tab_right) const {
  const std::string l = tabs(tab_left);
  const std::string r = tabs(tab_right);
  return strfmt("%sPRG. UUID: %s%016llx", l.c_str(), r.c_str(),
                static_cast<unsigned long long>(parent_uuid)) +
         strfmt("\n%sTIMESATMP: %s%s", l.c_str(), r.c_str(), localIsoTime(time_stamp).c_str()) +
         strfmt("\n%sSEQUENCE: %s%06u", l.c_str(), r.c_str(), sequence) +
         strfmt("\n%sCRC8: \t%s%02x", l.c_str(), r.c_str(), crc8) +
         strfmt("\n%sVALID: \t%s%s", l.c_str(), r.c_str(), is_valid ? "YES" : "NO");
}

std::string localIsoTime(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  const auto parts = log::localTime(t);
  char text[64];
  if (!parts || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &*parts) == 0)
    return std::to_string(unix_seconds);  // beyond what the calendar functions can render
  return text;
}

std::optional<BoardInfo> decodeBoardInfo(ByteSpan block) {
  if (block.size() < kFixedBlockSize) {
    log::critical(strfmt("Invalid board info: %zu bytes, at least %zu expected", block.size(),
                         kFixedBlockSize));
    return std::nullopt;
  }
  BoardInfo info;
  info.core_version = static_cast<uint32_t>(bigEndian(block, 0, 2));
  info.build_seq = static_cast<uint32_t>(bigEndian(block, 2, 4));
  info.build_ts = static_cast<uint32_t>(bigEndian(block, 6, 4));
  info.hw_revision = static_cast<uint32_t>(bigEndian(block, 10, 2));
  info.sdk_version = static_cast<uint32_t>(littleEndian(block, 12, 4));
  info.chip_uuid = bigEndian(block, 16, 8);
  std::copy_n(block.begin() + 24, info.sn_raw.size(), info.sn_raw.begin());
  info.bootloader_version = static_cast<uint32_t>(bigEndian(block, 40, 4));
  info.bootloader_crc32 = static_cast<uint32_t>(bigEndian(block, 44, 4));
  info.lock_status = block[48];
  // These four bytes lie past the required 49, so a 49-byte block is still accepted and gives zero
  // here.
  info.se_version = static_cast<uint32_t>(bigEndian(block, 49, 4));

  if (block.size() >= kImageAreaBlockSize) {
    info.image_base_min = static_cast<uint32_t>(bigEndian(block, 53, 4));
    info.image_base_max = static_cast<uint32_t>(bigEndian(block, 57, 4));
    info.page_size = static_cast<uint32_t>(bigEndian(block, 61, 2));
  }
  if (block.size() >= kChipBlockSize) {
    info.family = block[63];
    info.chip = block[64];
    info.family_name = QVOProgSign::familyName(block[63]);
    info.chip_name = QVOProgSign::chipName(block[63], block[64]);
  }
  if (block.size() >= kKeyUpdateBlockSize) {
    info.crc32_key_update = static_cast<uint32_t>(bigEndian(block, 65, 4));
    const uint8_t flags = block[69];
    // A clear bit leaves the member empty, never false. crc32_key_update tells a clear bit from a
    // block too short to hold the flags.
    if (flags & 0x01) info.b_user_data_valid = true;
    if (flags & 0x02) info.b_user_data_pin_valid = true;
  }
  return info;
}

}  // namespace qvo
