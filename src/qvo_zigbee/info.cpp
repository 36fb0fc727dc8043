/*
 * Turns one board information record into two renderings, a tab-indented text report and a set of
 * JSON fields. The text builders append to a string passed by reference, so the order of their
 * calls is the order of the report's blocks. printBoardReport reads the record and two token texts
 * from the board, builds both renderings and hands them to the console as a single "info" record,
 * while printPomeloBoardInfo prints just the blocks that come from the record.
 */
#include "qvo_zigbee/info.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "common/strfmt.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

using nlohmann::json;

// Ends the text with one newline; captions that begin with their own "\n" get a blank line above
// their block.
void line(std::string& out, const std::string& text) {
  out += text + "\n";
}

void printFirmware(const BoardInfo& info, std::string& out) {
  line(out, "\n\tFIRMWARE:");
  line(out, strfmt("\t\tQVO CORE VERSION: \t%04x", info.core_version));
  line(out, strfmt("\t\tBUILD SEQUENCE: \t%08u", info.build_seq));
  line(out, "\t\tBUILD DATETIME: \t" + localIsoTime(info.build_ts));
  line(out, "\t\tVERSION: \t\t" + func_update_version_int_to_str(info.sdk_version));
  line(out, "\t\tBOOTLOADER VERSION: \t" + func_update_version_int_to_str(info.bootloader_version));
  line(out, strfmt("\t\tBOOTLOADER CRC32: \t%08x", info.bootloader_crc32));
  line(out, "\t\tSE VERSION:       \t" + func_update_version_int_to_str(info.se_version));
  // Tests presence, not value: an absent field leaves no line at all, while a field holding 0
  // prints as 00000000.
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

void printHardware(const BoardInfo& info, std::string& out) {
  line(out, "\n\tHARDWARE:");
  line(out, strfmt("\t\tREVISION: \t%04x", info.hw_revision));
  // The cast makes the argument match %llx on platforms where a 64-bit integer is an unsigned
  // long.
  line(out, strfmt("\t\tCHIP UUID: \t%016llx", static_cast<unsigned long long>(info.chip_uuid)));
  const auto lock = LockClass::LKTEXT(info.lock_status);
  line(out, lock ? "\t\tLOCK: \t\t" + *lock : "\t\tLOCK:UNKNOWN");
  if (info.family_name) line(out, "\t\tFAMILY: \t" + *info.family_name);
  if (info.chip_name) line(out, "\t\tCHIP: \t\t" + *info.chip_name);
}

void printSerialNumber(const BoardInfo& info, std::string& out) {
  line(out, "\n\tSN:");
  // No blank after "RAW:" because the hex text already starts with one.
  line(out, "\t\tRAW:" + splitHexBuff(ByteSpan(info.sn_raw)));
  line(out, DeviceSnClass(ByteSpan(info.sn_raw)).toText());
}

// The token texts are printed whole, trailing zero characters included.
void printToken(std::string& out, const std::optional<std::string>& text) {
  // A token that was not read shows as "None"; one that was read but is empty leaves just the
  // tabs.
  line(out, "\t\t" + text.value_or("None"));
}

std::string boardInfoText(const BoardInfo& info) {
  std::string text;
  printFirmware(info, text);
  printHardware(info, text);
  printSerialNumber(info, text);
  return text;
}

std::string boardReportText(const BoardInfo& info, const std::optional<std::string>& mfg,
                            const std::optional<std::string>& board_name) {
  std::string text;
  line(text, "\n\t\t\t\tBOARD INFORMATION");
  text += boardInfoText(info);
  line(text, "\n\tMFG STRING:");
  printToken(text, mfg);
  line(text, "\n\tMFG_BOARD_NAME:");
  printToken(text, board_name);
  return text;
}

// ---- The same report as the fields of a JSON event: each number with its display text ----

json valueAndText(uint64_t value, const std::string& text) {
  // Each inner pair starts with a string, so the JSON library makes an object of the braces, not
  // an array of arrays. The text also keeps all digits of a 64-bit value for readers that hold
  // numbers as doubles, which are exact only up to 2^53.
  return {{"value", value}, {"text", text}};
}

json hexField(uint32_t value) {
  return valueAndText(value, strfmt("%08x", value));
}

json versionField(uint32_t value) {
  return valueAndText(value, func_update_version_int_to_str(value));
}

// The decoded fields are filled in whatever is_valid says, so a reader of the event has to look at
// that flag before relying on the others.
json serialNumberFields(const DeviceSnClass& sn) {
  const auto uuid = static_cast<unsigned long long>(sn.parent_uuid);
  return {{"parent_uuid", valueAndText(sn.parent_uuid, strfmt("%016llx", uuid))},
          {"time_stamp", valueAndText(sn.time_stamp, localIsoTime(sn.time_stamp))},
          {"sequence", valueAndText(sn.sequence, strfmt("%06u", sn.sequence))},
          {"crc8", valueAndText(sn.crc8, strfmt("%02x", sn.crc8))},
          {"is_valid", sn.is_valid}};
}

// The token without the zero characters that pad it to 16 bytes; null when it was not read.
json tokenField(const std::optional<std::string>& token) {
  if (!token) return nullptr;
  // Cuts only the zeros at the end: a token of "AB", a zero, "C" and two zeros has its last other
  // character at index 3 and keeps 4 characters. A token of nothing but zeros finds no such
  // character and becomes an empty string, which stays distinct from null.
  const size_t end = token->find_last_not_of('\0');
  return end == std::string::npos ? std::string() : token->substr(0, end + 1);
}

}  // namespace

std::string func_update_version_int_to_str(uint32_t version) {
  return strfmt("%02u.%02u.%02u.%02u", (version >> 24) & 0xFF, (version >> 16) & 0xFF,
                (version >> 8) & 0xFF, version & 0xFF);
}

void printPomeloBoardInfo(const BoardInfo& info, Console& out) {
  out.print(boardInfoText(info));
}

// Optional fields that are absent get no key, rather than a null, so readers must test for the
// key. The lock status keeps its number even when it has no known text.
json boardInfoFields(const BoardInfo& info) {
  json f;
  f["core_version"] = valueAndText(info.core_version, strfmt("%04x", info.core_version));
  f["build_seq"] = valueAndText(info.build_seq, strfmt("%08u", info.build_seq));
  f["build_ts"] = valueAndText(info.build_ts, localIsoTime(info.build_ts));
  f["hw_revision"] = valueAndText(info.hw_revision, strfmt("%04x", info.hw_revision));
  f["sdk_version"] = versionField(info.sdk_version);
  const auto uuid = static_cast<unsigned long long>(info.chip_uuid);
  f["chip_uuid"] = valueAndText(info.chip_uuid, strfmt("%016llx", uuid));
  // 16 bytes stay on one row: " 01 AB ...", shown without the leading blank.
  f["sn_raw"] = {{"value", info.sn_raw}, {"text", splitHexBuff(ByteSpan(info.sn_raw)).substr(1)}};
  f["bootloader_version"] = versionField(info.bootloader_version);
  f["bootloader_crc32"] = hexField(info.bootloader_crc32);
  f["lock_status"] =
      valueAndText(info.lock_status, LockClass::LKTEXT(info.lock_status).value_or("UNKNOWN"));
  f["se_version"] = versionField(info.se_version);
  if (info.image_base_min) f["image_base_min"] = hexField(*info.image_base_min);
  if (info.image_base_max) f["image_base_max"] = hexField(*info.image_base_max);
  if (info.page_size) f["page_size"] = hexField(*info.page_size);
  if (info.family_name) f["family_name"] = *info.family_name;
  if (info.chip_name) f["chip_name"] = *info.chip_name;
  if (info.crc32_key_update) f["crc32_key_update"] = hexField(*info.crc32_key_update);
  if (info.b_user_data_valid) f["b_user_data_valid"] = *info.b_user_data_valid;
  if (info.b_user_data_pin_valid) f["b_user_data_pin_valid"] = *info.b_user_data_pin_valid;
  f["sn"] = serialNumberFields(DeviceSnClass(ByteSpan(info.sn_raw)));
  return f;
}

bool printBoardReport(ZigbeeClass& zb, Console& out) {
  // Read first because the rest depends on it: without the record the function returns before
  // reading the tokens, and nothing is printed.
  const auto info = zb.getBoardInfo();
  if (!info) return false;
  const auto mfg = zb.getManufacturing();
  const auto board_name = zb.getBoardName();
  json fields = boardInfoFields(*info);
  // The tokens come from reads of their own, so they are added here and not in boardInfoFields. A
  // missing one becomes null and does not fail the report. JSON gets them trimmed, while the text
  // below gets them as read.
  fields["mfg_string"] = tokenField(mfg);
  fields["board_name"] = tokenField(board_name);
  out.printRecord("info", fields, boardReportText(*info, mfg, board_name));
  return true;
}

int infoFunc(const Arguments& args) {
  return runBoardFlow(args, [](ZigbeeClass& zb) {
    // failedStep runs only when the report returned false; its result then becomes the result of
    // the step.
    return printBoardReport(zb) || failedStep("Board information");
  });
}

}  // namespace qvo
