/*
 * Keeps one set of numbers in two forms: named integer constants for code that builds or matches
 * commands, and name/value rows for turning a number back into text. name() is the way from number
 * to text and hands TABLE to nameOfValue. Nothing ties the two forms together at compile time, so
 * an added, renamed or renumbered constant needs the same edit in its row. The numbers are not
 * unique and belong to different fields, so a value means something only together with the place
 * it was read from. Everything is a compile-time constant, so there is no state to set up and no
 * order of calls.
 */
#pragma once
// Generated once from the published EmberZNet and Z-Wave tables; edit with care.
#include "zigbee/status.hpp"

namespace qvo {

// Serial-API function ids, the board's own function ids and option sub-commands, and the
// place of the board information block. Some names share a value.
struct SapiClass {
  // Constants and TABLE rows run in the same order, which makes the two lists easy to compare side
  // by side. The function ids have to stay within 0xFF: sendData casts its `cmd` to one byte, so
  // an id of 0x102 would go out as 0x02 without an error.
  static constexpr int FUNC_ID_SERIAL_API_GET_INIT_DATA = 0x02;
  static constexpr int FUNC_ID_SERIAL_API_APPL_NODE_INFORMATION = 0x03;
  static constexpr int FUNC_ID_APPLICATION_COMMAND_HANDLER = 0x04;
  // The number 0x05 returns further down as the ULTRA_USART option; the two are told apart by
  // position in the frame, not by value.
  static constexpr int FUNC_ID_ZW_GET_CONTROLLER_CAPABILITIES = 0x05;
  // Equal to ACK_CODE, which does no harm: a control byte is read on its own, while a function id
  // is read inside a frame, after SOF, LEN and TYPE.
  static constexpr int FUNC_ID_SERIAL_API_SET_TIMEOUTS = 0x06;
  static constexpr int FUNC_ID_SERIAL_API_GET_CAPABILITIES = 0x07;
  // The soft reset wrapper in qvo_sapi.cpp has its own literal 0x08 and does not refer to this
  // constant, so a change here would not reach it. TRANSMIT_ROUTED_ATTEMPT has the same number.
  static constexpr int FUNC_ID_SERIAL_API_SOFT_RESET = 0x08;
  static constexpr int FUNC_ID_ZW_GET_PROTOCOL_VERSION = 0x09;
  // From here to 0x0C each number is used again by a board option near the end of the struct: 0x0A
  // by PTI, 0x0B by MODEM_SET and 0x0C by SE.
  static constexpr int FUNC_ID_SERIAL_API_STARTED = 0x0A;
  static constexpr int FUNC_ID_SERIAL_API_SETUP = 0x0B;
  static constexpr int FUNC_ID_SERIAL_API_APPL_NODE_INFORMATION_CMD_CLASSES = 0x0C;
  // The list skips 0x0D, so that value has no name here.
  static constexpr int FUNC_ID_ZW_SEND_DATA_EX = 0x0E;
  // Same number as the UPDATE_APP option.
  static constexpr int FUNC_ID_ZW_SEND_DATA_MULTI_EX = 0x0F;
  static constexpr int FUNC_ID_ZW_SET_RF_RECEIVE_MODE = 0x10;
  static constexpr int FUNC_ID_ZW_SET_SLEEP_MODE = 0x11;
  static constexpr int FUNC_ID_ZW_SEND_NODE_INFORMATION = 0x12;
  static constexpr int FUNC_ID_ZW_SEND_DATA = 0x13;
  static constexpr int FUNC_ID_ZW_SEND_DATA_MULTI = 0x14;
  // Equal to NACK_CODE, and kept apart from it in the same way as 0x06 from ACK_CODE.
  static constexpr int FUNC_ID_ZW_GET_VERSION = 0x15;
  static constexpr int FUNC_ID_ZW_SEND_DATA_ABORT = 0x16;
  static constexpr int FUNC_ID_ZW_RF_POWER_LEVEL_SET = 0x17;
  // Equal to CAN_CODE; as a function id it is met only inside a frame.
  static constexpr int FUNC_ID_ZW_SEND_DATA_META = 0x18;
  static constexpr int FUNC_ID_ZW_RESERVED_SD = 0x19;
  static constexpr int FUNC_ID_ZW_RESERVED_SDM = 0x1A;
  // Two names for 0x1B. They cannot both be case labels of one switch, because the compiler
  // rejects duplicate values; the same holds for the other shared numbers.
  static constexpr int FUNC_ID_ZW_RESERVED_SRI = 0x1B;
  static constexpr int FUNC_ID_ZW_SET_ROUTING_INFO = 0x1B;
  static constexpr int FUNC_ID_ZW_GET_RANDOM = 0x1C;
  static constexpr int FUNC_ID_ZW_RANDOM = 0x1D;
  static constexpr int FUNC_ID_ZW_RF_POWER_LEVEL_REDISCOVERY_SET = 0x1E;
  // 0x1F has no name, so the list jumps from 0x1E to 0x20.
  static constexpr int FUNC_ID_MEMORY_GET_ID = 0x20;
  static constexpr int FUNC_ID_MEMORY_GET_BYTE = 0x21;
  static constexpr int FUNC_ID_MEMORY_PUT_BYTE = 0x22;
  static constexpr int FUNC_ID_MEMORY_GET_BUFFER = 0x23;
  static constexpr int FUNC_ID_MEMORY_PUT_BUFFER = 0x24;
  static constexpr int FUNC_ID_SERIAL_API_GET_APPL_HOST_MEMORY_OFFSET = 0x25;
  static constexpr int FUNC_ID_DEBUG_OUTPUT = 0x26;
  static constexpr int FUNC_ID_AUTO_PROGRAMMING = 0x27;
  static constexpr int FUNC_ID_NVR_GET_VALUE = 0x28;
  static constexpr int FUNC_ID_NVM_GET_ID = 0x29;
  // readNVM sends this number from its own literal in qvo_sapi.cpp. Its payload is 5 bytes, 3 of
  // address and 2 of size, which gives LEN 8.
  static constexpr int FUNC_ID_NVM_EXT_READ_LONG_BUFFER = 0x2A;
  // writeNVM sends this number, also from a separate literal. Its payload is the same 5 bytes
  // followed by the data, so 16 data bytes give LEN 24.
  static constexpr int FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER = 0x2B;
  // The byte forms have ids of their own, and the link class has wrappers for the two buffer forms
  // alone; other ids go through sendCommandUnSz directly.
  static constexpr int FUNC_ID_NVM_EXT_READ_LONG_BYTE = 0x2C;
  static constexpr int FUNC_ID_NVM_EXT_WRITE_LONG_BYTE = 0x2D;
  static constexpr int FUNC_ID_NVM_BACKUP_RESTORE = 0x2E;
  static constexpr int FUNC_ID_ZW_NVR_GET_APP_VALUE = 0x2F;
  static constexpr int FUNC_ID_CLOCK_SET = 0x30;
  // QVO_POM_INFOLEN is also 0x31, but that is a byte count and not a function id. Since both have
  // rows in TABLE, a lookup of 0x31 has two candidates.
  static constexpr int FUNC_ID_CLOCK_GET = 0x31;
  static constexpr int FUNC_ID_CLOCK_CMP = 0x32;
  static constexpr int FUNC_ID_RTC_TIMER_CREATE = 0x33;
  static constexpr int FUNC_ID_RTC_TIMER_READ = 0x34;
  static constexpr int FUNC_ID_RTC_TIMER_DELETE = 0x35;
  static constexpr int FUNC_ID_RTC_TIMER_CALL = 0x36;
  static constexpr int FUNC_ID_CLEAR_TX_TIMERS = 0x37;
  static constexpr int FUNC_ID_GET_TX_TIMERS = 0x38;
  static constexpr int FUNC_ID_ZW_CLEAR_NETWORK_STATS = 0x39;
  static constexpr int FUNC_ID_ZW_GET_NETWORK_STATS = 0x3A;
  static constexpr int FUNC_ID_ZW_GET_BACKGROUND_RSSI = 0x3B;
  static constexpr int FUNC_ID_ZW_SET_LISTEN_BEFORE_TALK_THRESHOLD = 0x3C;
  // 0x3D and 0x3E are left out between the previous id and this one.
  static constexpr int FUNC_ID_ZW_REMOVE_NODE_ID_FROM_NETWORK = 0x3F;
  static constexpr int FUNC_ID_ZW_SET_LEARN_NODE_STATE = 0x40;
  static constexpr int FUNC_ID_ZW_GET_NODE_PROTOCOL_INFO = 0x41;
  static constexpr int FUNC_ID_ZW_SET_DEFAULT = 0x42;
  static constexpr int FUNC_ID_ZW_NEW_CONTROLLER = 0x43;
  static constexpr int FUNC_ID_ZW_REPLICATION_COMMAND_COMPLETE = 0x44;
  static constexpr int FUNC_ID_ZW_REPLICATION_SEND_DATA = 0x45;
  static constexpr int FUNC_ID_ZW_ASSIGN_RETURN_ROUTE = 0x46;
  static constexpr int FUNC_ID_ZW_DELETE_RETURN_ROUTE = 0x47;
  static constexpr int FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE = 0x48;
  // This and the next constant are aliases for 0x49, so a comparison with either one matches the
  // same frames.
  static constexpr int FUNC_ID_ZW_APPLICATION_UPDATE = 0x49;
  static constexpr int FUNC_ID_ZW_APPLICATION_CONTROLLER_UPDATE = 0x49;
  static constexpr int FUNC_ID_ZW_ADD_NODE_TO_NETWORK = 0x4A;
  static constexpr int FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK = 0x4B;
  static constexpr int FUNC_ID_ZW_CREATE_NEW_PRIMARY = 0x4C;
  static constexpr int FUNC_ID_ZW_CONTROLLER_CHANGE = 0x4D;
  static constexpr int FUNC_ID_ZW_RESERVED_FN = 0x4E;
  static constexpr int FUNC_ID_ZW_ASSIGN_PRIORITY_RETURN_ROUTE = 0x4F;
  static constexpr int FUNC_ID_ZW_SET_LEARN_MODE = 0x50;
  static constexpr int FUNC_ID_ZW_ASSIGN_SUC_RETURN_ROUTE = 0x51;
  static constexpr int FUNC_ID_ZW_ENABLE_SUC = 0x52;
  static constexpr int FUNC_ID_ZW_REQUEST_NETWORK_UPDATE = 0x53;
  static constexpr int FUNC_ID_ZW_SET_SUC_NODE_ID = 0x54;
  static constexpr int FUNC_ID_ZW_DELETE_SUC_RETURN_ROUTE = 0x55;
  static constexpr int FUNC_ID_ZW_GET_SUC_NODE_ID = 0x56;
  static constexpr int FUNC_ID_ZW_SEND_SUC_ID = 0x57;
  static constexpr int FUNC_ID_ZW_ASSIGN_PRIORITY_SUC_RETURN_ROUTE = 0x58;
  static constexpr int FUNC_ID_ZW_REDISCOVERY_NEEDED = 0x59;
  static constexpr int FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE_OPTION = 0x5A;
  static constexpr int FUNC_ID_ZW_SUPPORT9600_ONLY = 0x5B;
  static constexpr int FUNC_ID_ZW_REQUEST_NEW_ROUTE_DESTINATIONS = 0x5C;
  static constexpr int FUNC_ID_ZW_IS_NODE_WITHIN_DIRECT_RANGE = 0x5D;
  static constexpr int FUNC_ID_ZW_EXPLORE_REQUEST_INCLUSION = 0x5E;
  static constexpr int FUNC_ID_ZW_EXPLORE_REQUEST_EXCLUSION = 0x5F;
  static constexpr int FUNC_ID_ZW_REQUEST_NODE_INFO = 0x60;
  static constexpr int FUNC_ID_ZW_REMOVE_FAILED_NODE_ID = 0x61;
  static constexpr int FUNC_ID_ZW_IS_FAILED_NODE_ID = 0x62;
  static constexpr int FUNC_ID_ZW_REPLACE_FAILED_NODE = 0x63;
  // Not an alias of FUNC_ID_ZW_SET_ROUTING_MAX: that one is 0xD4, so choosing the wrong name sends
  // a different command. 0x64 has no name.
  static constexpr int FUNC_ID_ZW_SET_ROUTING_MAX_6_00 = 0x65;
  static constexpr int FUNC_ID_ZW_IS_PRIMARY_CTRL = 0x66;
  static constexpr int FUNC_ID_ZW_AES_ECB = 0x67;
  // A new run starts here; 0x68 to 0x6F have no names.
  static constexpr int FUNC_ID_TIMER_START = 0x70;
  static constexpr int FUNC_ID_TIMER_RESTART = 0x71;
  static constexpr int FUNC_ID_TIMER_CANCEL = 0x72;
  static constexpr int FUNC_ID_TIMER_CALL = 0x73;
  // Stands alone between two gaps, 0x74 to 0x77 and 0x79 to 0x7F.
  static constexpr int FUNC_ID_ZW_FIRMWARE_UPDATE_NVM = 0x78;
  static constexpr int FUNC_ID_GET_ROUTING_TABLE_LINE = 0x80;
  static constexpr int FUNC_ID_GET_TX_COUNTER = 0x81;
  static constexpr int FUNC_ID_RESET_TX_COUNTER = 0x82;
  static constexpr int FUNC_ID_STORE_NODEINFO = 0x83;
  static constexpr int FUNC_ID_STORE_HOMEID = 0x84;
  // 0x85 to 0x8F have no names.
  static constexpr int FUNC_ID_LOCK_ROUTE_RESPONSE = 0x90;
  // Neither the prefix nor the value fits its neighbours: 0x08 sits between 0x90 and 0x91 and
  // equals the soft reset id. Passed as `cmd` to sendCommandUnSz it would send the same frame as
  // softReset.
  static constexpr int TRANSMIT_ROUTED_ATTEMPT = 0x08;
  static constexpr int FUNC_ID_ZW_SEND_DATA_ROUTE_DEMO = 0x91;
  // 0x92 and 0x93 are each named twice, here and by the LAST_WORKING_ROUTE pair just below.
  static constexpr int FUNC_ID_ZW_GET_PRIORITY_ROUTE = 0x92;
  static constexpr int FUNC_ID_ZW_SET_PRIORITY_ROUTE = 0x93;
  // The second name for 0x92. Renumbering one name of a pair would split it, and code using the
  // other name would keep the old number.
  static constexpr int FUNC_ID_ZW_GET_LAST_WORKING_ROUTE = 0x92;
  static constexpr int FUNC_ID_ZW_SET_LAST_WORKING_ROUTE = 0x93;
  // 0x94 is unnamed, and so are 0x96 and 0x97 after this id.
  static constexpr int FUNC_ID_SERIAL_API_TEST = 0x95;
  static constexpr int FUNC_ID_SERIAL_API_EXT = 0x98;
  // 0x99 to 0x9B are left out before this id, and 0x9E and 0x9F after the next one.
  static constexpr int FUNC_ID_ZW_SECURITY_SETUP = 0x9C;
  static constexpr int FUNC_ID_APPLICATION_SECURITY_EVENT = 0x9D;
  // The slave ids run without a gap up to 0xA7, and the bridge ids follow from 0xA8 to 0xAB.
  static constexpr int FUNC_ID_SERIAL_API_APPL_SLAVE_NODE_INFORMATION = 0xA0;
  static constexpr int FUNC_ID_APPLICATION_SLAVE_COMMAND_HANDLER = 0xA1;
  static constexpr int FUNC_ID_ZW_SEND_SLAVE_NODE_INFORMATION = 0xA2;
  static constexpr int FUNC_ID_ZW_SEND_SLAVE_DATA = 0xA3;
  static constexpr int FUNC_ID_ZW_SET_SLAVE_LEARN_MODE = 0xA4;
  static constexpr int FUNC_ID_ZW_GET_VIRTUAL_NODES = 0xA5;
  static constexpr int FUNC_ID_ZW_IS_VIRTUAL_NODE = 0xA6;
  static constexpr int FUNC_ID_ZW_RESERVED_SSD = 0xA7;
  // Separate from FUNC_ID_APPLICATION_COMMAND_HANDLER (0x04): code that matches incoming frames by
  // FUNC has to test for both ids if it wants both.
  static constexpr int FUNC_ID_APPLICATION_COMMAND_HANDLER_BRIDGE = 0xA8;
  static constexpr int FUNC_ID_ZW_SEND_DATA_BRIDGE = 0xA9;
  static constexpr int FUNC_ID_ZW_SEND_DATA_META_BRIDGE = 0xAA;
  static constexpr int FUNC_ID_ZW_SEND_DATA_MULTI_BRIDGE = 0xAB;
  // 0xAC to 0xAF have no names.
  static constexpr int FUNC_ID_PWR_SETSTOPMODE = 0xB0;
  static constexpr int FUNC_ID_PWR_CLK_PD = 0xB1;
  static constexpr int FUNC_ID_PWR_CLK_PUP = 0xB2;
  static constexpr int FUNC_ID_PWR_SELECT_CLK = 0xB3;
  static constexpr int FUNC_ID_ZW_SET_WUT_TIMEOUT = 0xB4;
  static constexpr int FUNC_ID_ZW_IS_WUT_KICKED = 0xB5;
  // ENABLE and DISABLE (0xB6, 0xB7) are different ids from WATCHDOG_START and WATCHDOG_STOP (0xD2,
  // 0xD3) further down, so the pairs are not interchangeable.
  static constexpr int FUNC_ID_ZW_WATCHDOG_ENABLE = 0xB6;
  static constexpr int FUNC_ID_ZW_WATCHDOG_DISABLE = 0xB7;
  static constexpr int FUNC_ID_ZW_WATCHDOG_KICK = 0xB8;
  // Two names with their words in a different order share 0xB9.
  static constexpr int FUNC_ID_ZW_SET_EXT_INT_LEVEL = 0xB9;
  static constexpr int FUNC_ID_ZW_INT_EXT_LEVEL_SET = 0xB9;
  static constexpr int FUNC_ID_ZW_RF_POWER_LEVEL_GET = 0xBA;
  static constexpr int FUNC_ID_ZW_GET_NEIGHBOR_COUNT = 0xBB;
  static constexpr int FUNC_ID_ZW_ARE_NODES_NEIGHBOURS = 0xBC;
  static constexpr int FUNC_ID_ZW_TYPE_LIBRARY = 0xBD;
  static constexpr int FUNC_ID_ZW_SEND_TEST_FRAME = 0xBE;
  static constexpr int FUNC_ID_ZW_GET_PROTOCOL_STATUS = 0xBF;
  // No id from 0xC0 to 0xCF is listed, so the run continues at 0xD0.
  static constexpr int FUNC_ID_ZW_SET_PROMISCUOUS_MODE = 0xD0;
  static constexpr int FUNC_ID_PROMISCUOUS_APPLICATION_COMMAND_HANDLER = 0xD1;
  static constexpr int FUNC_ID_ZW_WATCHDOG_START = 0xD2;
  static constexpr int FUNC_ID_ZW_WATCHDOG_STOP = 0xD3;
  static constexpr int FUNC_ID_ZW_SET_ROUTING_MAX = 0xD4;
  static constexpr int FUNC_ID_ZW_GET_ROUTING_MAX = 0xD5;
  static constexpr int FUNC_ID_PM_STAY_AWAKE = 0xD7;
  static constexpr int FUNC_ID_PM_CANCEL = 0xD8;
  // Listed after 0xD8 although its value is 0xD6, and TABLE has it in the same place. The values
  // are therefore not sorted, which rules out a binary search over the rows.
  static constexpr int FUNC_ID_ZW_NETWORK_MANAGEMENT_SET_MAX_INCLUSION_REQUEST_INTERVALS = 0xD6;
  static constexpr int FUNC_ID_ZW_INITIATE_SHUTDOWN = 0xD9;
  static constexpr int FUNC_ID_SERIAL_API_GET_LR_NODES = 0xDA;
  static constexpr int FUNC_ID_GET_LR_CHANNEL = 0xDB;
  static constexpr int FUNC_ID_SET_LR_CHANNEL = 0xDC;
  static constexpr int FUNC_ID_ZW_SET_LR_VIRTUAL_IDS = 0xDD;
  static constexpr int FUNC_ID_GET_DCDC_CONFIG = 0xDE;
  static constexpr int FUNC_ID_SET_DCDC_CONFIG = 0xDF;
  // The run continues to 0xE4; 0xE5 and 0xE6 are unnamed.
  static constexpr int FUNC_ID_ZW_NUNIT_CMD = 0xE0;
  static constexpr int FUNC_ID_ZW_NUNIT_INIT = 0xE1;
  static constexpr int FUNC_ID_ZW_NUNIT_LIST = 0xE2;
  static constexpr int FUNC_ID_ZW_NUNIT_RUN = 0xE3;
  static constexpr int FUNC_ID_ZW_NUNIT_END = 0xE4;
  static constexpr int FUNC_ID_ENABLE_RADIO_PTI = 0xE7;
  static constexpr int FUNC_ID_GET_RADIO_PTI = 0xE8;
  static constexpr int FUNC_ID_SEND_NOP = 0xE9;
  // 0xEA to 0xED have no names.
  static constexpr int FUNC_ID_SERIAL_API_POWER_MANAGEMENT = 0xEE;
  static constexpr int FUNC_ID_SERIAL_API_READY = 0xEF;
  // This run covers 0xF0 to 0xFE without a gap, the last hex digit of the value being the suffix
  // of the name. The board uses two of these numbers for its own functions, as the entries at the
  // end show.
  static constexpr int FUNC_ID_PROPRIETARY_0 = 0xF0;
  static constexpr int FUNC_ID_PROPRIETARY_1 = 0xF1;
  static constexpr int FUNC_ID_PROPRIETARY_2 = 0xF2;
  static constexpr int FUNC_ID_PROPRIETARY_3 = 0xF3;
  // The same number as FUNC_ID_QVO_BOOTLOADER_FLASH.
  static constexpr int FUNC_ID_PROPRIETARY_4 = 0xF4;
  static constexpr int FUNC_ID_PROPRIETARY_5 = 0xF5;
  static constexpr int FUNC_ID_PROPRIETARY_6 = 0xF6;
  static constexpr int FUNC_ID_PROPRIETARY_7 = 0xF7;
  // The same number as FUNC_ID_QVO_SERIAL_API_OPTIONS.
  static constexpr int FUNC_ID_PROPRIETARY_8 = 0xF8;
  static constexpr int FUNC_ID_PROPRIETARY_9 = 0xF9;
  static constexpr int FUNC_ID_PROPRIETARY_A = 0xFA;
  static constexpr int FUNC_ID_PROPRIETARY_B = 0xFB;
  static constexpr int FUNC_ID_PROPRIETARY_C = 0xFC;
  static constexpr int FUNC_ID_PROPRIETARY_D = 0xFD;
  static constexpr int FUNC_ID_PROPRIETARY_E = 0xFE;
  // An ordinary entry with the largest value that one FUNC byte can hold. It is not a marker for a
  // failed lookup: name() shows a missing entry through its optional result.
  static constexpr int FUNC_ID_UNKNOWN = 0xFF;
  // From here on come the board's own entries. They repeat numbers used above, so 0xF4 can be
  // reported under this name or as FUNC_ID_PROPRIETARY_4.
  static constexpr int FUNC_ID_QVO_BOOTLOADER_FLASH = 0xF4;
  // A function id, unlike the option constants after it, which are sub-command numbers. Putting
  // one of those in the FUNC place would issue an unrelated command, for example 0x0B, which is
  // SERIAL_API_SETUP.
  static constexpr int FUNC_ID_QVO_SERIAL_API_OPTIONS = 0xF8;
  // The five option numbers from here to UPDATE_APP differ from one another, and each equals a
  // function id near the top of the struct.
  static constexpr int FUNC_ID_QVO_SERIAL_API_OPTIONS_ULTRA_USART = 0x05;
  static constexpr int FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI = 0x0A;
  static constexpr int FUNC_ID_QVO_SERIAL_API_OPTIONS_MODEM_SET = 0x0B;
  static constexpr int FUNC_ID_QVO_SERIAL_API_OPTIONS_SE = 0x0C;
  static constexpr int FUNC_ID_QVO_SERIAL_API_OPTIONS_UPDATE_APP = 0x0F;
  // PTI_SET and PTI_GET number their choices from 1 again. 0x01 has no other name in the struct,
  // while 0x02 is also the first function id.
  static constexpr int FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI_SET = 0x01;
  static constexpr int FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI_GET = 0x02;
  // Needs three bytes and so can never be a function id. It just fits the 3-byte address that
  // readNVM sends, as FF FF 00; a wider address would lose its top byte there.
  static constexpr int QVO_POM_INFOADDR = 0xFFFF00;
  // 0x31 is 49 bytes, so the block runs from 0xFFFF00 to 0xFFFF30 and stays inside the 24-bit
  // address range.
  static constexpr int QVO_POM_INFOLEN = 0x31;

  // The bound is written out and has to follow the number of rows: one row too many does not
  // compile, but one too few compiles and leaves a default-filled element at the end. The rows
  // repeat the numbers as literals instead of naming the constants above, so a changed constant
  // does not update its row. Rows that share a value, such as the two for 0x49, are all kept, so
  // every constant in the struct has its name here.
  static constexpr NamedValue TABLE[202] = {
      {"FUNC_ID_SERIAL_API_GET_INIT_DATA", 0x02},
      {"FUNC_ID_SERIAL_API_APPL_NODE_INFORMATION", 0x03},
      {"FUNC_ID_APPLICATION_COMMAND_HANDLER", 0x04},
      {"FUNC_ID_ZW_GET_CONTROLLER_CAPABILITIES", 0x05},
      {"FUNC_ID_SERIAL_API_SET_TIMEOUTS", 0x06},
      {"FUNC_ID_SERIAL_API_GET_CAPABILITIES", 0x07},
      {"FUNC_ID_SERIAL_API_SOFT_RESET", 0x08},
      {"FUNC_ID_ZW_GET_PROTOCOL_VERSION", 0x09},
      {"FUNC_ID_SERIAL_API_STARTED", 0x0A},
      {"FUNC_ID_SERIAL_API_SETUP", 0x0B},
      {"FUNC_ID_SERIAL_API_APPL_NODE_INFORMATION_CMD_CLASSES", 0x0C},
      {"FUNC_ID_ZW_SEND_DATA_EX", 0x0E},
      {"FUNC_ID_ZW_SEND_DATA_MULTI_EX", 0x0F},
      {"FUNC_ID_ZW_SET_RF_RECEIVE_MODE", 0x10},
      {"FUNC_ID_ZW_SET_SLEEP_MODE", 0x11},
      {"FUNC_ID_ZW_SEND_NODE_INFORMATION", 0x12},
      {"FUNC_ID_ZW_SEND_DATA", 0x13},
      {"FUNC_ID_ZW_SEND_DATA_MULTI", 0x14},
      {"FUNC_ID_ZW_GET_VERSION", 0x15},
      {"FUNC_ID_ZW_SEND_DATA_ABORT", 0x16},
      {"FUNC_ID_ZW_RF_POWER_LEVEL_SET", 0x17},
      {"FUNC_ID_ZW_SEND_DATA_META", 0x18},
      {"FUNC_ID_ZW_RESERVED_SD", 0x19},
      {"FUNC_ID_ZW_RESERVED_SDM", 0x1A},
      {"FUNC_ID_ZW_RESERVED_SRI", 0x1B},
      {"FUNC_ID_ZW_SET_ROUTING_INFO", 0x1B},
      {"FUNC_ID_ZW_GET_RANDOM", 0x1C},
      {"FUNC_ID_ZW_RANDOM", 0x1D},
      {"FUNC_ID_ZW_RF_POWER_LEVEL_REDISCOVERY_SET", 0x1E},
      {"FUNC_ID_MEMORY_GET_ID", 0x20},
      {"FUNC_ID_MEMORY_GET_BYTE", 0x21},
      {"FUNC_ID_MEMORY_PUT_BYTE", 0x22},
      {"FUNC_ID_MEMORY_GET_BUFFER", 0x23},
      {"FUNC_ID_MEMORY_PUT_BUFFER", 0x24},
      {"FUNC_ID_SERIAL_API_GET_APPL_HOST_MEMORY_OFFSET", 0x25},
      {"FUNC_ID_DEBUG_OUTPUT", 0x26},
      {"FUNC_ID_AUTO_PROGRAMMING", 0x27},
      {"FUNC_ID_NVR_GET_VALUE", 0x28},
      {"FUNC_ID_NVM_GET_ID", 0x29},
      {"FUNC_ID_NVM_EXT_READ_LONG_BUFFER", 0x2A},
      {"FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER", 0x2B},
      {"FUNC_ID_NVM_EXT_READ_LONG_BYTE", 0x2C},
      {"FUNC_ID_NVM_EXT_WRITE_LONG_BYTE", 0x2D},
      {"FUNC_ID_NVM_BACKUP_RESTORE", 0x2E},
      {"FUNC_ID_ZW_NVR_GET_APP_VALUE", 0x2F},
      {"FUNC_ID_CLOCK_SET", 0x30},
      {"FUNC_ID_CLOCK_GET", 0x31},
      {"FUNC_ID_CLOCK_CMP", 0x32},
      {"FUNC_ID_RTC_TIMER_CREATE", 0x33},
      {"FUNC_ID_RTC_TIMER_READ", 0x34},
      {"FUNC_ID_RTC_TIMER_DELETE", 0x35},
      {"FUNC_ID_RTC_TIMER_CALL", 0x36},
      {"FUNC_ID_CLEAR_TX_TIMERS", 0x37},
      {"FUNC_ID_GET_TX_TIMERS", 0x38},
      {"FUNC_ID_ZW_CLEAR_NETWORK_STATS", 0x39},
      {"FUNC_ID_ZW_GET_NETWORK_STATS", 0x3A},
      {"FUNC_ID_ZW_GET_BACKGROUND_RSSI", 0x3B},
      {"FUNC_ID_ZW_SET_LISTEN_BEFORE_TALK_THRESHOLD", 0x3C},
      {"FUNC_ID_ZW_REMOVE_NODE_ID_FROM_NETWORK", 0x3F},
      {"FUNC_ID_ZW_SET_LEARN_NODE_STATE", 0x40},
      {"FUNC_ID_ZW_GET_NODE_PROTOCOL_INFO", 0x41},
      {"FUNC_ID_ZW_SET_DEFAULT", 0x42},
      {"FUNC_ID_ZW_NEW_CONTROLLER", 0x43},
      {"FUNC_ID_ZW_REPLICATION_COMMAND_COMPLETE", 0x44},
      {"FUNC_ID_ZW_REPLICATION_SEND_DATA", 0x45},
      {"FUNC_ID_ZW_ASSIGN_RETURN_ROUTE", 0x46},
      {"FUNC_ID_ZW_DELETE_RETURN_ROUTE", 0x47},
      {"FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE", 0x48},
      {"FUNC_ID_ZW_APPLICATION_UPDATE", 0x49},
      {"FUNC_ID_ZW_APPLICATION_CONTROLLER_UPDATE", 0x49},
      {"FUNC_ID_ZW_ADD_NODE_TO_NETWORK", 0x4A},
      {"FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK", 0x4B},
      {"FUNC_ID_ZW_CREATE_NEW_PRIMARY", 0x4C},
      {"FUNC_ID_ZW_CONTROLLER_CHANGE", 0x4D},
      {"FUNC_ID_ZW_RESERVED_FN", 0x4E},
      {"FUNC_ID_ZW_ASSIGN_PRIORITY_RETURN_ROUTE", 0x4F},
      {"FUNC_ID_ZW_SET_LEARN_MODE", 0x50},
      {"FUNC_ID_ZW_ASSIGN_SUC_RETURN_ROUTE", 0x51},
      {"FUNC_ID_ZW_ENABLE_SUC", 0x52},
      {"FUNC_ID_ZW_REQUEST_NETWORK_UPDATE", 0x53},
      {"FUNC_ID_ZW_SET_SUC_NODE_ID", 0x54},
      {"FUNC_ID_ZW_DELETE_SUC_RETURN_ROUTE", 0x55},
      {"FUNC_ID_ZW_GET_SUC_NODE_ID", 0x56},
      {"FUNC_ID_ZW_SEND_SUC_ID", 0x57},
      {"FUNC_ID_ZW_ASSIGN_PRIORITY_SUC_RETURN_ROUTE", 0x58},
      {"FUNC_ID_ZW_REDISCOVERY_NEEDED", 0x59},
      {"FUNC_ID_ZW_REQUEST_NODE_NEIGHBOR_UPDATE_OPTION", 0x5A},
      {"FUNC_ID_ZW_SUPPORT9600_ONLY", 0x5B},
      {"FUNC_ID_ZW_REQUEST_NEW_ROUTE_DESTINATIONS", 0x5C},
      {"FUNC_ID_ZW_IS_NODE_WITHIN_DIRECT_RANGE", 0x5D},
      {"FUNC_ID_ZW_EXPLORE_REQUEST_INCLUSION", 0x5E},
      {"FUNC_ID_ZW_EXPLORE_REQUEST_EXCLUSION", 0x5F},
      {"FUNC_ID_ZW_REQUEST_NODE_INFO", 0x60},
      {"FUNC_ID_ZW_REMOVE_FAILED_NODE_ID", 0x61},
      {"FUNC_ID_ZW_IS_FAILED_NODE_ID", 0x62},
      {"FUNC_ID_ZW_REPLACE_FAILED_NODE", 0x63},
      {"FUNC_ID_ZW_SET_ROUTING_MAX_6_00", 0x65},
      {"FUNC_ID_ZW_IS_PRIMARY_CTRL", 0x66},
      {"FUNC_ID_ZW_AES_ECB", 0x67},
      {"FUNC_ID_TIMER_START", 0x70},
      {"FUNC_ID_TIMER_RESTART", 0x71},
      {"FUNC_ID_TIMER_CANCEL", 0x72},
      {"FUNC_ID_TIMER_CALL", 0x73},
      {"FUNC_ID_ZW_FIRMWARE_UPDATE_NVM", 0x78},
      {"FUNC_ID_GET_ROUTING_TABLE_LINE", 0x80},
      {"FUNC_ID_GET_TX_COUNTER", 0x81},
      {"FUNC_ID_RESET_TX_COUNTER", 0x82},
      {"FUNC_ID_STORE_NODEINFO", 0x83},
      {"FUNC_ID_STORE_HOMEID", 0x84},
      {"FUNC_ID_LOCK_ROUTE_RESPONSE", 0x90},
      {"TRANSMIT_ROUTED_ATTEMPT", 0x08},
      {"FUNC_ID_ZW_SEND_DATA_ROUTE_DEMO", 0x91},
      {"FUNC_ID_ZW_GET_PRIORITY_ROUTE", 0x92},
      {"FUNC_ID_ZW_SET_PRIORITY_ROUTE", 0x93},
      {"FUNC_ID_ZW_GET_LAST_WORKING_ROUTE", 0x92},
      {"FUNC_ID_ZW_SET_LAST_WORKING_ROUTE", 0x93},
      {"FUNC_ID_SERIAL_API_TEST", 0x95},
      {"FUNC_ID_SERIAL_API_EXT", 0x98},
      {"FUNC_ID_ZW_SECURITY_SETUP", 0x9C},
      {"FUNC_ID_APPLICATION_SECURITY_EVENT", 0x9D},
      {"FUNC_ID_SERIAL_API_APPL_SLAVE_NODE_INFORMATION", 0xA0},
      {"FUNC_ID_APPLICATION_SLAVE_COMMAND_HANDLER", 0xA1},
      {"FUNC_ID_ZW_SEND_SLAVE_NODE_INFORMATION", 0xA2},
      {"FUNC_ID_ZW_SEND_SLAVE_DATA", 0xA3},
      {"FUNC_ID_ZW_SET_SLAVE_LEARN_MODE", 0xA4},
      {"FUNC_ID_ZW_GET_VIRTUAL_NODES", 0xA5},
      {"FUNC_ID_ZW_IS_VIRTUAL_NODE", 0xA6},
      {"FUNC_ID_ZW_RESERVED_SSD", 0xA7},
      {"FUNC_ID_APPLICATION_COMMAND_HANDLER_BRIDGE", 0xA8},
      {"FUNC_ID_ZW_SEND_DATA_BRIDGE", 0xA9},
      {"FUNC_ID_ZW_SEND_DATA_META_BRIDGE", 0xAA},
      {"FUNC_ID_ZW_SEND_DATA_MULTI_BRIDGE", 0xAB},
      {"FUNC_ID_PWR_SETSTOPMODE", 0xB0},
      {"FUNC_ID_PWR_CLK_PD", 0xB1},
      {"FUNC_ID_PWR_CLK_PUP", 0xB2},
      {"FUNC_ID_PWR_SELECT_CLK", 0xB3},
      {"FUNC_ID_ZW_SET_WUT_TIMEOUT", 0xB4},
      {"FUNC_ID_ZW_IS_WUT_KICKED", 0xB5},
      {"FUNC_ID_ZW_WATCHDOG_ENABLE", 0xB6},
      {"FUNC_ID_ZW_WATCHDOG_DISABLE", 0xB7},
      {"FUNC_ID_ZW_WATCHDOG_KICK", 0xB8},
      {"FUNC_ID_ZW_SET_EXT_INT_LEVEL", 0xB9},
      {"FUNC_ID_ZW_INT_EXT_LEVEL_SET", 0xB9},
      {"FUNC_ID_ZW_RF_POWER_LEVEL_GET", 0xBA},
      {"FUNC_ID_ZW_GET_NEIGHBOR_COUNT", 0xBB},
      {"FUNC_ID_ZW_ARE_NODES_NEIGHBOURS", 0xBC},
      {"FUNC_ID_ZW_TYPE_LIBRARY", 0xBD},
      {"FUNC_ID_ZW_SEND_TEST_FRAME", 0xBE},
      {"FUNC_ID_ZW_GET_PROTOCOL_STATUS", 0xBF},
      {"FUNC_ID_ZW_SET_PROMISCUOUS_MODE", 0xD0},
      {"FUNC_ID_PROMISCUOUS_APPLICATION_COMMAND_HANDLER", 0xD1},
      {"FUNC_ID_ZW_WATCHDOG_START", 0xD2},
      {"FUNC_ID_ZW_WATCHDOG_STOP", 0xD3},
      {"FUNC_ID_ZW_SET_ROUTING_MAX", 0xD4},
      {"FUNC_ID_ZW_GET_ROUTING_MAX", 0xD5},
      {"FUNC_ID_PM_STAY_AWAKE", 0xD7},
      {"FUNC_ID_PM_CANCEL", 0xD8},
      {"FUNC_ID_ZW_NETWORK_MANAGEMENT_SET_MAX_INCLUSION_REQUEST_INTERVALS", 0xD6},
      {"FUNC_ID_ZW_INITIATE_SHUTDOWN", 0xD9},
      {"FUNC_ID_SERIAL_API_GET_LR_NODES", 0xDA},
      {"FUNC_ID_GET_LR_CHANNEL", 0xDB},
      {"FUNC_ID_SET_LR_CHANNEL", 0xDC},
      {"FUNC_ID_ZW_SET_LR_VIRTUAL_IDS", 0xDD},
      {"FUNC_ID_GET_DCDC_CONFIG", 0xDE},
      {"FUNC_ID_SET_DCDC_CONFIG", 0xDF},
      {"FUNC_ID_ZW_NUNIT_CMD", 0xE0},
      {"FUNC_ID_ZW_NUNIT_INIT", 0xE1},
      {"FUNC_ID_ZW_NUNIT_LIST", 0xE2},
      {"FUNC_ID_ZW_NUNIT_RUN", 0xE3},
      {"FUNC_ID_ZW_NUNIT_END", 0xE4},
      {"FUNC_ID_ENABLE_RADIO_PTI", 0xE7},
      {"FUNC_ID_GET_RADIO_PTI", 0xE8},
      {"FUNC_ID_SEND_NOP", 0xE9},
      {"FUNC_ID_SERIAL_API_POWER_MANAGEMENT", 0xEE},
      {"FUNC_ID_SERIAL_API_READY", 0xEF},
      {"FUNC_ID_PROPRIETARY_0", 0xF0},
      {"FUNC_ID_PROPRIETARY_1", 0xF1},
      {"FUNC_ID_PROPRIETARY_2", 0xF2},
      {"FUNC_ID_PROPRIETARY_3", 0xF3},
      {"FUNC_ID_PROPRIETARY_4", 0xF4},
      {"FUNC_ID_PROPRIETARY_5", 0xF5},
      {"FUNC_ID_PROPRIETARY_6", 0xF6},
      {"FUNC_ID_PROPRIETARY_7", 0xF7},
      {"FUNC_ID_PROPRIETARY_8", 0xF8},
      {"FUNC_ID_PROPRIETARY_9", 0xF9},
      {"FUNC_ID_PROPRIETARY_A", 0xFA},
      {"FUNC_ID_PROPRIETARY_B", 0xFB},
      {"FUNC_ID_PROPRIETARY_C", 0xFC},
      {"FUNC_ID_PROPRIETARY_D", 0xFD},
      {"FUNC_ID_PROPRIETARY_E", 0xFE},
      {"FUNC_ID_UNKNOWN", 0xFF},
      {"FUNC_ID_QVO_BOOTLOADER_FLASH", 0xF4},
      {"FUNC_ID_QVO_SERIAL_API_OPTIONS", 0xF8},
      {"FUNC_ID_QVO_SERIAL_API_OPTIONS_ULTRA_USART", 0x05},
      {"FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI", 0x0A},
      {"FUNC_ID_QVO_SERIAL_API_OPTIONS_MODEM_SET", 0x0B},
      {"FUNC_ID_QVO_SERIAL_API_OPTIONS_SE", 0x0C},
      {"FUNC_ID_QVO_SERIAL_API_OPTIONS_UPDATE_APP", 0x0F},
      {"FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI_SET", 0x01},
      {"FUNC_ID_QVO_SERIAL_API_OPTIONS_PTI_GET", 0x02},
      {"QVO_POM_INFOADDR", 0xFFFF00},
      {"QVO_POM_INFOLEN", 0x31},
  };

  // The result is an optional because many values have no row, 0x0D for example. For a shared
  // number the row chosen is up to nameOfValue, so the text suits logs and messages but cannot
  // tell a function id from an option: 0x0A may mean SERIAL_API_STARTED or the PTI option. An
  // argument outside one byte is allowed, since QVO_POM_INFOADDR has a row too.
  static constexpr std::optional<std::string_view> name(int value) {
    return nameOfValue(TABLE, value);
  }
};

}  // namespace qvo
