// `list`: the serial ports a board might be on, of this machine or of a remote host.
#include "qvo_zigbee/list.hpp"

#include <algorithm>
#include <map>

#include "common/log_escape.hpp"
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

std::vector<PortRecord> sortedByName(std::vector<PortRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const PortRecord& a, const PortRecord& b) { return a.name < b.name; });
  return records;
}

// Rows of records already sorted by name.
std::vector<Row> rowsOf(const std::vector<PortRecord>& records) {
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

// What a terminal shows of a cell: a device's description or a service's port name may hold
// escape sequences, which must not reach the terminal.
std::vector<Row> shownRows(std::vector<Row> rows) {
  for (Row& row : rows)
    for (std::string& cell : row) cell = log::controlsEscaped(cell);
  return rows;
}

// Columns padded to their widest cell, two blanks apart; the last one is not padded.
std::vector<std::string> tableLines(const std::vector<Row>& raw_rows) {
  const std::vector<Row> rows = shownRows(raw_rows);
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const Row& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  std::vector<std::string> lines;
  for (const Row& row : rows) {
    std::string line;
    for (size_t c = 0; c + 1 < row.size(); ++c)
      line += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
    lines.push_back(line + row.back() + "\n");
  }
  return lines;
}

// For scripts: numbers as numbers, and null where the table shows "-".
nlohmann::json portFields(const PortRecord& r, const Row& row) {
  const auto orNull = [](const std::string& cell) {
    return cell == "-" ? nlohmann::json() : nlohmann::json(cell);
  };
  return {{"device", r.name},
          {"vid", r.vid},
          {"pid", r.pid},
          {"serial", orNull(row[2])},
          {"description", orNull(row[3])},
          {"alias", orNull(row[4])}};
}

// Each port as a "port" event, shown as its line of the table.
void printPortList(std::vector<PortRecord> records) {
  if (records.empty()) {
    console().print("No serial ports found\n");
    return;
  }
  records = sortedByName(std::move(records));
  const std::vector<Row> rows = rowsOf(records);
  const std::vector<std::string> lines = tableLines(rows);
  for (size_t i = 0; i < records.size(); ++i)
    console().printRecord("port", portFields(records[i], rows[i]), lines[i]);
}

}  // namespace

std::string portListText(std::vector<PortRecord> records) {
  if (records.empty()) return "No serial ports found\n";
  std::string text;
  for (const auto& line : tableLines(rowsOf(sortedByName(std::move(records))))) text += line;
  return text;
}

// No port is opened: the local list comes from the system, a remote one from the service's
// "info" request. -d, when given, is "@host:port[/token]" (the parser has checked it).
int listFunc(const Arguments& args) {
  if (!setupLogging(args)) return -1;
  if (args.device.empty()) {
    printPortList(localPortList());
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
  printPortList(*records);
  return 0;
}

}  // namespace qvo
