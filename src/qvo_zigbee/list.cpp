// `list`: the serial ports a board might be on, of this machine or of a remote host.
#include "qvo_zigbee/list.hpp"

#include <algorithm>
#include <map>

#include "common/qvo_aux.hpp"
#include "common/remote_protocol.hpp"
#include "common/strfmt.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"

namespace qvo {

namespace {

using Row = std::vector<std::string>;

std::string orDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

// A remote host may send the serial number as an integer: shown in hex, as "uuid:" takes it.
std::string serialText(const PortRecord& record) {
  if (!record.uuid) return "-";
  if (const auto* text = std::get_if<std::string>(&*record.uuid)) return orDash(*text);
  return strfmt("%llx", static_cast<unsigned long long>(std::get<int64_t>(*record.uuid)));
}

std::vector<Row> rowsOf(std::vector<PortRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const PortRecord& a, const PortRecord& b) { return a.name < b.name; });
  std::map<int64_t, int> seen;  // ports listed so far per combined id: the next one's index
  std::vector<Row> rows;
  for (const PortRecord& r : records) {
    const int index = seen[r.combinedId()]++;
    const bool usb = r.combinedId() != 0;
    const auto id = static_cast<unsigned long long>(r.combinedId());
    rows.push_back({r.name,
                    strfmt("%04llx:%04llx", static_cast<unsigned long long>(r.vid),
                           static_cast<unsigned long long>(r.pid)),
                    serialText(r), orDash(r.description),
                    usb ? strfmt("vidpid:0x%08llX#%d", id, index) : "-"});
  }
  return rows;
}

// Columns padded to their widest cell, two blanks apart; the last one is not padded.
std::string tableText(const std::vector<Row>& rows) {
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const Row& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  std::string out;
  for (const Row& row : rows) {
    for (size_t c = 0; c + 1 < row.size(); ++c)
      out += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
    out += row.back() + "\n";
  }
  return out;
}

}  // namespace

std::string portListText(std::vector<PortRecord> records) {
  if (records.empty()) return "No serial ports found\n";
  return tableText(rowsOf(std::move(records)));
}

// No port is opened: the local list comes from the system, a remote one from the service's
// "info" request. -d, when given, is "@host:port[/token]" (the parser has checked it).
int listFunc(const Arguments& args) {
  if (!setupLogging(args)) return -1;
  if (args.device.empty()) {
    console().print(portListText(localPortList()));
    return 0;
  }
  const std::string host = *splitPortName(args.device).host;
  const auto records = extractHostInfo(host);
  if (!records) {
    // Named with the token masked: -d carries the service's secret.
    const std::string service = "ws://" + remote::hostForLog(host);
    flowFail(strfmt("Port list fail: no listing from %s", service.c_str()));
    diagnose({"no port list from " + service,
              "check that qvo_serial_service runs there, on that port, with that token"});
    return -1;
  }
  console().print(portListText(*records));
  return 0;
}

}  // namespace qvo
