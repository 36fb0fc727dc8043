/*
 * Turns what a board has counted and been told into JSON for the state file. The conversion of
 * BoardRecord passes handovers and modem counters to helpers of their own and sends optional
 * values through optionalJson, so an unset value shows as null and its key stays in place. It
 * reads the record and changes nothing in it.
 */
#include "board_record.hpp"

#include "common/strfmt.hpp"

namespace pomelo {

namespace {

// Raw bytes need not be valid UTF-8, which JSON text must be, so they go out as two digits each:
// 0x0A 0xFF gives "0AFF".
std::string hexText(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += qvo::strfmt("%02X", b);
  return out;
}

// The explicit json(nullptr) gives both branches one type. The converter runs only when a value is
// set.
template <typename T, typename F>
nlohmann::json optionalJson(const std::optional<T>& value, F convert) {
  return value ? convert(*value) : nlohmann::json(nullptr);
}

nlohmann::json handoversJson(const std::vector<Handover>& list) {
  // Starting from array() makes an empty list come out as []; a default-made value would be null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& h : list)
    out.push_back(
        {{"kind", h.kind}, {"address", h.address}, {"length", h.length}, {"crc32", h.crc32}});
  return out;
}

// A null string_hex means no string was written; an empty text means one was written with no data.
nlohmann::json modemJson(const ModemRecord& m) {
  return {{"active", m.active},
          {"string_hex",
           optionalJson(m.string, [](const Bytes& b) { return nlohmann::json(hexText(b)); })},
          {"string_address", m.string_address},
          {"requests", m.requests},
          {"notifications_sent", m.notifications_sent},
          {"host_acks", m.host_acks},
          {"host_naks", m.host_naks},
          {"naks_sent", m.naks_sent},
          {"cans_sent", m.cans_sent},
          {"air_sent", m.air_sent},
          {"air_heard", m.air_heard},
          {"air_overflow", m.air_overflow}};
}

}  // namespace

nlohmann::json toJson(const std::vector<SparseFlash::Range>& ranges) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : ranges) out.push_back({{"address", r.address}, {"length", r.length}});
  return out;
}

nlohmann::json toJson(const BoardRecord& r) {
  return {
      {"boots", r.boots},
      {"ash_resets", r.ash_resets},
      {"soft_resets", r.soft_resets},
      {"ezsp_commands", r.ezsp_commands},
      {"flash_writes", r.flash_writes},
      {"refused_writes", r.refused_writes},
      {"bad_frames", r.bad_frames},
      {"resent_frames", r.resent_frames},
      {"handovers", handoversJson(r.handovers)},
      {"radio_test", optionalJson(r.radio_test,
                                  [](const RadioTestSetting& t) {
                                    // The type is spelled out because a lambda cannot deduce its
                                    // return type from a braced list.
                                    return nlohmann::json{{"mode", t.mode},
                                                          {"region", t.region},
                                                          {"channel", t.channel},
                                                          {"power", t.power},
                                                          {"time_ms", t.time_ms}};
                                  })},
      {"pti", optionalJson(
                  r.pti,
                  [](const PtiSetting& p) {
                    return nlohmann::json{{"action", p.action}, {"mode", p.mode}, {"rate", p.rate}};
                  })},
      {"uart_baudrate",
       optionalJson(r.uart_baudrate, [](uint32_t v) { return nlohmann::json(v); })},
      {"radio_power_dbm", optionalJson(r.radio_power_dbm, [](int v) { return nlohmann::json(v); })},
      {"radio_power_raw",
       optionalJson(r.radio_power_raw, [](uint8_t v) { return nlohmann::json(v); })},
      {"modem", modemJson(r.modem)},
  };
}

}  // namespace pomelo
