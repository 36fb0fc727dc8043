/*
 * Checks how a raw board info block, a lock state, a 16-byte serial number and a timestamp are
 * turned into fields and text. Blocks come from `block`, which gives each fixed byte its offset
 * plus one, so an expected value shows which bytes were read and in which order. Longer blocks get
 * a hand-written tail, and cutting it at different lengths shows when each optional field appears.
 */
#include "zigbee/board_info.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace qvo {
namespace {

// A block of `n` bytes with distinct values in the fixed fields.
Bytes block(size_t n) {
  Bytes b(n, 0x00);
  // Offset 0 holds 0x01 and offset 48 holds 0x31; bytes past the fixed part stay zero. The `min`
  // keeps blocks shorter than 49 bytes in bounds.
  for (size_t i = 0; i < std::min<size_t>(n, 49); ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

TEST(BoardInfo, FixedFieldsAndTheirByteOrders) {
  const auto info = decodeBoardInfo(block(49));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->core_version, 0x0102u);
  EXPECT_EQ(info->build_seq, 0x03040506u);
  EXPECT_EQ(info->build_ts, 0x0708090Au);
  EXPECT_EQ(info->hw_revision, 0x0B0Cu);
  EXPECT_EQ(info->sdk_version, 0x100F0E0Du);  // the one little-endian field
  EXPECT_EQ(info->chip_uuid, 0x1112131415161718u);
  // The serial number spans offsets 24 to 39, hence 0x19 (25) first and 0x28 (40) last.
  EXPECT_EQ(info->sn_raw[0], 0x19);
  EXPECT_EQ(info->sn_raw[15], 0x28);
  EXPECT_EQ(info->bootloader_version, 0x292A2B2Cu);
  EXPECT_EQ(info->bootloader_crc32, 0x2D2E2F30u);
  EXPECT_EQ(info->lock_status, 0x31);
  // The block ends just before this field at offset 49, which then reads as 0 instead of being
  // absent.
  EXPECT_EQ(info->se_version, 0u);
}

TEST(BoardInfo, PresenceByLength) {
  struct Case {
    size_t n;
    uint8_t family, chip, flags;
    // Missing low bytes count as zero: 51 bytes carry just A1 A2 of the field, giving 0xA1A20000.
    uint32_t se_version;
    bool image, key_update;
    // Names need both the family and the chip byte, so length 64 gives neither. An unknown chip in
    // a known family still yields the family name.
    std::optional<std::string> family_name, chip_name;
    // Expected presence, not value: bit 0 of `flags` governs the first and bit 1 the second, and
    // both need the full 70 bytes.
    bool valid, pin_valid;
  };
  const Case cases[] = {
      {49, 0, 0, 0, 0, false, false, {}, {}, false, false},
      {51, 0, 0, 0, 0xA1A20000, false, false, {}, {}, false, false},
      {53, 0, 0, 0, 0xA1A2A3A4, false, false, {}, {}, false, false},
      {62, 0, 0, 0, 0xA1A2A3A4, false, false, {}, {}, false, false},
      {63, 0, 0, 0, 0xA1A2A3A4, true, false, {}, {}, false, false},
      {64, 2, 3, 0, 0xA1A2A3A4, true, false, {}, {}, false, false},
      {65, 2, 3, 0, 0xA1A2A3A4, true, false, "ZGM23", "ZGM230SB27HGN", false, false},
      {65, 9, 1, 0, 0xA1A2A3A4, true, false, {}, {}, false, false},
      {65, 0, 3, 0, 0xA1A2A3A4, true, false, "ZGM13", {}, false, false},
      {69, 2, 3, 0x03, 0xA1A2A3A4, true, false, "ZGM23", "ZGM230SB27HGN", false, false},
      {70, 2, 3, 0x03, 0xA1A2A3A4, true, true, "ZGM23", "ZGM230SB27HGN", true, true},
      {70, 2, 3, 0x00, 0xA1A2A3A4, true, true, "ZGM23", "ZGM230SB27HGN", false, false},
      {70, 2, 3, 0x02, 0xA1A2A3A4, true, true, "ZGM23", "ZGM230SB27HGN", false, true},
      {80, 2, 3, 0x01, 0xA1A2A3A4, true, true, "ZGM23", "ZGM230SB27HGN", true, false},
  };
  for (const auto& c : cases) {
    Bytes b = block(c.n);
    const uint8_t tail[] = {0xA1,     0xA2,   0xA3, 0xA4, 0x00, 0x04, 0x00,
                            0x00,     0x00,   0x08, 0x00, 0x00, 0x20, 0x00,
                            c.family, c.chip, 0xC1, 0xC2, 0xC3, 0xC4, c.flags};
    // `tail` has 21 entries for offsets 49 to 69, so the 80-byte case must stop at 70 and keeps
    // zeros after that.
    for (size_t i = 49; i < std::min<size_t>(c.n, 70); ++i) b[i] = tail[i - 49];
    const auto info = decodeBoardInfo(b);
    ASSERT_TRUE(info) << c.n;
    EXPECT_EQ(info->se_version, c.se_version) << c.n;
    EXPECT_EQ(info->image_base_min.has_value(), c.image) << c.n;
    if (c.image) {
      EXPECT_EQ(info->image_base_min, 0x00040000u);
      EXPECT_EQ(info->image_base_max, 0x00080000u);
      EXPECT_EQ(info->page_size, 0x2000u);
    }
    EXPECT_EQ(info->family_name, c.family_name) << c.n << " family " << +c.family;
    EXPECT_EQ(info->chip_name, c.chip_name) << c.n << " family " << +c.family;
    EXPECT_EQ(info->crc32_key_update.has_value(), c.key_update) << c.n;
    if (c.key_update) {
      EXPECT_EQ(info->crc32_key_update, 0xC1C2C3C4u);
    }
    EXPECT_EQ(info->b_user_data_valid.has_value(), c.valid) << c.n;
    EXPECT_EQ(info->b_user_data_pin_valid.has_value(), c.pin_valid) << c.n;
  }
}

TEST(BoardInfo, ShortBlockIsRefusedWithACriticalLine) {
  test::LogCapture log;
  EXPECT_FALSE(decodeBoardInfo(block(48)));
  EXPECT_FALSE(decodeBoardInfo({}));
  EXPECT_TRUE(log.has("CRITICAL Invalid board info: 48 bytes, at least 49 expected"));
}

TEST(LockClass, Texts) {
  EXPECT_EQ(LockClass::LKTEXT(LockClass::LOCK_STATUS_UNLOCK), "UNLOCKED");
  EXPECT_EQ(LockClass::LKTEXT(LockClass::LOCK_STATUS_DEBUG_LOCK), "DBG_LOCKED");
  EXPECT_EQ(LockClass::LKTEXT(LockClass::LOCK_STATUS_APP_UNLOCK), "APP_LOCKED");
  EXPECT_EQ(LockClass::LKTEXT(LockClass::LOCK_STATUS_FULL), "FULL_LOCKED");
  EXPECT_FALSE(LockClass::LKTEXT(4));
  EXPECT_FALSE(LockClass::LKTEXT(-1));
}

TEST(DeviceSn, LittleEndianFieldsAndCheckByte) {
  // Bytes 12 to 14 hold the sequence, 39 30 00, which is 0x003039 or 12345; byte 15 is the check
  // byte.
  const Bytes raw = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                     0x00, 0x00, 0x00, 0x00, 0x39, 0x30, 0x00, 0x00};
  DeviceSnClass sn(raw);
  EXPECT_EQ(sn.parent_uuid, 0x0102030405060708u);
  EXPECT_EQ(sn.time_stamp, 0u);
  EXPECT_EQ(sn.sequence, 12345u);
  EXPECT_EQ(sn.crc8, 0x00);

  // The check byte is 0xFF XORed with the first 15 bytes, so 0xFF itself fits fifteen zeros and
  // 0xFE does not.
  Bytes zeros(16, 0x00);
  zeros[15] = 0xFF;
  EXPECT_TRUE(DeviceSnClass(zeros).is_valid);
  zeros[15] = 0xFE;
  EXPECT_FALSE(DeviceSnClass(zeros).is_valid);

  Bytes mixed = raw;
  uint8_t check = 0xFF;
  for (size_t i = 0; i < 15; ++i) check ^= mixed[i];
  mixed[15] = check;
  EXPECT_TRUE(DeviceSnClass(mixed).is_valid);
}

TEST(DeviceSn, ToText) {
  // The first 15 bytes XOR to 0x22, so a matching check byte would be 0xDD; the 0xFF here gives
  // "NO".
  const Bytes raw = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                     0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0xFF};
  const DeviceSnClass sn(raw);
  const std::string expected =
      "\t\tPRG. UUID: \t0102030405060708"
      "\n\t\tTIMESATMP: \t" +
      localIsoTime(0) +
      "\n\t\tSEQUENCE: \t000042"
      "\n\t\tCRC8: \t\tff"
      "\n\t\tVALID: \t\tNO";
  EXPECT_EQ(sn.toText(), expected);
  EXPECT_EQ(sn.toText(0, 0).substr(0, 11), "PRG. UUID: ");
  EXPECT_NE(sn.toText(0, 0).back(), '\n');
}

TEST(LocalIsoTime, Format) {
  // At this moment the local date may be the 17th or the 18th, depending on the time zone, so the
  // day and hour are left unchecked.
  const std::string t = localIsoTime(1684332202);  // 2023-05-17 around 14:03 UTC
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t.substr(0, 8), "2023-05-");
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t[13], ':');
}

}  // namespace
}  // namespace qvo
