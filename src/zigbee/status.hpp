/*
 * Gives numbers and names to the statuses a link reply can carry, and turns a number back into its
 * name. ZigbeeStatus keeps two families in one int: the board's codes, which fit a byte, and the
 * link stack's own, from 0xF0000 up. Each family has its constants and a table of rows, and the
 * name lookup searches the board's table first, then the link stack's. Constants and tables are
 * written out separately, so a status that is added or renumbered has to be changed in both.
 * Everything is constexpr, with no mutable state and no set-up call.
 */
#pragma once
// Generated once from the published EmberZNet and Z-Wave tables; edit with care.
#include <optional>
#include <span>
#include <string_view>

namespace qvo {

// One table row. The name is a view and owns no characters, so the text has to outlive the row;
// the tables below use string literals, which last as long as the program. Rows are brace lists
// with the name first, so swapping the two fields stops them from compiling.
struct NamedValue {
  std::string_view name;
  int value;
};

// First name in `table` carrying `value` (aliases share a value), or nullopt.
constexpr std::optional<std::string_view> nameOfValue(std::span<const NamedValue> table,
                                                      int value) {
  // A front-to-back scan, because rows need not be sorted by value: in EMBER_STATUS_TABLE 0x3D is
  // followed by 0x31, and a binary search would miss entries. At worst it compares 142 rows there.
  for (const auto& row : table)
    if (row.value == value) return row.name;
  // Also reached for an empty table. It differs from a row with an empty name, which would come
  // back as an optional that holds a value.
  return std::nullopt;
}

// Status of every reply record of the link stack: EmberStatus codes 0-255 from the board's
// stack, and the link stack's own codes above the range of a status byte. Success is
// EMBER_SUCCESS in every layer.
struct ZigbeeStatus {
  // zigbee.cpp copies this into kOk and compares replies with it, so a nonzero code counts as a
  // failure there unless a method asks for it by name, as softReset does with
  // STATUS_RESPONSE_RST_ACK.
  static constexpr int EMBER_SUCCESS = 0x00;
  static constexpr int EMBER_ERR_FATAL = 0x01;
  // Need not come from the board: ZigbeeClass::sendCommandUnSz returns it for a function id
  // outside 0 to 255, and writeNVMStatus for an address above 0xFFFFFF or a buffer longer than
  // 0xFFFF bytes, in both cases before a frame is sent.
  static constexpr int EMBER_BAD_ARGUMENT = 0x02;
  static constexpr int EMBER_NOT_FOUND = 0x03;
  static constexpr int EMBER_EEPROM_MFG_STACK_VERSION_MISMATCH = 0x04;
  static constexpr int EMBER_INCOMPATIBLE_STATIC_MEMORY_DEFINITIONS = 0x05;
  static constexpr int EMBER_EEPROM_MFG_VERSION_MISMATCH = 0x06;
  static constexpr int EMBER_EEPROM_STACK_VERSION_MISMATCH = 0x07;
  // The values follow the board's numbering and are no running count: 0x07 is followed by 0x18.
  // Closing such a gap would make a received status match the wrong constant.
  static constexpr int EMBER_NO_BUFFERS = 0x18;
  static constexpr int EMBER_PACKET_HANDOFF_DROP_PACKET = 0x19;
  static constexpr int EMBER_SERIAL_INVALID_BAUD_RATE = 0x20;
  static constexpr int EMBER_SERIAL_INVALID_PORT = 0x21;
  static constexpr int EMBER_SERIAL_TX_OVERFLOW = 0x22;
  static constexpr int EMBER_SERIAL_RX_OVERFLOW = 0x23;
  static constexpr int EMBER_SERIAL_RX_FRAME_ERROR = 0x24;
  static constexpr int EMBER_SERIAL_RX_PARITY_ERROR = 0x25;
  static constexpr int EMBER_SERIAL_RX_EMPTY = 0x26;
  static constexpr int EMBER_SERIAL_RX_OVERRUN_ERROR = 0x27;
  // The list is not ascending: 0x39 to 0x3D stand ahead of 0x31 to 0x36. Search all of it before
  // using a number as free, since the compiler accepts two constants with the same value.
  static constexpr int EMBER_MAC_TRANSMIT_QUEUE_FULL = 0x39;
  static constexpr int EMBER_MAC_UNKNOWN_HEADER_TYPE = 0x3A;
  static constexpr int EMBER_MAC_ACK_HEADER_TYPE = 0x3B;
  static constexpr int EMBER_MAC_SCANNING = 0x3D;
  static constexpr int EMBER_MAC_NO_DATA = 0x31;
  static constexpr int EMBER_MAC_JOINED_NETWORK = 0x32;
  static constexpr int EMBER_MAC_BAD_SCAN_DURATION = 0x33;
  static constexpr int EMBER_MAC_INCORRECT_SCAN_TYPE = 0x34;
  static constexpr int EMBER_MAC_INVALID_CHANNEL_MASK = 0x35;
  static constexpr int EMBER_MAC_COMMAND_TRANSMIT_FAILURE = 0x36;
  static constexpr int EMBER_MAC_NO_ACK_RECEIVED = 0x40;
  static constexpr int EMBER_MAC_RADIO_NETWORK_SWITCH_FAILED = 0x41;
  static constexpr int EMBER_MAC_INDIRECT_TIMEOUT = 0x42;
  static constexpr int EMBER_SIM_EEPROM_ERASE_PAGE_GREEN = 0x43;
  static constexpr int EMBER_SIM_EEPROM_ERASE_PAGE_RED = 0x44;
  static constexpr int EMBER_SIM_EEPROM_FULL = 0x45;
  static constexpr int EMBER_SIM_EEPROM_INIT_1_FAILED = 0x48;
  static constexpr int EMBER_SIM_EEPROM_INIT_2_FAILED = 0x49;
  static constexpr int EMBER_SIM_EEPROM_INIT_3_FAILED = 0x4A;
  static constexpr int EMBER_SIM_EEPROM_REPAIRING = 0x4D;
  // The flash codes fill gaps between the simulated EEPROM codes above: 0x46 and 0x47 lie between
  // 0x45 and 0x48, 0x4B and 0x4C between 0x4A and 0x4D. A range test over 0x43 to 0x4D therefore
  // catches both groups.
  static constexpr int EMBER_ERR_FLASH_WRITE_INHIBITED = 0x46;
  static constexpr int EMBER_ERR_FLASH_VERIFY_FAILED = 0x47;
  static constexpr int EMBER_ERR_FLASH_PROG_FAIL = 0x4B;
  static constexpr int EMBER_ERR_FLASH_ERASE_FAIL = 0x4C;
  static constexpr int EMBER_ERR_BOOTLOADER_TRAP_TABLE_BAD = 0x58;
  static constexpr int EMBER_ERR_BOOTLOADER_TRAP_UNKNOWN = 0x59;
  static constexpr int EMBER_ERR_BOOTLOADER_NO_IMAGE = 0x5A;
  static constexpr int EMBER_DELIVERY_FAILED = 0x66;
  static constexpr int EMBER_BINDING_INDEX_OUT_OF_RANGE = 0x69;
  static constexpr int EMBER_ADDRESS_TABLE_INDEX_OUT_OF_RANGE = 0x6A;
  static constexpr int EMBER_INVALID_BINDING_INDEX = 0x6C;
  static constexpr int EMBER_INVALID_CALL = 0x70;
  static constexpr int EMBER_COST_NOT_KNOWN = 0x71;
  static constexpr int EMBER_MAX_MESSAGE_LIMIT_REACHED = 0x72;
  static constexpr int EMBER_MESSAGE_TOO_LONG = 0x74;
  static constexpr int EMBER_BINDING_IS_ACTIVE = 0x75;
  static constexpr int EMBER_ADDRESS_TABLE_ENTRY_IS_ACTIVE = 0x76;
  static constexpr int EMBER_TRANSMISSION_SUSPENDED = 0x77;
  static constexpr int EMBER_MATCH = 0x78;
  static constexpr int EMBER_DROP_FRAME = 0x79;
  static constexpr int EMBER_PASS_UNPROCESSED = 0x7A;
  static constexpr int EMBER_TX_THEN_DROP = 0x7B;
  static constexpr int EMBER_NO_SECURITY = 0x7C;
  static constexpr int EMBER_COUNTER_FAILURE = 0x7D;
  static constexpr int EMBER_AUTH_FAILURE = 0x7E;
  static constexpr int EMBER_UNPROCESSED = 0x7F;
  // Nonzero need not mean that something went wrong: this code reports a finished conversion. A
  // bare comparison with EMBER_SUCCESS still rejects it, so code that expects it has to test for
  // it by name.
  static constexpr int EMBER_ADC_CONVERSION_DONE = 0x80;
  static constexpr int EMBER_ADC_CONVERSION_BUSY = 0x81;
  static constexpr int EMBER_ADC_CONVERSION_DEFERRED = 0x82;
  static constexpr int EMBER_ADC_NO_CONVERSION_PENDING = 0x84;
  static constexpr int EMBER_SLEEP_INTERRUPTED = 0x85;
  static constexpr int EMBER_PHY_TX_SCHED_FAIL = 0x87;
  static constexpr int EMBER_PHY_TX_UNDERFLOW = 0x88;
  static constexpr int EMBER_PHY_TX_INCOMPLETE = 0x89;
  static constexpr int EMBER_PHY_INVALID_CHANNEL = 0x8A;
  static constexpr int EMBER_PHY_INVALID_POWER = 0x8B;
  static constexpr int EMBER_PHY_TX_BUSY = 0x8C;
  static constexpr int EMBER_PHY_TX_CCA_FAIL = 0x8D;
  static constexpr int EMBER_PHY_TX_BLOCKED = 0x8E;
  static constexpr int EMBER_PHY_ACK_RECEIVED = 0x8F;
  static constexpr int EMBER_NETWORK_UP = 0x90;
  static constexpr int EMBER_NETWORK_DOWN = 0x91;
  static constexpr int EMBER_JOIN_FAILED = 0x94;
  static constexpr int EMBER_MOVE_FAILED = 0x96;
  static constexpr int EMBER_CANNOT_JOIN_AS_ROUTER = 0x98;
  static constexpr int EMBER_NODE_ID_CHANGED = 0x99;
  static constexpr int EMBER_PAN_ID_CHANGED = 0x9A;
  static constexpr int EMBER_CHANNEL_CHANGED = 0x9B;
  static constexpr int EMBER_NETWORK_OPENED = 0x9C;
  static constexpr int EMBER_NETWORK_CLOSED = 0x9D;
  static constexpr int EMBER_NO_BEACONS = 0xAB;
  static constexpr int EMBER_RECEIVED_KEY_IN_THE_CLEAR = 0xAC;
  static constexpr int EMBER_NO_NETWORK_KEY_RECEIVED = 0xAD;
  static constexpr int EMBER_NO_LINK_KEY_RECEIVED = 0xAE;
  static constexpr int EMBER_PRECONFIGURED_KEY_REQUIRED = 0xAF;
  static constexpr int EMBER_KEY_INVALID = 0xB2;
  static constexpr int EMBER_INVALID_SECURITY_LEVEL = 0x95;
  static constexpr int EMBER_IEEE_ADDRESS_DISCOVERY_IN_PROGRESS = 0xBE;
  static constexpr int EMBER_APS_ENCRYPTION_ERROR = 0xA6;
  static constexpr int EMBER_SECURITY_STATE_NOT_SET = 0xA8;
  static constexpr int EMBER_KEY_TABLE_INVALID_ADDRESS = 0xB3;
  static constexpr int EMBER_SECURITY_CONFIGURATION_INVALID = 0xB7;
  static constexpr int EMBER_TOO_SOON_FOR_SWITCH_KEY = 0xB8;
  static constexpr int EMBER_SIGNATURE_VERIFY_FAILURE = 0xB9;
  static constexpr int EMBER_KEY_NOT_AUTHORIZED = 0xBB;
  static constexpr int EMBER_SECURITY_DATA_INVALID = 0xBD;
  static constexpr int EMBER_NOT_JOINED = 0x93;
  static constexpr int EMBER_NETWORK_BUSY = 0xA1;
  static constexpr int EMBER_INVALID_ENDPOINT = 0xA3;
  static constexpr int EMBER_BINDING_HAS_CHANGED = 0xA4;
  static constexpr int EMBER_INSUFFICIENT_RANDOM_DATA = 0xA5;
  static constexpr int EMBER_SOURCE_ROUTE_FAILURE = 0xA9;
  static constexpr int EMBER_MANY_TO_ONE_ROUTE_FAILURE = 0xAA;
  static constexpr int EMBER_STACK_AND_HARDWARE_MISMATCH = 0xB0;
  static constexpr int EMBER_INDEX_OUT_OF_RANGE = 0xB1;
  static constexpr int EMBER_TABLE_FULL = 0xB4;
  static constexpr int EMBER_TABLE_ENTRY_ERASED = 0xB6;
  static constexpr int EMBER_LIBRARY_NOT_PRESENT = 0xB5;
  static constexpr int EMBER_OPERATION_IN_PROGRESS = 0xBA;
  static constexpr int EMBER_TRUST_CENTER_EUI_HAS_CHANGED = 0xBC;
  // 0xC0 to 0xC7 are consecutive, then nothing is defined up to EMBER_APPLICATION_ERROR_0 at 0xF0.
  // A status in between, say 0xD0, has no row and therefore no name.
  static constexpr int EMBER_NVM3_TOKEN_NO_VALID_PAGES = 0xC0;
  static constexpr int EMBER_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS = 0xC1;
  static constexpr int EMBER_NVM3_ERR_ALIGNMENT_INVALID = 0xC2;
  static constexpr int EMBER_NVM3_ERR_SIZE_TOO_SMALL = 0xC3;
  static constexpr int EMBER_NVM3_ERR_PAGE_SIZE_NOT_SUPPORTED = 0xC4;
  static constexpr int EMBER_NVM3_ERR_TOKEN_INIT = 0xC5;
  static constexpr int EMBER_NVM3_ERR_UPGRADE = 0xC6;
  static constexpr int EMBER_NVM3_ERR_UNKNOWN = 0xC7;
  // The value is 0xF0 plus the suffix, which is decimal: EMBER_APPLICATION_ERROR_10 is 0xF0 + 10 =
  // 0xFA. The block ends at 0xFF, the largest one-byte status, so it can't grow upwards.
  static constexpr int EMBER_APPLICATION_ERROR_0 = 0xF0;
  static constexpr int EMBER_APPLICATION_ERROR_1 = 0xF1;
  static constexpr int EMBER_APPLICATION_ERROR_2 = 0xF2;
  static constexpr int EMBER_APPLICATION_ERROR_3 = 0xF3;
  static constexpr int EMBER_APPLICATION_ERROR_4 = 0xF4;
  static constexpr int EMBER_APPLICATION_ERROR_5 = 0xF5;
  static constexpr int EMBER_APPLICATION_ERROR_6 = 0xF6;
  static constexpr int EMBER_APPLICATION_ERROR_7 = 0xF7;
  static constexpr int EMBER_APPLICATION_ERROR_8 = 0xF8;
  static constexpr int EMBER_APPLICATION_ERROR_9 = 0xF9;
  static constexpr int EMBER_APPLICATION_ERROR_10 = 0xFA;
  static constexpr int EMBER_APPLICATION_ERROR_11 = 0xFB;
  static constexpr int EMBER_APPLICATION_ERROR_12 = 0xFC;
  static constexpr int EMBER_APPLICATION_ERROR_13 = 0xFD;
  static constexpr int EMBER_APPLICATION_ERROR_14 = 0xFE;
  static constexpr int EMBER_APPLICATION_ERROR_15 = 0xFF;

  // The link stack's own statuses.
  static constexpr int STATUS_CONNECT_FAIL = 0xF0000;
  // These codes need more than a byte, so a status has to stay an int on its way to the caller.
  // Cut to eight bits, 0xF0001 would become 0x01, EMBER_ERR_FATAL, and 0xF0000 would become 0x00,
  // which reads as success. The %08X format in zigbee.cpp prints this one as 0x000F0001.
  static constexpr int STATUS_RESET_FAIL = 0xF0001;
  static constexpr int STATUS_VERSION_FAIL = 0xF0002;
  static constexpr int STATUS_CRC_FAIL = 0xF0003;
  static constexpr int STATUS_PAKET_FAIL = 0xF0004;
  static constexpr int STATUS_OVERLOW = 0xF0005;
  static constexpr int STATUS_UNEXPECTED_ANSWER = 0xF0006;
  static constexpr int STATUS_FAIL_FRAME_ID = 0xF0007;
  static constexpr int STATUS_FAIL_FRAME_SEQ = 0xF0008;
  // sendCommandUnSz returns this when a reply is too short for its header or its length byte
  // disagrees with the bytes that follow. With a one-byte status, 00 03 and two more bytes is
  // refused, because 4 - 1 - 1 is 2 and not 3.
  static constexpr int STATUS_WRONG_LENGTH = 0xF0009;
  // sendCommandUnSz returns this when length and status are in order but the echoed function id is
  // not the one sent; the payload is then withheld from the caller.
  static constexpr int STATUS_RESPONSE_WRONG_CMD = 0xF000A;
  static constexpr int STATUS_RESPONSE_TIMOUT = 0xF000B;
  // This is what success looks like to softReset, which returns false even for EMBER_SUCCESS.
  // Methods that compare with kOk see it as a failure like other nonzero codes.
  static constexpr int STATUS_RESPONSE_RST_ACK = 0xF000C;
  static constexpr int STATUS_WRITE_FAIL = 0xF000D;
  static constexpr int STATUS_CPC = 0xF000E;

  // One row for each EMBER_ constant above, in the same order, so the two lists can be compared
  // line by line. The bound is fixed: a row too many fails to compile, but a missing row leaves a
  // zero-filled one at the end, with an empty name and value 0. Lookups hide that, since the
  // EMBER_SUCCESS row comes first and wins for 0, so change bound and rows together. The numbers
  // are repeated here and don't follow a changed constant.
  static constexpr NamedValue EMBER_STATUS_TABLE[142] = {
      {"EMBER_SUCCESS", 0x00},
      {"EMBER_ERR_FATAL", 0x01},
      {"EMBER_BAD_ARGUMENT", 0x02},
      {"EMBER_NOT_FOUND", 0x03},
      {"EMBER_EEPROM_MFG_STACK_VERSION_MISMATCH", 0x04},
      {"EMBER_INCOMPATIBLE_STATIC_MEMORY_DEFINITIONS", 0x05},
      {"EMBER_EEPROM_MFG_VERSION_MISMATCH", 0x06},
      {"EMBER_EEPROM_STACK_VERSION_MISMATCH", 0x07},
      {"EMBER_NO_BUFFERS", 0x18},
      {"EMBER_PACKET_HANDOFF_DROP_PACKET", 0x19},
      {"EMBER_SERIAL_INVALID_BAUD_RATE", 0x20},
      {"EMBER_SERIAL_INVALID_PORT", 0x21},
      {"EMBER_SERIAL_TX_OVERFLOW", 0x22},
      {"EMBER_SERIAL_RX_OVERFLOW", 0x23},
      {"EMBER_SERIAL_RX_FRAME_ERROR", 0x24},
      {"EMBER_SERIAL_RX_PARITY_ERROR", 0x25},
      {"EMBER_SERIAL_RX_EMPTY", 0x26},
      {"EMBER_SERIAL_RX_OVERRUN_ERROR", 0x27},
      {"EMBER_MAC_TRANSMIT_QUEUE_FULL", 0x39},
      {"EMBER_MAC_UNKNOWN_HEADER_TYPE", 0x3A},
      {"EMBER_MAC_ACK_HEADER_TYPE", 0x3B},
      {"EMBER_MAC_SCANNING", 0x3D},
      {"EMBER_MAC_NO_DATA", 0x31},
      {"EMBER_MAC_JOINED_NETWORK", 0x32},
      {"EMBER_MAC_BAD_SCAN_DURATION", 0x33},
      {"EMBER_MAC_INCORRECT_SCAN_TYPE", 0x34},
      {"EMBER_MAC_INVALID_CHANNEL_MASK", 0x35},
      {"EMBER_MAC_COMMAND_TRANSMIT_FAILURE", 0x36},
      {"EMBER_MAC_NO_ACK_RECEIVED", 0x40},
      {"EMBER_MAC_RADIO_NETWORK_SWITCH_FAILED", 0x41},
      {"EMBER_MAC_INDIRECT_TIMEOUT", 0x42},
      {"EMBER_SIM_EEPROM_ERASE_PAGE_GREEN", 0x43},
      {"EMBER_SIM_EEPROM_ERASE_PAGE_RED", 0x44},
      {"EMBER_SIM_EEPROM_FULL", 0x45},
      {"EMBER_SIM_EEPROM_INIT_1_FAILED", 0x48},
      {"EMBER_SIM_EEPROM_INIT_2_FAILED", 0x49},
      {"EMBER_SIM_EEPROM_INIT_3_FAILED", 0x4A},
      {"EMBER_SIM_EEPROM_REPAIRING", 0x4D},
      {"EMBER_ERR_FLASH_WRITE_INHIBITED", 0x46},
      {"EMBER_ERR_FLASH_VERIFY_FAILED", 0x47},
      {"EMBER_ERR_FLASH_PROG_FAIL", 0x4B},
      {"EMBER_ERR_FLASH_ERASE_FAIL", 0x4C},
      {"EMBER_ERR_BOOTLOADER_TRAP_TABLE_BAD", 0x58},
      {"EMBER_ERR_BOOTLOADER_TRAP_UNKNOWN", 0x59},
      {"EMBER_ERR_BOOTLOADER_NO_IMAGE", 0x5A},
      {"EMBER_DELIVERY_FAILED", 0x66},
      {"EMBER_BINDING_INDEX_OUT_OF_RANGE", 0x69},
      {"EMBER_ADDRESS_TABLE_INDEX_OUT_OF_RANGE", 0x6A},
      {"EMBER_INVALID_BINDING_INDEX", 0x6C},
      {"EMBER_INVALID_CALL", 0x70},
      {"EMBER_COST_NOT_KNOWN", 0x71},
      {"EMBER_MAX_MESSAGE_LIMIT_REACHED", 0x72},
      {"EMBER_MESSAGE_TOO_LONG", 0x74},
      {"EMBER_BINDING_IS_ACTIVE", 0x75},
      {"EMBER_ADDRESS_TABLE_ENTRY_IS_ACTIVE", 0x76},
      {"EMBER_TRANSMISSION_SUSPENDED", 0x77},
      {"EMBER_MATCH", 0x78},
      {"EMBER_DROP_FRAME", 0x79},
      {"EMBER_PASS_UNPROCESSED", 0x7A},
      {"EMBER_TX_THEN_DROP", 0x7B},
      {"EMBER_NO_SECURITY", 0x7C},
      {"EMBER_COUNTER_FAILURE", 0x7D},
      {"EMBER_AUTH_FAILURE", 0x7E},
      {"EMBER_UNPROCESSED", 0x7F},
      {"EMBER_ADC_CONVERSION_DONE", 0x80},
      {"EMBER_ADC_CONVERSION_BUSY", 0x81},
      {"EMBER_ADC_CONVERSION_DEFERRED", 0x82},
      {"EMBER_ADC_NO_CONVERSION_PENDING", 0x84},
      {"EMBER_SLEEP_INTERRUPTED", 0x85},
      {"EMBER_PHY_TX_SCHED_FAIL", 0x87},
      {"EMBER_PHY_TX_UNDERFLOW", 0x88},
      {"EMBER_PHY_TX_INCOMPLETE", 0x89},
      {"EMBER_PHY_INVALID_CHANNEL", 0x8A},
      {"EMBER_PHY_INVALID_POWER", 0x8B},
      {"EMBER_PHY_TX_BUSY", 0x8C},
      {"EMBER_PHY_TX_CCA_FAIL", 0x8D},
      {"EMBER_PHY_TX_BLOCKED", 0x8E},
      {"EMBER_PHY_ACK_RECEIVED", 0x8F},
      {"EMBER_NETWORK_UP", 0x90},
      {"EMBER_NETWORK_DOWN", 0x91},
      {"EMBER_JOIN_FAILED", 0x94},
      {"EMBER_MOVE_FAILED", 0x96},
      {"EMBER_CANNOT_JOIN_AS_ROUTER", 0x98},
      {"EMBER_NODE_ID_CHANGED", 0x99},
      {"EMBER_PAN_ID_CHANGED", 0x9A},
      {"EMBER_CHANNEL_CHANGED", 0x9B},
      {"EMBER_NETWORK_OPENED", 0x9C},
      {"EMBER_NETWORK_CLOSED", 0x9D},
      {"EMBER_NO_BEACONS", 0xAB},
      {"EMBER_RECEIVED_KEY_IN_THE_CLEAR", 0xAC},
      {"EMBER_NO_NETWORK_KEY_RECEIVED", 0xAD},
      {"EMBER_NO_LINK_KEY_RECEIVED", 0xAE},
      {"EMBER_PRECONFIGURED_KEY_REQUIRED", 0xAF},
      {"EMBER_KEY_INVALID", 0xB2},
      {"EMBER_INVALID_SECURITY_LEVEL", 0x95},
      {"EMBER_IEEE_ADDRESS_DISCOVERY_IN_PROGRESS", 0xBE},
      {"EMBER_APS_ENCRYPTION_ERROR", 0xA6},
      {"EMBER_SECURITY_STATE_NOT_SET", 0xA8},
      {"EMBER_KEY_TABLE_INVALID_ADDRESS", 0xB3},
      {"EMBER_SECURITY_CONFIGURATION_INVALID", 0xB7},
      {"EMBER_TOO_SOON_FOR_SWITCH_KEY", 0xB8},
      {"EMBER_SIGNATURE_VERIFY_FAILURE", 0xB9},
      {"EMBER_KEY_NOT_AUTHORIZED", 0xBB},
      {"EMBER_SECURITY_DATA_INVALID", 0xBD},
      {"EMBER_NOT_JOINED", 0x93},
      {"EMBER_NETWORK_BUSY", 0xA1},
      {"EMBER_INVALID_ENDPOINT", 0xA3},
      {"EMBER_BINDING_HAS_CHANGED", 0xA4},
      {"EMBER_INSUFFICIENT_RANDOM_DATA", 0xA5},
      {"EMBER_SOURCE_ROUTE_FAILURE", 0xA9},
      {"EMBER_MANY_TO_ONE_ROUTE_FAILURE", 0xAA},
      {"EMBER_STACK_AND_HARDWARE_MISMATCH", 0xB0},
      {"EMBER_INDEX_OUT_OF_RANGE", 0xB1},
      {"EMBER_TABLE_FULL", 0xB4},
      {"EMBER_TABLE_ENTRY_ERASED", 0xB6},
      {"EMBER_LIBRARY_NOT_PRESENT", 0xB5},
      {"EMBER_OPERATION_IN_PROGRESS", 0xBA},
      {"EMBER_TRUST_CENTER_EUI_HAS_CHANGED", 0xBC},
      {"EMBER_NVM3_TOKEN_NO_VALID_PAGES", 0xC0},
      {"EMBER_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS", 0xC1},
      {"EMBER_NVM3_ERR_ALIGNMENT_INVALID", 0xC2},
      {"EMBER_NVM3_ERR_SIZE_TOO_SMALL", 0xC3},
      {"EMBER_NVM3_ERR_PAGE_SIZE_NOT_SUPPORTED", 0xC4},
      {"EMBER_NVM3_ERR_TOKEN_INIT", 0xC5},
      {"EMBER_NVM3_ERR_UPGRADE", 0xC6},
      {"EMBER_NVM3_ERR_UNKNOWN", 0xC7},
      {"EMBER_APPLICATION_ERROR_0", 0xF0},
      {"EMBER_APPLICATION_ERROR_1", 0xF1},
      {"EMBER_APPLICATION_ERROR_2", 0xF2},
      {"EMBER_APPLICATION_ERROR_3", 0xF3},
      {"EMBER_APPLICATION_ERROR_4", 0xF4},
      {"EMBER_APPLICATION_ERROR_5", 0xF5},
      {"EMBER_APPLICATION_ERROR_6", 0xF6},
      {"EMBER_APPLICATION_ERROR_7", 0xF7},
      {"EMBER_APPLICATION_ERROR_8", 0xF8},
      {"EMBER_APPLICATION_ERROR_9", 0xF9},
      {"EMBER_APPLICATION_ERROR_10", 0xFA},
      {"EMBER_APPLICATION_ERROR_11", 0xFB},
      {"EMBER_APPLICATION_ERROR_12", 0xFC},
      {"EMBER_APPLICATION_ERROR_13", 0xFD},
      {"EMBER_APPLICATION_ERROR_14", 0xFE},
      {"EMBER_APPLICATION_ERROR_15", 0xFF},
  };

  // The link stack's codes have a table of their own, so either list can grow without touching the
  // other's bound. The values run from 0xF0000 to 0xF000E without a gap; a next one at 0xF000F
  // needs a constant, a row and a bound of 16.
  static constexpr NamedValue LINK_STATUS_TABLE[15] = {
      {"STATUS_CONNECT_FAIL", 0xF0000},
      {"STATUS_RESET_FAIL", 0xF0001},
      {"STATUS_VERSION_FAIL", 0xF0002},
      {"STATUS_CRC_FAIL", 0xF0003},
      {"STATUS_PAKET_FAIL", 0xF0004},
      {"STATUS_OVERLOW", 0xF0005},
      {"STATUS_UNEXPECTED_ANSWER", 0xF0006},
      {"STATUS_FAIL_FRAME_ID", 0xF0007},
      {"STATUS_FAIL_FRAME_SEQ", 0xF0008},
      {"STATUS_WRONG_LENGTH", 0xF0009},
      {"STATUS_RESPONSE_WRONG_CMD", 0xF000A},
      {"STATUS_RESPONSE_TIMOUT", 0xF000B},
      {"STATUS_RESPONSE_RST_ACK", 0xF000C},
      {"STATUS_WRITE_FAIL", 0xF000D},
      {"STATUS_CPC", 0xF000E},
  };

  // Needs no object and can run at compile time. The result views a string literal, so it may be
  // stored for as long as the program runs. Nullopt means that neither table has the number, as
  // with 0x08 or a negative status, so check before dereferencing.
  static constexpr std::optional<std::string_view> name(int status) {
    if (auto n = nameOfValue(EMBER_STATUS_TABLE, status)) return n;
    // 0xF0009 gets here after all 142 board rows have been passed, and yields STATUS_WRONG_LENGTH.
    // No value occurs in both tables, so the search order affects the time taken and not the
    // answer.
    return nameOfValue(LINK_STATUS_TABLE, status);
  }
};

}  // namespace qvo
