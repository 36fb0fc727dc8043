#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/qvo_aux.hpp"
#include "zigbee/board_info.hpp"

namespace qvo {

class ZigbeeClass;

// The four bytes of a version, most significant first, "%02d" each, joined by dots:
// 0x07030100 gives "07.03.01.00".
std::string func_update_version_int_to_str(uint32_t version);

// The FIRMWARE, HARDWARE and SN blocks of the info report.
void printPomeloBoardInfo(const BoardInfo& info, Console& out = console());

// The board information record as the fields of the JSON "info" event: every field by its name,
// numbers as {"value", "text"} with the text the report shows, names as text, flags as true,
// and the serial-number record decoded under "sn".
nlohmann::json boardInfoFields(const BoardInfo& info);

// The info steps between "Openning port" and disconnect: the report and the two manufacturing
// texts. False when the board information cannot be read (already logged).
bool printBoardReport(ZigbeeClass& zb, Console& out = console());

}  // namespace qvo
