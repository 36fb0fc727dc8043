#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/qvo_aux.hpp"

namespace qvo {

// Lock states of the board.
struct LockClass {
  static constexpr int LOCK_STATUS_UNLOCK = 0;
  static constexpr int LOCK_STATUS_DEBUG_LOCK = 1;
  static constexpr int LOCK_STATUS_APP_UNLOCK = 2;  // its text is "APP_LOCKED"
  static constexpr int LOCK_STATUS_FULL = 3;
  // "UNLOCKED", "DBG_LOCKED", "APP_LOCKED", "FULL_LOCKED"; nullopt above 3.
  static std::optional<std::string> LKTEXT(int code);
};

// The 16-byte device serial-number record (little-endian fields, unlike the block around it).
class DeviceSnClass {
 public:
  explicit DeviceSnClass(ByteSpan raw16);
  std::string toText(int tab_left = 2, int tab_right = 1) const;

  std::array<uint8_t, 16> raw{};
  uint64_t parent_uuid = 0;
  uint32_t time_stamp = 0;
  uint32_t sequence = 0;
  uint8_t crc8 = 0;
  bool is_valid = false;
};

// The board information record; optional members are present only when the block is long enough.
struct BoardInfo {
  uint32_t core_version = 0;
  uint32_t build_seq = 0;
  uint32_t build_ts = 0;
  uint32_t hw_revision = 0;
  uint32_t sdk_version = 0;
  uint64_t chip_uuid = 0;
  std::array<uint8_t, 16> sn_raw{};
  uint32_t bootloader_version = 0;
  uint32_t bootloader_crc32 = 0;
  uint8_t lock_status = 0;
  uint32_t se_version = 0;
  std::optional<uint32_t> image_base_min;
  std::optional<uint32_t> image_base_max;
  std::optional<uint32_t> page_size;
  std::optional<uint8_t> family;  // codes of the chip family table, from a 65-byte block on
  std::optional<uint8_t> chip;
  std::optional<std::string> family_name;
  std::optional<std::string> chip_name;
  std::optional<uint32_t> crc32_key_update;
  std::optional<bool> b_user_data_valid;
  std::optional<bool> b_user_data_pin_valid;
};

// Decodes an information block of at least 49 bytes; nullopt (with a critical log line) when
// shorter.
std::optional<BoardInfo> decodeBoardInfo(ByteSpan block);

// Local time "%Y-%m-%dT%H:%M:%S" of a Unix time.
std::string localIsoTime(int64_t unix_seconds);

}  // namespace qvo
