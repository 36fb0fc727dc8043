#include "qvo_zigbee/info.hpp"

#include <optional>

#include "common/strfmt.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

void line(Console& out, const std::string& text) {
  out.print(text + "\n");
}

void printFirmware(const BoardInfo& info, Console& out) {
  line(out, "\n\tFIRMWARE:");
  line(out, strfmt("\t\tQVO CORE VERSION: \t%04x", info.core_version));
  line(out, strfmt("\t\tBUILD SEQUENCE: \t%08u", info.build_seq));
  line(out, "\t\tBUILD DATETIME: \t" + localIsoTime(info.build_ts));
  line(out, "\t\tVERSION: \t\t" + func_update_version_int_to_str(info.sdk_version));
  line(out, "\t\tBOOTLOADER VERSION: \t" + func_update_version_int_to_str(info.bootloader_version));
  line(out, strfmt("\t\tBOOTLOADER CRC32: \t%08x", info.bootloader_crc32));
  line(out, "\t\tSE VERSION:       \t" + func_update_version_int_to_str(info.se_version));
  const auto hex = [&](const char* caption, const std::optional<uint32_t>& value) {
    if (value) line(out, strfmt("\t\t%s\t%08x", caption, *value));
  };
  hex("IMAGE MIN:       ", info.image_base_min);
  hex("IMAGE MAX:       ", info.image_base_max);
  hex("PAGE SIZE:       ", info.page_size);
  hex("CRC32 KEY UPDATE:", info.crc32_key_update);
  if (info.b_user_data_valid) line(out, "\t\tUSER DATA:\t\tVALID");
  if (info.b_user_data_pin_valid) line(out, "\t\tUSER DATA PIN:\tVALID");
}

void printHardware(const BoardInfo& info, Console& out) {
  line(out, "\n\tHARDWARE:");
  line(out, strfmt("\t\tREVISION: \t%04x", info.hw_revision));
  line(out, strfmt("\t\tCHIP UUID: \t%016llx", static_cast<unsigned long long>(info.chip_uuid)));
  const auto lock = LockClass::LKTEXT(info.lock_status);
  line(out, lock ? "\t\tLOCK: \t\t" + *lock : "\t\tLOCK:UNKNOWN");
  if (info.family_name) line(out, "\t\tFAMILY: \t" + *info.family_name);
  if (info.chip_name) line(out, "\t\tCHIP: \t\t" + *info.chip_name);
}

void printSerialNumber(const BoardInfo& info, Console& out) {
  line(out, "\n\tSN:");
  line(out, "\t\tRAW:" + splitHexBuff(ByteSpan(info.sn_raw)));
  line(out, DeviceSnClass(ByteSpan(info.sn_raw)).toText());
}

// The token texts are printed whole, trailing zero characters included.
void printToken(Console& out, const std::optional<std::string>& text) {
  line(out, "\t\t" + text.value_or("None"));
}

}  // namespace

std::string func_update_version_int_to_str(uint32_t version) {
  return strfmt("%02u.%02u.%02u.%02u", (version >> 24) & 0xFF, (version >> 16) & 0xFF,
                (version >> 8) & 0xFF, version & 0xFF);
}

void printPomeloBoardInfo(const BoardInfo& info, Console& out) {
  printFirmware(info, out);
  printHardware(info, out);
  printSerialNumber(info, out);
}

bool printBoardReport(ZigbeeClass& zb, Console& out) {
  const auto info = zb.getBoardInfo();
  if (!info) return false;
  line(out, "\n\t\t\t\tBOARD INFORMATION");
  printPomeloBoardInfo(*info, out);
  line(out, "\n\tMFG STRING:");
  printToken(out, zb.getManufacturing());
  const auto board_name = zb.getBoardName();
  line(out, "\n\tMFG_BOARD_NAME:");
  printToken(out, board_name);
  return true;
}

int infoFunc(const Arguments& args) {
  return runBoardFlow(args, [](ZigbeeClass& zb) { return printBoardReport(zb); });
}

}  // namespace qvo
