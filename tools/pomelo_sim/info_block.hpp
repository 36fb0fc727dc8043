#pragma once
#include "board_config.hpp"

namespace pomelo {

inline constexpr uint32_t INFO_BLOCK_ADDR = 0xFFFF00;
inline constexpr size_t INFO_BLOCK_FULL = 70;

// The serial-number record of a board that has none given.
constexpr uint64_t kDefaultSnParent = 0x00000000CAFE0001ULL;
constexpr uint32_t kDefaultSnTime = 1684300000;
constexpr uint32_t kDefaultSnSequence = 42;

// A valid serial-number record: little-endian parent id, time stamp and sequence, check byte.
Bytes defaultSnRecord(uint64_t parent_uuid, uint32_t time_stamp, uint32_t sequence);

// The information block as the board returns it: the full 70-byte layout cut (or padded with
// zeros) to `block_length`.
Bytes buildInfoBlock(const InfoFields& f);

}  // namespace pomelo
