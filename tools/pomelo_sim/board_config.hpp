#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/qvo_aux.hpp"
#include "radio_air.hpp"

namespace pomelo {

using qvo::Bytes;

// Fields of the board information block, in the board's own units.
struct InfoFields {
  uint16_t core_version = 0x0102;
  uint32_t build_seq = 1234;
  uint32_t build_ts = 1684332202;  // 2023-05-17
  uint16_t hw_revision = 0x0003;
  uint32_t sdk_version = 0x07030100;
  uint64_t chip_uuid = 0x0123456789ABCDEFULL;
  std::optional<Bytes> sn_raw;  // 16 bytes; a valid record is made up when absent
  uint32_t bootloader_version = 0x02030004;
  uint32_t bootloader_crc32 = 0x1BADB002;
  uint8_t lock_status = 0;
  uint32_t se_version = 0x00020001;
  uint32_t image_base_min = 0x40000;
  uint32_t image_base_max = 0x80000;
  uint16_t page_size = 0x2000;
  uint8_t family = 1;  // EFR32MG21
  uint8_t chip = 4;    // EFR32MG21A020F1024IM32
  uint32_t crc32_key_update = 0x5EED1234;
  uint8_t flags = 0x03;
  size_t block_length = 70;  // 49, 53, 63, 65 or 70 on real boards
};

// A token text as the board stores it: UTF-8, cut or padded with zero bytes to 16 bytes.
inline Bytes tokenText(const std::string& text) {
  Bytes out(text.begin(), text.end());
  out.resize(16, 0);
  return out;
}

enum class SoftResetMode { Restart, Rstack };
enum class TokenMode { Ok, Error };

// Everything that makes one simulated board differ from another.
struct BoardConfig {
  InfoFields info;
  // Versions shown after a restart that installs an image; absent means one higher.
  std::optional<uint32_t> new_sdk_version;
  std::optional<uint32_t> new_se_version;
  std::optional<uint32_t> new_bootloader_version;
  // Block length after such a restart (new firmware may report more fields); absent: unchanged.
  std::optional<size_t> new_block_length;

  // EZSP identity. From protocol version 14 on, reply statuses take four bytes.
  uint8_t protocol_version = 13;
  // The version that new application firmware speaks once installed; absent: unchanged.
  std::optional<uint8_t> new_protocol_version;
  uint8_t stack_type = 2;
  uint16_t stack_version = 0x7400;
  uint8_t reset_reason = 0x0B;  // software reset

  // Manufacturing tokens: raw token bytes (the length byte is their count).
  Bytes mfg_string = tokenText("QVO-MFG-2023-05");
  Bytes board_name = tokenText("Pomelo");
  TokenMode token_mode = TokenMode::Ok;

  // Option reply status bytes (0 accepts).
  uint8_t uart_status = 0;
  uint8_t pti_status = 0;
  uint8_t radiotest_status = 0;
  uint8_t raw_power_accept = 1;  // third byte of the raw power reply

  // Restarts and faults.
  uint32_t damage_frame = 0;  // the n-th DATA frame sent goes out with a wrong CRC; 0: none
  uint32_t restart_ms = 1000;
  uint32_t boot_silence_ms = 0;
  SoftResetMode soft_reset = SoftResetMode::Restart;
  bool never_return = false;  // silent for good after a hand-over or restart
  bool never_answer = false;  // silent from the start
  std::optional<uint32_t> refuse_write_at;
  uint8_t refuse_write_status = 0x01;

  // Serial-API modem mode.
  uint32_t notify_interval_ms = 200;
  uint32_t notify_count = 0;  // 0: no limit
  uint8_t notify_x = 0;
  uint8_t notify_channel_index = 3;
  uint8_t notify_rssi = 0xC8;
  Bytes notify_frame = {0x41, 0x88, 0x01, 0xCD, 0xAB, 0xFF, 0xFF, 0x00, 0x00};
  uint32_t notify_unknown_every = 0;       // every n-th notification has an unknown function id
  uint32_t notify_bad_checksum_every = 0;  // every n-th notification has a wrong checksum
  uint32_t modem_nak = 0;                  // answer the first n requests with NAK
  uint32_t modem_can = 0;                  // answer the first n requests with CAN and a frame
  bool modem_no_ack = false;               // never acknowledge a request

  // The shared air (--air): modem mode then reports what the board hears, not made-up frames.
  bool on_air = false;
  RadioConfig radio;
};

}  // namespace pomelo
