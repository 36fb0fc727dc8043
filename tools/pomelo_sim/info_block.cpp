/*
 * Lays the board's information fields out as bytes. The order and widths of the puts are the
 * layout, so changing one moves every field after it.
 */
#include "info_block.hpp"

namespace pomelo {

namespace {

void putBe(Bytes& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putLe(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes defaultSnRecord(uint64_t parent_uuid, uint32_t time_stamp, uint32_t sequence) {
  Bytes sn;
  putLe(sn, parent_uuid, 8);
  putLe(sn, time_stamp, 4);
  // Only the low three bytes are kept: 42 gives 2A 00 00.
  putLe(sn, sequence, 3);
  // Starting from 0xFF makes the XOR of all 16 finished bytes 0xFF.
  uint8_t check = 0xFF;
  for (uint8_t b : sn) check ^= b;
  sn.push_back(check);
  return sn;
}

Bytes buildInfoBlock(const InfoFields& f) {
  Bytes b;
  b.reserve(INFO_BLOCK_FULL);
  putBe(b, f.core_version, 2);
  putBe(b, f.build_seq, 4);
  putBe(b, f.build_ts, 4);
  putBe(b, f.hw_revision, 2);
  putLe(b, f.sdk_version, 4);  // the one little-endian field of the block
  putBe(b, f.chip_uuid, 8);
  Bytes sn = f.sn_raw.value_or(defaultSnRecord(kDefaultSnParent, kDefaultSnTime, kDefaultSnSequence));
  // Forces a given record to 16 bytes so that later fields keep their offsets.
  sn.resize(16, 0);
  b.insert(b.end(), sn.begin(), sn.end());
  putBe(b, f.bootloader_version, 4);
  putBe(b, f.bootloader_crc32, 4);
  b.push_back(f.lock_status);
  putBe(b, f.se_version, 4);
  putBe(b, f.image_base_min, 4);
  putBe(b, f.image_base_max, 4);
  putBe(b, f.page_size, 2);
  b.push_back(f.family);
  b.push_back(f.chip);
  putBe(b, f.crc32_key_update, 4);
  b.push_back(f.flags);
  // For example, 53 ends right after se_version and 65 right after chip.
  b.resize(f.block_length, 0);
  return b;
}

}  // namespace pomelo
