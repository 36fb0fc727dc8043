#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board_config.hpp"
#include "sparse_flash.hpp"

namespace pomelo {

// One image handed over to the board: where it started and what flash held from there.
struct Handover {
  std::string kind;  // "update", "se", "bootloader" or "soft_reset"
  uint32_t address = 0;
  uint32_t length = 0;  // the written run from `address`
  uint32_t crc32 = 0;   // CRC-32 (zlib) of that run
};

struct RadioTestSetting {
  uint8_t mode = 0;
  uint8_t region = 0;
  uint8_t channel = 0;
  uint8_t power = 0;
  uint32_t time_ms = 0;
};

struct PtiSetting {
  uint8_t action = 0;
  uint8_t mode = 0;
  uint32_t rate = 0;
};

struct ModemRecord {
  bool active = false;
  std::optional<Bytes> string;  // data of the last long-buffer write
  uint32_t string_address = 0;
  uint32_t requests = 0;  // frames from the host with a good checksum
  uint32_t notifications_sent = 0;
  uint32_t host_acks = 0;
  uint32_t host_naks = 0;
  uint32_t naks_sent = 0;
  uint32_t cans_sent = 0;
  // On the shared air: frames sent, frames heard, and heard frames dropped for want of room.
  uint32_t air_sent = 0;
  uint32_t air_heard = 0;
  uint32_t air_overflow = 0;
};

// What the board saw and did; reported in the state file.
struct BoardRecord {
  uint32_t boots = 1;
  uint32_t ash_resets = 0;
  uint32_t soft_resets = 0;
  uint32_t ezsp_commands = 0;
  uint32_t flash_writes = 0;
  uint32_t refused_writes = 0;
  uint32_t bad_frames = 0;     // CRC errors, oversized or malformed frames
  uint32_t resent_frames = 0;  // DATA frames sent again after the host's NAK
  std::vector<Handover> handovers;
  std::optional<RadioTestSetting> radio_test;
  std::optional<PtiSetting> pti;
  std::optional<uint32_t> uart_baudrate;
  std::optional<int> radio_power_dbm;
  std::optional<uint8_t> radio_power_raw;
  ModemRecord modem;
};

// How much a change matters to someone watching the state file.
enum class Change { None = 0, Minor = 1, Major = 2 };

nlohmann::json toJson(const BoardRecord& r);
nlohmann::json toJson(const std::vector<SparseFlash::Range>& ranges);

}  // namespace pomelo
