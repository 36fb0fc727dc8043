/*
 * Names the command and callback ids that go into EZSP frames, and turns an id back into its name.
 * Each id exists twice, as an int constant for code that sends or compares it and as a row of
 * FRAME_ID_TABLE, which frameName searches; both lists follow the same order and have to be
 * changed together. EzspClass inherits the struct, so its methods use the constants without a
 * prefix: command splits an id into a low and a high byte, and judgeReply compares the reply's id
 * with it. Everything is static constexpr, so there is no state and no order of calls.
 */
#pragma once
// Generated once from the published EmberZNet and Z-Wave tables; edit with care.
#include "zigbee/status.hpp"

namespace qvo {

// EZSP frame ids (EZSP protocol 9 list; the ids the tool sends are the same in later versions).
struct EzspFrameIds {
  // This id travels in two layouts. legacyVersionExchange casts it to a single byte at index 2,
  // while adoptVersion sends it through command, which writes it as the two bytes 00 00 at indexes
  // 3 and 4. The first layout has no room for a high byte, so this value has to stay below 0x100.
  static constexpr int EZSP_VERSION = 0x00;
  // An id below 0x100 leaves command with a zero high byte: 0x52 is sent as 52 00 after the three
  // bytes sequence number, 00 and 01. The reply has to carry the same two bytes, or judgeReply
  // returns STATUS_FAIL_FRAME_ID.
  static constexpr int EZSP_GET_CONFIGURATION_VALUE = 0x52;
  static constexpr int EZSP_SET_CONFIGURATION_VALUE = 0x53;
  // The constants are grouped by subject, not by number, as the step from 0x53 to 0x02 and back to
  // 0x55 shows. To find out whether a number is taken, search for the value instead of looking at
  // its neighbours.
  static constexpr int EZSP_ADD_ENDPOINT = 0x02;
  static constexpr int EZSP_SET_POLICY = 0x55;
  static constexpr int EZSP_GET_POLICY = 0x56;
  static constexpr int EZSP_SEND_PAN_ID_UPDATE = 0x57;
  // No rule derives a setter from its getter. Here the getter 0xAA is followed by 0xAB for the
  // setter, but the extended getter is 0x03, and for the tokens below the setter 0x09 comes before
  // the getter 0x0A.
  static constexpr int EZSP_GET_VALUE = 0xAA;
  static constexpr int EZSP_GET_EXTENDED_VALUE = 0x03;
  static constexpr int EZSP_SET_VALUE = 0xAB;
  static constexpr int EZSP_NOP = 0x05;
  static constexpr int EZSP_ECHO = 0x81;
  // A reply with this id does not match any other command. If 0x47 was sent and 58 00 comes back,
  // judgeReply sees 0x58 != 0x47 and returns STATUS_FAIL_FRAME_ID, so the caller does not get the
  // reply's parameters.
  static constexpr int EZSP_INVALID_COMMAND = 0x58;
  static constexpr int EZSP_CALLBACK = 0x06;
  static constexpr int EZSP_NO_CALLBACKS = 0x07;
  static constexpr int EZSP_SET_TOKEN = 0x09;
  static constexpr int EZSP_GET_TOKEN = 0x0A;
  static constexpr int EZSP_GET_MFG_TOKEN = 0x0B;
  static constexpr int EZSP_SET_MFG_TOKEN = 0x0C;
  // In EZSP the names ending in _HANDLER belong to callbacks, frames that the board sends on its
  // own account, not to commands. command waits for one reply only, so a callback that arrives in
  // its place is reported as STATUS_FAIL_FRAME_ID and is not kept for later.
  static constexpr int EZSP_STACK_TOKEN_CHANGED_HANDLER = 0x0D;
  static constexpr int EZSP_GET_RANDOM_NUMBER = 0x49;
  // The three timer ids do not form a run: 0x0E sets, 0x4E reads and 0x0F is the callback. Code
  // that took 0x0E and 0x0F for a setter and getter pair would ask with a callback id.
  static constexpr int EZSP_SET_TIMER = 0x0E;
  static constexpr int EZSP_GET_TIMER = 0x4E;
  static constexpr int EZSP_TIMER_HANDLER = 0x0F;
  static constexpr int EZSP_DEBUG_WRITE = 0x12;
  static constexpr int EZSP_READ_AND_CLEAR_COUNTERS = 0x65;
  static constexpr int EZSP_READ_COUNTERS = 0xF1;
  static constexpr int EZSP_COUNTER_ROLLOVER_HANDLER = 0xF2;
  static constexpr int EZSP_DELAY_TEST = 0x9D;
  static constexpr int EZSP_GET_LIBRARY_STATUS = 0x01;
  static constexpr int EZSP_GET_XNCP_INFO = 0x13;
  // customFrame sends the board's own command set under this one id. With sequence number 5 and
  // the payload 10 20, the frame is 05 00 01 47 00 02 10 20: five header bytes, the payload length
  // 2, then the payload. Changing the value cuts off that whole command set.
  static constexpr int EZSP_CUSTOM_FRAME = 0x47;
  // This is not the reply id of EZSP_CUSTOM_FRAME: customFrame expects 0x47 back, and a frame with
  // 0x54 fails the id check.
  static constexpr int EZSP_CUSTOM_FRAME_HANDLER = 0x54;
  static constexpr int EZSP_GET_EUI64 = 0x26;
  static constexpr int EZSP_GET_NODE_ID = 0x27;
  // Ids from 0x80 to 0xFF have the top bit of their byte set. They survive the round trip because
  // command stores them as uint8_t and judgeReply widens the unsigned bytes to int, so FC 00 reads
  // as 252 and not as a negative number.
  static constexpr int EZSP_GET_PHY_INTERFACE_COUNT = 0xFC;
  static constexpr int EZSP_GET_TRUE_RANDOM_ENTROPY_SOURCE = 0x4F;
  static constexpr int EZSP_SET_MANUFACTURER_CODE = 0x15;
  static constexpr int EZSP_SET_POWER_DESCRIPTOR = 0x16;
  static constexpr int EZSP_NETWORK_INIT = 0x17;
  static constexpr int EZSP_NETWORK_STATE = 0x18;
  static constexpr int EZSP_STACK_STATUS_HANDLER = 0x19;
  static constexpr int EZSP_START_SCAN = 0x1A;
  static constexpr int EZSP_ENERGY_SCAN_RESULT_HANDLER = 0x48;
  static constexpr int EZSP_NETWORK_FOUND_HANDLER = 0x1B;
  static constexpr int EZSP_SCAN_COMPLETE_HANDLER = 0x1C;
  static constexpr int EZSP_UNUSED_PAN_ID_FOUND_HANDLER = 0xD2;
  static constexpr int EZSP_FIND_UNUSED_PAN_ID = 0xD3;
  static constexpr int EZSP_STOP_SCAN = 0x1D;
  static constexpr int EZSP_FORM_NETWORK = 0x1E;
  static constexpr int EZSP_JOIN_NETWORK = 0x1F;
  static constexpr int EZSP_JOIN_NETWORK_DIRECTLY = 0x3B;
  static constexpr int EZSP_LEAVE_NETWORK = 0x20;
  static constexpr int EZSP_FIND_AND_REJOIN_NETWORK = 0x21;
  static constexpr int EZSP_PERMIT_JOINING = 0x22;
  static constexpr int EZSP_CHILD_JOIN_HANDLER = 0x23;
  static constexpr int EZSP_ENERGY_SCAN_REQUEST = 0x9C;
  static constexpr int EZSP_GET_NETWORK_PARAMETERS = 0x28;
  static constexpr int EZSP_GET_RADIO_PARAMETERS = 0xFD;
  static constexpr int EZSP_GET_PARENT_CHILD_PARAMETERS = 0x29;
  static constexpr int EZSP_GET_CHILD_DATA = 0x4A;
  static constexpr int EZSP_SET_CHILD_DATA = 0xAC;
  // These three run downwards, 0xC3, 0xC2, 0xC1, so renumbering them in reading order would swap
  // the total size with the entry getter.
  static constexpr int EZSP_GET_SOURCE_ROUTE_TABLE_TOTAL_SIZE = 0xC3;
  static constexpr int EZSP_GET_SOURCE_ROUTE_TABLE_FILLED_SIZE = 0xC2;
  static constexpr int EZSP_GET_SOURCE_ROUTE_TABLE_ENTRY = 0xC1;
  static constexpr int EZSP_GET_NEIGHBOR = 0x79;
  static constexpr int EZSP_GET_NEIGHBOR_FRAME_COUNTER = 0x3E;
  static constexpr int EZSP_SET_NEIGHBOR_FRAME_COUNTER = 0xAD;
  static constexpr int EZSP_SET_ROUTING_SHORTCUT_THRESHOLD = 0xD0;
  static constexpr int EZSP_GET_ROUTING_SHORTCUT_THRESHOLD = 0xD1;
  static constexpr int EZSP_NEIGHBOR_COUNT = 0x7A;
  static constexpr int EZSP_GET_ROUTE_TABLE_ENTRY = 0x7B;
  static constexpr int EZSP_SET_RADIO_POWER = 0x99;
  static constexpr int EZSP_SET_RADIO_CHANNEL = 0x9A;
  // This is the highest id that fits one byte. All 256 values from 0x00 to 0xFF have a name in
  // this struct, so an added id has to be above 0xFF to stay unique.
  static constexpr int EZSP_GET_RADIO_CHANNEL = 0xFF;
  static constexpr int EZSP_SET_RADIO_IEEE802154_CCA_MODE = 0x95;
  static constexpr int EZSP_SET_CONCENTRATOR = 0x10;
  static constexpr int EZSP_SET_BROKEN_ROUTE_ERROR_CODE = 0x11;
  static constexpr int EZSP_MULTI_PHY_START = 0xF8;
  static constexpr int EZSP_MULTI_PHY_STOP = 0xF9;
  static constexpr int EZSP_MULTI_PHY_SET_RADIO_POWER = 0xFA;
  static constexpr int EZSP_SEND_LINK_POWER_DELTA_REQUEST = 0xF7;
  static constexpr int EZSP_MULTI_PHY_SET_RADIO_CHANNEL = 0xFB;
  static constexpr int EZSP_GET_DUTY_CYCLE_STATE = 0x35;
  static constexpr int EZSP_SET_DUTY_CYCLE_LIMITS_IN_STACK = 0x40;
  static constexpr int EZSP_GET_DUTY_CYCLE_LIMITS = 0x4B;
  static constexpr int EZSP_GET_CURRENT_DUTY_CYCLE = 0x4C;
  static constexpr int EZSP_DUTY_CYCLE_HANDLER = 0x4D;
  // The beacon ids come from two ranges, 0x3C and 0x3D on one side and the low values 0x04 and
  // 0x08 on the other. 0x04 is also the low byte of EZSP_RESET_NODE, 0x0104, so those two ids
  // differ on the wire only in the high byte.
  static constexpr int EZSP_GET_FIRST_BEACON = 0x3D;
  static constexpr int EZSP_GET_NEXT_BEACON = 0x04;
  static constexpr int EZSP_GET_NUM_STORED_BEACONS = 0x08;
  static constexpr int EZSP_CLEAR_STORED_BEACONS = 0x3C;
  static constexpr int EZSP_SET_LOGICAL_AND_RADIO_CHANNEL = 0xB9;
  // The nine binding ids fill 0x2A to 0x32 without a gap, callbacks included, so a range check
  // over them would not pick out the commands alone.
  static constexpr int EZSP_CLEAR_BINDING_TABLE = 0x2A;
  static constexpr int EZSP_SET_BINDING = 0x2B;
  static constexpr int EZSP_GET_BINDING = 0x2C;
  static constexpr int EZSP_DELETE_BINDING = 0x2D;
  static constexpr int EZSP_BINDING_IS_ACTIVE = 0x2E;
  static constexpr int EZSP_GET_BINDING_REMOTE_NODE_ID = 0x2F;
  static constexpr int EZSP_SET_BINDING_REMOTE_NODE_ID = 0x30;
  static constexpr int EZSP_REMOTE_SET_BINDING_HANDLER = 0x31;
  static constexpr int EZSP_REMOTE_DELETE_BINDING_HANDLER = 0x32;
  static constexpr int EZSP_MAXIMUM_PAYLOAD_LENGTH = 0x33;
  // The sending ids are not one range: 0x35, between unicast and broadcast, belongs to the duty
  // cycle state, and the alias variant 0x3A is listed before 0x39. A test for 0x34 to 0x3A would
  // also accept 0x35.
  static constexpr int EZSP_SEND_UNICAST = 0x34;
  static constexpr int EZSP_SEND_BROADCAST = 0x36;
  static constexpr int EZSP_PROXY_BROADCAST = 0x37;
  static constexpr int EZSP_SEND_MULTICAST = 0x38;
  static constexpr int EZSP_SEND_MULTICAST_WITH_ALIAS = 0x3A;
  static constexpr int EZSP_SEND_REPLY = 0x39;
  static constexpr int EZSP_MESSAGE_SENT_HANDLER = 0x3F;
  static constexpr int EZSP_SEND_MANY_TO_ONE_ROUTE_REQUEST = 0x41;
  static constexpr int EZSP_POLL_FOR_DATA = 0x42;
  static constexpr int EZSP_POLL_COMPLETE_HANDLER = 0x43;
  static constexpr int EZSP_POLL_HANDLER = 0x44;
  static constexpr int EZSP_INCOMING_SENDER_EUI64_HANDLER = 0x62;
  static constexpr int EZSP_INCOMING_MESSAGE_HANDLER = 0x45;
  static constexpr int EZSP_SET_SOURCE_ROUTE_DISCOVERY_MODE = 0x5A;
  static constexpr int EZSP_INCOMING_MANY_TO_ONE_ROUTE_REQUEST_HANDLER = 0x7D;
  static constexpr int EZSP_INCOMING_ROUTE_ERROR_HANDLER = 0x80;
  static constexpr int EZSP_INCOMING_NETWORK_STATUS_HANDLER = 0xC4;
  static constexpr int EZSP_INCOMING_ROUTE_RECORD_HANDLER = 0x59;
  static constexpr int EZSP_SET_SOURCE_ROUTE = 0xAE;
  static constexpr int EZSP_UNICAST_CURRENT_NETWORK_KEY = 0x50;
  // The address table ids 0x5B to 0x5F keep a pattern: the node id constant is one above its EUI64
  // partner, and each getter is two above its setter, 0x5C to 0x5E and 0x5D to 0x5F. The pattern
  // ends there, as 0x82 for replacing an entry shows.
  static constexpr int EZSP_ADDRESS_TABLE_ENTRY_IS_ACTIVE = 0x5B;
  static constexpr int EZSP_SET_ADDRESS_TABLE_REMOTE_EUI64 = 0x5C;
  static constexpr int EZSP_SET_ADDRESS_TABLE_REMOTE_NODE_ID = 0x5D;
  static constexpr int EZSP_GET_ADDRESS_TABLE_REMOTE_EUI64 = 0x5E;
  static constexpr int EZSP_GET_ADDRESS_TABLE_REMOTE_NODE_ID = 0x5F;
  static constexpr int EZSP_SET_EXTENDED_TIMEOUT = 0x7E;
  static constexpr int EZSP_GET_EXTENDED_TIMEOUT = 0x7F;
  static constexpr int EZSP_REPLACE_ADDRESS_TABLE_ENTRY = 0x82;
  // The name gives the result first and the key second: 0x60 takes an EUI64 and returns a node id,
  // 0x61 does the reverse. Swapping them sends a parameter of the wrong length, eight bytes
  // against two.
  static constexpr int EZSP_LOOKUP_NODE_ID_BY_EUI64 = 0x60;
  static constexpr int EZSP_LOOKUP_EUI64_BY_NODE_ID = 0x61;
  static constexpr int EZSP_GET_MULTICAST_TABLE_ENTRY = 0x63;
  static constexpr int EZSP_SET_MULTICAST_TABLE_ENTRY = 0x64;
  static constexpr int EZSP_ID_CONFLICT_HANDLER = 0x7C;
  static constexpr int EZSP_WRITE_NODE_DATA = 0xFE;
  static constexpr int EZSP_SEND_RAW_MESSAGE = 0x96;
  static constexpr int EZSP_SEND_RAW_MESSAGE_EXTENDED = 0x51;
  static constexpr int EZSP_MAC_PASSTHROUGH_MESSAGE_HANDLER = 0x97;
  static constexpr int EZSP_MAC_FILTER_MATCH_MESSAGE_HANDLER = 0x46;
  static constexpr int EZSP_RAW_TRANSMIT_COMPLETE_HANDLER = 0x98;
  static constexpr int EZSP_SET_MAC_POLL_FAILURE_WAIT_TIME = 0xF4;
  static constexpr int EZSP_SET_BEACON_CLASSIFICATION_PARAMS = 0xEF;
  static constexpr int EZSP_GET_BEACON_CLASSIFICATION_PARAMS = 0xF3;
  static constexpr int EZSP_SET_INITIAL_SECURITY_STATE = 0x68;
  static constexpr int EZSP_GET_CURRENT_SECURITY_STATE = 0x69;
  static constexpr int EZSP_GET_KEY = 0x6A;
  static constexpr int EZSP_SWITCH_NETWORK_KEY_HANDLER = 0x6E;
  // The key table ids skip over the broadcast ids: they are 0x71, 0x72, 0x75 and 0x76, while 0x66
  // and 0xB1 work on the same table from elsewhere. A search for KEY_TABLE finds them, along with
  // 0x6D for the transient table.
  static constexpr int EZSP_GET_KEY_TABLE_ENTRY = 0x71;
  static constexpr int EZSP_SET_KEY_TABLE_ENTRY = 0x72;
  static constexpr int EZSP_FIND_KEY_TABLE_ENTRY = 0x75;
  static constexpr int EZSP_ADD_OR_UPDATE_KEY_TABLE_ENTRY = 0x66;
  static constexpr int EZSP_SEND_TRUST_CENTER_LINK_KEY = 0x67;
  static constexpr int EZSP_ERASE_KEY_TABLE_ENTRY = 0x76;
  static constexpr int EZSP_CLEAR_KEY_TABLE = 0xB1;
  static constexpr int EZSP_REQUEST_LINK_KEY = 0x14;
  static constexpr int EZSP_UPDATE_TC_LINK_KEY = 0x6C;
  static constexpr int EZSP_ZIGBEE_KEY_ESTABLISHMENT_HANDLER = 0x9B;
  static constexpr int EZSP_ADD_TRANSIENT_LINK_KEY = 0xAF;
  static constexpr int EZSP_CLEAR_TRANSIENT_LINK_KEYS = 0x6B;
  static constexpr int EZSP_GET_TRANSIENT_LINK_KEY = 0xCE;
  static constexpr int EZSP_GET_TRANSIENT_KEY_TABLE_ENTRY = 0x6D;
  static constexpr int EZSP_TRUST_CENTER_JOIN_HANDLER = 0x24;
  static constexpr int EZSP_BROADCAST_NEXT_NETWORK_KEY = 0x73;
  static constexpr int EZSP_BROADCAST_NETWORK_KEY_SWITCH = 0x74;
  static constexpr int EZSP_BECOME_TRUST_CENTER = 0x77;
  static constexpr int EZSP_AES_MMO_HASH = 0x6F;
  static constexpr int EZSP_REMOVE_DEVICE = 0xA8;
  static constexpr int EZSP_UNICAST_NWK_KEY_UPDATE = 0xA9;
  // This id and the three after it have 283K1 counterparts below, with no fixed offset: 0xA4 goes
  // with 0xE8, a distance of 0x44, but 0x9E goes with 0xE9, a distance of 0x4B. Code that picks
  // the curve has to choose the constant by name.
  static constexpr int EZSP_GENERATE_CBKE_KEYS = 0xA4;
  static constexpr int EZSP_GENERATE_CBKE_KEYS_HANDLER = 0x9E;
  static constexpr int EZSP_CALCULATE_SMACS = 0x9F;
  static constexpr int EZSP_CALCULATE_SMACS_HANDLER = 0xA0;
  // In the callback names the suffix follows HANDLER directly, as in HANDLER283K1, so a search for
  // names that end in _HANDLER misses 0xE9 and 0xEB.
  static constexpr int EZSP_GENERATE_CBKE_KEYS283K1 = 0xE8;
  static constexpr int EZSP_GENERATE_CBKE_KEYS_HANDLER283K1 = 0xE9;
  static constexpr int EZSP_CALCULATE_SMACS283K1 = 0xEA;
  static constexpr int EZSP_CALCULATE_SMACS_HANDLER283K1 = 0xEB;
  static constexpr int EZSP_CLEAR_TEMPORARY_DATA_MAYBE_STORE_LINK_KEY = 0xA1;
  static constexpr int EZSP_CLEAR_TEMPORARY_DATA_MAYBE_STORE_LINK_KEY283K1 = 0xEE;
  static constexpr int EZSP_GET_CERTIFICATE = 0xA5;
  static constexpr int EZSP_GET_CERTIFICATE283K1 = 0xEC;
  static constexpr int EZSP_DSA_SIGN = 0xA6;
  static constexpr int EZSP_DSA_SIGN_HANDLER = 0xA7;
  // Verifying has its callback at 0x78, not at the next number as signing has with 0xA6 and 0xA7.
  // The list names a single verify callback, although there are two verify commands, 0xA3 and
  // 0xB0.
  static constexpr int EZSP_DSA_VERIFY = 0xA3;
  static constexpr int EZSP_DSA_VERIFY_HANDLER = 0x78;
  static constexpr int EZSP_DSA_VERIFY283K1 = 0xB0;
  // The verb differs between the two variants, SET for 0xA2 and SAVE for 0xED, so the name made by
  // adding 283K1 to the first one does not exist.
  static constexpr int EZSP_SET_PREINSTALLED_CBKE_DATA = 0xA2;
  static constexpr int EZSP_SAVE_PREINSTALLED_CBKE_DATA283K1 = 0xED;
  // The twelve MFGLIB ids run from 0x83 to 0x8E without a gap, and the last is a callback. 0x8F
  // directly after them launches the bootloader, so an off-by-one at the end of this range would
  // have a serious effect.
  static constexpr int EZSP_MFGLIB_START = 0x83;
  static constexpr int EZSP_MFGLIB_END = 0x84;
  static constexpr int EZSP_MFGLIB_START_TONE = 0x85;
  static constexpr int EZSP_MFGLIB_STOP_TONE = 0x86;
  static constexpr int EZSP_MFGLIB_START_STREAM = 0x87;
  static constexpr int EZSP_MFGLIB_STOP_STREAM = 0x88;
  static constexpr int EZSP_MFGLIB_SEND_PACKET = 0x89;
  static constexpr int EZSP_MFGLIB_SET_CHANNEL = 0x8A;
  static constexpr int EZSP_MFGLIB_GET_CHANNEL = 0x8B;
  static constexpr int EZSP_MFGLIB_SET_POWER = 0x8C;
  static constexpr int EZSP_MFGLIB_GET_POWER = 0x8D;
  static constexpr int EZSP_MFGLIB_RX_HANDLER = 0x8E;
  static constexpr int EZSP_LAUNCH_STANDALONE_BOOTLOADER = 0x8F;
  static constexpr int EZSP_SEND_BOOTLOAD_MESSAGE = 0x90;
  static constexpr int EZSP_GET_STANDALONE_BOOTLOADER_VERSION_PLAT_MICRO_PHY = 0x91;
  static constexpr int EZSP_INCOMING_BOOTLOAD_MESSAGE_HANDLER = 0x92;
  static constexpr int EZSP_BOOTLOAD_TRANSMIT_COMPLETE_HANDLER = 0x93;
  static constexpr int EZSP_AES_ENCRYPT = 0x94;
  // ZLL stands at different places in the names, as in EZSP_ZLL_START_SCAN and
  // EZSP_SET_ZLL_NODE_TYPE, so a search by prefix finds only some of them. The values are not one
  // block either: 0xB9, between 0xB8 and 0xBA, belongs to the radio channel ids above.
  static constexpr int EZSP_ZLL_NETWORK_OPS = 0xB2;
  static constexpr int EZSP_ZLL_SET_INITIAL_SECURITY_STATE = 0xB3;
  static constexpr int EZSP_ZLL_SET_SECURITY_STATE_WITHOUT_KEY = 0xCF;
  static constexpr int EZSP_ZLL_START_SCAN = 0xB4;
  static constexpr int EZSP_ZLL_SET_RX_ON_WHEN_IDLE = 0xB5;
  static constexpr int EZSP_ZLL_NETWORK_FOUND_HANDLER = 0xB6;
  static constexpr int EZSP_ZLL_SCAN_COMPLETE_HANDLER = 0xB7;
  static constexpr int EZSP_ZLL_ADDRESS_ASSIGNMENT_HANDLER = 0xB8;
  static constexpr int EZSP_ZLL_TOUCH_LINK_TARGET_HANDLER = 0xBB;
  static constexpr int EZSP_ZLL_GET_TOKENS = 0xBC;
  static constexpr int EZSP_ZLL_SET_DATA_TOKEN = 0xBD;
  static constexpr int EZSP_ZLL_SET_NON_ZLL_NETWORK = 0xBF;
  static constexpr int EZSP_IS_ZLL_NETWORK = 0xBE;
  static constexpr int EZSP_ZLL_SET_RADIO_IDLE_MODE = 0xD4;
  static constexpr int EZSP_ZLL_GET_RADIO_IDLE_MODE = 0xBA;
  static constexpr int EZSP_SET_ZLL_NODE_TYPE = 0xD5;
  static constexpr int EZSP_SET_ZLL_ADDITIONAL_STATE = 0xD6;
  static constexpr int EZSP_ZLL_OPERATION_IN_PROGRESS = 0xD7;
  static constexpr int EZSP_ZLL_RX_ON_WHEN_IDLE_GET_ACTIVE = 0xD8;
  static constexpr int EZSP_ZLL_SCANNING_COMPLETE = 0xF6;
  // In these four the setter is two above its getter: primary 0xD9 and 0xDB, secondary 0xDA and
  // 0xDC. Adding one to a primary id therefore selects the other mask, not the setter.
  static constexpr int EZSP_GET_ZLL_PRIMARY_CHANNEL_MASK = 0xD9;
  static constexpr int EZSP_GET_ZLL_SECONDARY_CHANNEL_MASK = 0xDA;
  static constexpr int EZSP_SET_ZLL_PRIMARY_CHANNEL_MASK = 0xDB;
  static constexpr int EZSP_SET_ZLL_SECONDARY_CHANNEL_MASK = 0xDC;
  static constexpr int EZSP_ZLL_CLEAR_TOKENS = 0x25;
  static constexpr int EZSP_SET_PARENT_CLASSIFICATION_ENABLED = 0xE7;
  static constexpr int EZSP_GET_PARENT_CLASSIFICATION_ENABLED = 0xF0;
  static constexpr int EZSP_SET_LONG_UP_TIME = 0xE3;
  static constexpr int EZSP_SET_HUB_CONNECTIVITY = 0xE4;
  static constexpr int EZSP_IS_UP_TIME_LONG = 0xE5;
  static constexpr int EZSP_IS_HUB_CONNECTED = 0xE6;
  // The GP ids cover two tables. The sink ids run from 0xDD to 0xE2, but the init id 0x70 and the
  // frame counter id 0xF5 lie outside; the proxy ids are 0xC0, 0xC8 and 0xC9. Code that has to
  // recognise either table needs the listed values, not a range.
  static constexpr int EZSP_GP_PROXY_TABLE_PROCESS_GP_PAIRING = 0xC9;
  static constexpr int EZSP_D_GP_SEND = 0xC6;
  static constexpr int EZSP_D_GP_SENT_HANDLER = 0xC7;
  static constexpr int EZSP_GPEP_INCOMING_MESSAGE_HANDLER = 0xC5;
  static constexpr int EZSP_GP_PROXY_TABLE_GET_ENTRY = 0xC8;
  static constexpr int EZSP_GP_PROXY_TABLE_LOOKUP = 0xC0;
  static constexpr int EZSP_GP_SINK_TABLE_GET_ENTRY = 0xDD;
  static constexpr int EZSP_GP_SINK_TABLE_LOOKUP = 0xDE;
  static constexpr int EZSP_GP_SINK_TABLE_SET_ENTRY = 0xDF;
  static constexpr int EZSP_GP_SINK_TABLE_REMOVE_ENTRY = 0xE0;
  static constexpr int EZSP_GP_SINK_TABLE_FIND_OR_ALLOCATE_ENTRY = 0xE1;
  static constexpr int EZSP_GP_SINK_TABLE_CLEAR_ALL = 0xE2;
  static constexpr int EZSP_GP_SINK_TABLE_INIT = 0x70;
  static constexpr int EZSP_GP_SINK_TABLE_SET_SECURITY_FRAME_COUNTER = 0xF5;
  static constexpr int EZSP_SET_SECURITY_KEY = 0xCA;
  static constexpr int EZSP_SET_SECURITY_PARAMETERS = 0xCB;
  static constexpr int EZSP_RESET_TO_FACTORY_DEFAULTS = 0xCC;
  static constexpr int EZSP_GET_SECURITY_KEY_STATUS = 0xCD;
  // From here on the ids need both bytes. 0x0102 is sent as 02 01, and judgeReply puts it together
  // again as 0x02 | (0x01 << 8) = 0x0102. Code that kept only the low byte would turn it into
  // 0x02, EZSP_ADD_ENDPOINT. The legacy layout, with its single id byte, cannot carry these.
  static constexpr int EZSP_GET_TOKEN_COUNT = 0x0100;
  static constexpr int EZSP_GET_TOKEN_INFO = 0x0101;
  static constexpr int EZSP_GET_TOKEN_DATA = 0x0102;
  static constexpr int EZSP_SET_TOKEN_DATA = 0x0103;
  static constexpr int EZSP_RESET_NODE = 0x0104;

  // One row for each constant above, with name and value written out again, so nothing ties a row
  // to its constant. The size is fixed at 261: the 256 one-byte ids plus the five from 0x0100 to
  // 0x0104. An extra row without a larger size does not compile, but a missing row does and leaves
  // a value-initialized entry at the end. Check the count whenever a row is added or removed.
  static constexpr NamedValue FRAME_ID_TABLE[261] = {
      {"EZSP_VERSION", 0x00},
      {"EZSP_GET_CONFIGURATION_VALUE", 0x52},
      {"EZSP_SET_CONFIGURATION_VALUE", 0x53},
      {"EZSP_ADD_ENDPOINT", 0x02},
      {"EZSP_SET_POLICY", 0x55},
      {"EZSP_GET_POLICY", 0x56},
      {"EZSP_SEND_PAN_ID_UPDATE", 0x57},
      {"EZSP_GET_VALUE", 0xAA},
      {"EZSP_GET_EXTENDED_VALUE", 0x03},
      {"EZSP_SET_VALUE", 0xAB},
      {"EZSP_NOP", 0x05},
      {"EZSP_ECHO", 0x81},
      {"EZSP_INVALID_COMMAND", 0x58},
      {"EZSP_CALLBACK", 0x06},
      {"EZSP_NO_CALLBACKS", 0x07},
      {"EZSP_SET_TOKEN", 0x09},
      {"EZSP_GET_TOKEN", 0x0A},
      {"EZSP_GET_MFG_TOKEN", 0x0B},
      {"EZSP_SET_MFG_TOKEN", 0x0C},
      {"EZSP_STACK_TOKEN_CHANGED_HANDLER", 0x0D},
      {"EZSP_GET_RANDOM_NUMBER", 0x49},
      {"EZSP_SET_TIMER", 0x0E},
      {"EZSP_GET_TIMER", 0x4E},
      {"EZSP_TIMER_HANDLER", 0x0F},
      {"EZSP_DEBUG_WRITE", 0x12},
      {"EZSP_READ_AND_CLEAR_COUNTERS", 0x65},
      {"EZSP_READ_COUNTERS", 0xF1},
      {"EZSP_COUNTER_ROLLOVER_HANDLER", 0xF2},
      {"EZSP_DELAY_TEST", 0x9D},
      {"EZSP_GET_LIBRARY_STATUS", 0x01},
      {"EZSP_GET_XNCP_INFO", 0x13},
      {"EZSP_CUSTOM_FRAME", 0x47},
      {"EZSP_CUSTOM_FRAME_HANDLER", 0x54},
      {"EZSP_GET_EUI64", 0x26},
      {"EZSP_GET_NODE_ID", 0x27},
      {"EZSP_GET_PHY_INTERFACE_COUNT", 0xFC},
      {"EZSP_GET_TRUE_RANDOM_ENTROPY_SOURCE", 0x4F},
      {"EZSP_SET_MANUFACTURER_CODE", 0x15},
      {"EZSP_SET_POWER_DESCRIPTOR", 0x16},
      {"EZSP_NETWORK_INIT", 0x17},
      {"EZSP_NETWORK_STATE", 0x18},
      {"EZSP_STACK_STATUS_HANDLER", 0x19},
      {"EZSP_START_SCAN", 0x1A},
      {"EZSP_ENERGY_SCAN_RESULT_HANDLER", 0x48},
      {"EZSP_NETWORK_FOUND_HANDLER", 0x1B},
      {"EZSP_SCAN_COMPLETE_HANDLER", 0x1C},
      {"EZSP_UNUSED_PAN_ID_FOUND_HANDLER", 0xD2},
      {"EZSP_FIND_UNUSED_PAN_ID", 0xD3},
      {"EZSP_STOP_SCAN", 0x1D},
      {"EZSP_FORM_NETWORK", 0x1E},
      {"EZSP_JOIN_NETWORK", 0x1F},
      {"EZSP_JOIN_NETWORK_DIRECTLY", 0x3B},
      {"EZSP_LEAVE_NETWORK", 0x20},
      {"EZSP_FIND_AND_REJOIN_NETWORK", 0x21},
      {"EZSP_PERMIT_JOINING", 0x22},
      {"EZSP_CHILD_JOIN_HANDLER", 0x23},
      {"EZSP_ENERGY_SCAN_REQUEST", 0x9C},
      {"EZSP_GET_NETWORK_PARAMETERS", 0x28},
      {"EZSP_GET_RADIO_PARAMETERS", 0xFD},
      {"EZSP_GET_PARENT_CHILD_PARAMETERS", 0x29},
      {"EZSP_GET_CHILD_DATA", 0x4A},
      {"EZSP_SET_CHILD_DATA", 0xAC},
      {"EZSP_GET_SOURCE_ROUTE_TABLE_TOTAL_SIZE", 0xC3},
      {"EZSP_GET_SOURCE_ROUTE_TABLE_FILLED_SIZE", 0xC2},
      {"EZSP_GET_SOURCE_ROUTE_TABLE_ENTRY", 0xC1},
      {"EZSP_GET_NEIGHBOR", 0x79},
      {"EZSP_GET_NEIGHBOR_FRAME_COUNTER", 0x3E},
      {"EZSP_SET_NEIGHBOR_FRAME_COUNTER", 0xAD},
      {"EZSP_SET_ROUTING_SHORTCUT_THRESHOLD", 0xD0},
      {"EZSP_GET_ROUTING_SHORTCUT_THRESHOLD", 0xD1},
      {"EZSP_NEIGHBOR_COUNT", 0x7A},
      {"EZSP_GET_ROUTE_TABLE_ENTRY", 0x7B},
      {"EZSP_SET_RADIO_POWER", 0x99},
      {"EZSP_SET_RADIO_CHANNEL", 0x9A},
      {"EZSP_GET_RADIO_CHANNEL", 0xFF},
      {"EZSP_SET_RADIO_IEEE802154_CCA_MODE", 0x95},
      {"EZSP_SET_CONCENTRATOR", 0x10},
      {"EZSP_SET_BROKEN_ROUTE_ERROR_CODE", 0x11},
      {"EZSP_MULTI_PHY_START", 0xF8},
      {"EZSP_MULTI_PHY_STOP", 0xF9},
      {"EZSP_MULTI_PHY_SET_RADIO_POWER", 0xFA},
      {"EZSP_SEND_LINK_POWER_DELTA_REQUEST", 0xF7},
      {"EZSP_MULTI_PHY_SET_RADIO_CHANNEL", 0xFB},
      {"EZSP_GET_DUTY_CYCLE_STATE", 0x35},
      {"EZSP_SET_DUTY_CYCLE_LIMITS_IN_STACK", 0x40},
      {"EZSP_GET_DUTY_CYCLE_LIMITS", 0x4B},
      {"EZSP_GET_CURRENT_DUTY_CYCLE", 0x4C},
      {"EZSP_DUTY_CYCLE_HANDLER", 0x4D},
      {"EZSP_GET_FIRST_BEACON", 0x3D},
      {"EZSP_GET_NEXT_BEACON", 0x04},
      {"EZSP_GET_NUM_STORED_BEACONS", 0x08},
      {"EZSP_CLEAR_STORED_BEACONS", 0x3C},
      {"EZSP_SET_LOGICAL_AND_RADIO_CHANNEL", 0xB9},
      {"EZSP_CLEAR_BINDING_TABLE", 0x2A},
      {"EZSP_SET_BINDING", 0x2B},
      {"EZSP_GET_BINDING", 0x2C},
      {"EZSP_DELETE_BINDING", 0x2D},
      {"EZSP_BINDING_IS_ACTIVE", 0x2E},
      {"EZSP_GET_BINDING_REMOTE_NODE_ID", 0x2F},
      {"EZSP_SET_BINDING_REMOTE_NODE_ID", 0x30},
      {"EZSP_REMOTE_SET_BINDING_HANDLER", 0x31},
      {"EZSP_REMOTE_DELETE_BINDING_HANDLER", 0x32},
      {"EZSP_MAXIMUM_PAYLOAD_LENGTH", 0x33},
      {"EZSP_SEND_UNICAST", 0x34},
      {"EZSP_SEND_BROADCAST", 0x36},
      {"EZSP_PROXY_BROADCAST", 0x37},
      {"EZSP_SEND_MULTICAST", 0x38},
      {"EZSP_SEND_MULTICAST_WITH_ALIAS", 0x3A},
      {"EZSP_SEND_REPLY", 0x39},
      {"EZSP_MESSAGE_SENT_HANDLER", 0x3F},
      {"EZSP_SEND_MANY_TO_ONE_ROUTE_REQUEST", 0x41},
      {"EZSP_POLL_FOR_DATA", 0x42},
      {"EZSP_POLL_COMPLETE_HANDLER", 0x43},
      {"EZSP_POLL_HANDLER", 0x44},
      {"EZSP_INCOMING_SENDER_EUI64_HANDLER", 0x62},
      {"EZSP_INCOMING_MESSAGE_HANDLER", 0x45},
      {"EZSP_SET_SOURCE_ROUTE_DISCOVERY_MODE", 0x5A},
      {"EZSP_INCOMING_MANY_TO_ONE_ROUTE_REQUEST_HANDLER", 0x7D},
      {"EZSP_INCOMING_ROUTE_ERROR_HANDLER", 0x80},
      {"EZSP_INCOMING_NETWORK_STATUS_HANDLER", 0xC4},
      {"EZSP_INCOMING_ROUTE_RECORD_HANDLER", 0x59},
      {"EZSP_SET_SOURCE_ROUTE", 0xAE},
      {"EZSP_UNICAST_CURRENT_NETWORK_KEY", 0x50},
      {"EZSP_ADDRESS_TABLE_ENTRY_IS_ACTIVE", 0x5B},
      {"EZSP_SET_ADDRESS_TABLE_REMOTE_EUI64", 0x5C},
      {"EZSP_SET_ADDRESS_TABLE_REMOTE_NODE_ID", 0x5D},
      {"EZSP_GET_ADDRESS_TABLE_REMOTE_EUI64", 0x5E},
      {"EZSP_GET_ADDRESS_TABLE_REMOTE_NODE_ID", 0x5F},
      {"EZSP_SET_EXTENDED_TIMEOUT", 0x7E},
      {"EZSP_GET_EXTENDED_TIMEOUT", 0x7F},
      {"EZSP_REPLACE_ADDRESS_TABLE_ENTRY", 0x82},
      {"EZSP_LOOKUP_NODE_ID_BY_EUI64", 0x60},
      {"EZSP_LOOKUP_EUI64_BY_NODE_ID", 0x61},
      {"EZSP_GET_MULTICAST_TABLE_ENTRY", 0x63},
      {"EZSP_SET_MULTICAST_TABLE_ENTRY", 0x64},
      {"EZSP_ID_CONFLICT_HANDLER", 0x7C},
      {"EZSP_WRITE_NODE_DATA", 0xFE},
      {"EZSP_SEND_RAW_MESSAGE", 0x96},
      {"EZSP_SEND_RAW_MESSAGE_EXTENDED", 0x51},
      {"EZSP_MAC_PASSTHROUGH_MESSAGE_HANDLER", 0x97},
      {"EZSP_MAC_FILTER_MATCH_MESSAGE_HANDLER", 0x46},
      {"EZSP_RAW_TRANSMIT_COMPLETE_HANDLER", 0x98},
      {"EZSP_SET_MAC_POLL_FAILURE_WAIT_TIME", 0xF4},
      {"EZSP_SET_BEACON_CLASSIFICATION_PARAMS", 0xEF},
      {"EZSP_GET_BEACON_CLASSIFICATION_PARAMS", 0xF3},
      {"EZSP_SET_INITIAL_SECURITY_STATE", 0x68},
      {"EZSP_GET_CURRENT_SECURITY_STATE", 0x69},
      {"EZSP_GET_KEY", 0x6A},
      {"EZSP_SWITCH_NETWORK_KEY_HANDLER", 0x6E},
      {"EZSP_GET_KEY_TABLE_ENTRY", 0x71},
      {"EZSP_SET_KEY_TABLE_ENTRY", 0x72},
      {"EZSP_FIND_KEY_TABLE_ENTRY", 0x75},
      {"EZSP_ADD_OR_UPDATE_KEY_TABLE_ENTRY", 0x66},
      {"EZSP_SEND_TRUST_CENTER_LINK_KEY", 0x67},
      {"EZSP_ERASE_KEY_TABLE_ENTRY", 0x76},
      {"EZSP_CLEAR_KEY_TABLE", 0xB1},
      {"EZSP_REQUEST_LINK_KEY", 0x14},
      {"EZSP_UPDATE_TC_LINK_KEY", 0x6C},
      {"EZSP_ZIGBEE_KEY_ESTABLISHMENT_HANDLER", 0x9B},
      {"EZSP_ADD_TRANSIENT_LINK_KEY", 0xAF},
      {"EZSP_CLEAR_TRANSIENT_LINK_KEYS", 0x6B},
      {"EZSP_GET_TRANSIENT_LINK_KEY", 0xCE},
      {"EZSP_GET_TRANSIENT_KEY_TABLE_ENTRY", 0x6D},
      {"EZSP_TRUST_CENTER_JOIN_HANDLER", 0x24},
      {"EZSP_BROADCAST_NEXT_NETWORK_KEY", 0x73},
      {"EZSP_BROADCAST_NETWORK_KEY_SWITCH", 0x74},
      {"EZSP_BECOME_TRUST_CENTER", 0x77},
      {"EZSP_AES_MMO_HASH", 0x6F},
      {"EZSP_REMOVE_DEVICE", 0xA8},
      {"EZSP_UNICAST_NWK_KEY_UPDATE", 0xA9},
      {"EZSP_GENERATE_CBKE_KEYS", 0xA4},
      {"EZSP_GENERATE_CBKE_KEYS_HANDLER", 0x9E},
      {"EZSP_CALCULATE_SMACS", 0x9F},
      {"EZSP_CALCULATE_SMACS_HANDLER", 0xA0},
      {"EZSP_GENERATE_CBKE_KEYS283K1", 0xE8},
      {"EZSP_GENERATE_CBKE_KEYS_HANDLER283K1", 0xE9},
      {"EZSP_CALCULATE_SMACS283K1", 0xEA},
      {"EZSP_CALCULATE_SMACS_HANDLER283K1", 0xEB},
      {"EZSP_CLEAR_TEMPORARY_DATA_MAYBE_STORE_LINK_KEY", 0xA1},
      {"EZSP_CLEAR_TEMPORARY_DATA_MAYBE_STORE_LINK_KEY283K1", 0xEE},
      {"EZSP_GET_CERTIFICATE", 0xA5},
      {"EZSP_GET_CERTIFICATE283K1", 0xEC},
      {"EZSP_DSA_SIGN", 0xA6},
      {"EZSP_DSA_SIGN_HANDLER", 0xA7},
      {"EZSP_DSA_VERIFY", 0xA3},
      {"EZSP_DSA_VERIFY_HANDLER", 0x78},
      {"EZSP_DSA_VERIFY283K1", 0xB0},
      {"EZSP_SET_PREINSTALLED_CBKE_DATA", 0xA2},
      {"EZSP_SAVE_PREINSTALLED_CBKE_DATA283K1", 0xED},
      {"EZSP_MFGLIB_START", 0x83},
      {"EZSP_MFGLIB_END", 0x84},
      {"EZSP_MFGLIB_START_TONE", 0x85},
      {"EZSP_MFGLIB_STOP_TONE", 0x86},
      {"EZSP_MFGLIB_START_STREAM", 0x87},
      {"EZSP_MFGLIB_STOP_STREAM", 0x88},
      {"EZSP_MFGLIB_SEND_PACKET", 0x89},
      {"EZSP_MFGLIB_SET_CHANNEL", 0x8A},
      {"EZSP_MFGLIB_GET_CHANNEL", 0x8B},
      {"EZSP_MFGLIB_SET_POWER", 0x8C},
      {"EZSP_MFGLIB_GET_POWER", 0x8D},
      {"EZSP_MFGLIB_RX_HANDLER", 0x8E},
      {"EZSP_LAUNCH_STANDALONE_BOOTLOADER", 0x8F},
      {"EZSP_SEND_BOOTLOAD_MESSAGE", 0x90},
      {"EZSP_GET_STANDALONE_BOOTLOADER_VERSION_PLAT_MICRO_PHY", 0x91},
      {"EZSP_INCOMING_BOOTLOAD_MESSAGE_HANDLER", 0x92},
      {"EZSP_BOOTLOAD_TRANSMIT_COMPLETE_HANDLER", 0x93},
      {"EZSP_AES_ENCRYPT", 0x94},
      {"EZSP_ZLL_NETWORK_OPS", 0xB2},
      {"EZSP_ZLL_SET_INITIAL_SECURITY_STATE", 0xB3},
      {"EZSP_ZLL_SET_SECURITY_STATE_WITHOUT_KEY", 0xCF},
      {"EZSP_ZLL_START_SCAN", 0xB4},
      {"EZSP_ZLL_SET_RX_ON_WHEN_IDLE", 0xB5},
      {"EZSP_ZLL_NETWORK_FOUND_HANDLER", 0xB6},
      {"EZSP_ZLL_SCAN_COMPLETE_HANDLER", 0xB7},
      {"EZSP_ZLL_ADDRESS_ASSIGNMENT_HANDLER", 0xB8},
      {"EZSP_ZLL_TOUCH_LINK_TARGET_HANDLER", 0xBB},
      {"EZSP_ZLL_GET_TOKENS", 0xBC},
      {"EZSP_ZLL_SET_DATA_TOKEN", 0xBD},
      {"EZSP_ZLL_SET_NON_ZLL_NETWORK", 0xBF},
      {"EZSP_IS_ZLL_NETWORK", 0xBE},
      {"EZSP_ZLL_SET_RADIO_IDLE_MODE", 0xD4},
      {"EZSP_ZLL_GET_RADIO_IDLE_MODE", 0xBA},
      {"EZSP_SET_ZLL_NODE_TYPE", 0xD5},
      {"EZSP_SET_ZLL_ADDITIONAL_STATE", 0xD6},
      {"EZSP_ZLL_OPERATION_IN_PROGRESS", 0xD7},
      {"EZSP_ZLL_RX_ON_WHEN_IDLE_GET_ACTIVE", 0xD8},
      {"EZSP_ZLL_SCANNING_COMPLETE", 0xF6},
      {"EZSP_GET_ZLL_PRIMARY_CHANNEL_MASK", 0xD9},
      {"EZSP_GET_ZLL_SECONDARY_CHANNEL_MASK", 0xDA},
      {"EZSP_SET_ZLL_PRIMARY_CHANNEL_MASK", 0xDB},
      {"EZSP_SET_ZLL_SECONDARY_CHANNEL_MASK", 0xDC},
      {"EZSP_ZLL_CLEAR_TOKENS", 0x25},
      {"EZSP_SET_PARENT_CLASSIFICATION_ENABLED", 0xE7},
      {"EZSP_GET_PARENT_CLASSIFICATION_ENABLED", 0xF0},
      {"EZSP_SET_LONG_UP_TIME", 0xE3},
      {"EZSP_SET_HUB_CONNECTIVITY", 0xE4},
      {"EZSP_IS_UP_TIME_LONG", 0xE5},
      {"EZSP_IS_HUB_CONNECTED", 0xE6},
      {"EZSP_GP_PROXY_TABLE_PROCESS_GP_PAIRING", 0xC9},
      {"EZSP_D_GP_SEND", 0xC6},
      {"EZSP_D_GP_SENT_HANDLER", 0xC7},
      {"EZSP_GPEP_INCOMING_MESSAGE_HANDLER", 0xC5},
      {"EZSP_GP_PROXY_TABLE_GET_ENTRY", 0xC8},
      {"EZSP_GP_PROXY_TABLE_LOOKUP", 0xC0},
      {"EZSP_GP_SINK_TABLE_GET_ENTRY", 0xDD},
      {"EZSP_GP_SINK_TABLE_LOOKUP", 0xDE},
      {"EZSP_GP_SINK_TABLE_SET_ENTRY", 0xDF},
      {"EZSP_GP_SINK_TABLE_REMOVE_ENTRY", 0xE0},
      {"EZSP_GP_SINK_TABLE_FIND_OR_ALLOCATE_ENTRY", 0xE1},
      {"EZSP_GP_SINK_TABLE_CLEAR_ALL", 0xE2},
      {"EZSP_GP_SINK_TABLE_INIT", 0x70},
      {"EZSP_GP_SINK_TABLE_SET_SECURITY_FRAME_COUNTER", 0xF5},
      {"EZSP_SET_SECURITY_KEY", 0xCA},
      {"EZSP_SET_SECURITY_PARAMETERS", 0xCB},
      {"EZSP_RESET_TO_FACTORY_DEFAULTS", 0xCC},
      {"EZSP_GET_SECURITY_KEY_STATUS", 0xCD},
      {"EZSP_GET_TOKEN_COUNT", 0x0100},
      {"EZSP_GET_TOKEN_INFO", 0x0101},
      {"EZSP_GET_TOKEN_DATA", 0x0102},
      {"EZSP_SET_TOKEN_DATA", 0x0103},
      {"EZSP_RESET_NODE", 0x0104},
  };

  // Gives the text for a frame id, for example EZSP_CUSTOM_FRAME for 0x47. It takes the full id,
  // so the two header bytes have to be joined first; passing only the low byte 04 of 0x0104 would
  // ask for EZSP_GET_NEXT_BEACON. The table has a row for each number from 0x00 to 0x0104 and no
  // number twice, so the optional result matters for ids outside that range.
  static constexpr std::optional<std::string_view> frameName(int frame_id) {
    return nameOfValue(FRAME_ID_TABLE, frame_id);
  }
};

}  // namespace qvo
