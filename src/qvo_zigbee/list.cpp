// `list`: the serial ports a board might be on, of this machine or of a remote host.
#include "qvo_zigbee/list.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "common/log_escape.hpp"
#include "common/qvo_aux.hpp"
#include "common/strfmt.hpp"
#include "port/remote_protocol.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "qvo_zigbee/identify.hpp"
#include "qvo_zigbee/info.hpp"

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

// The serial number as "uuid:" compares it; empty for a port that has none or is not USB.
std::string serialKey(const PortRecord& record) {
  const std::string text = serialText(record);
  if (record.combinedId() == 0 || text == "-") return "";
  std::string key = text;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Per record: whether another port reports the same USB serial number, which makes "uuid:"
// ambiguous for both.
std::vector<bool> sharedSerials(const std::vector<PortRecord>& records) {
  std::map<std::string, int> count;
  for (const PortRecord& r : records) ++count[serialKey(r)];
  std::vector<bool> shared;
  for (const PortRecord& r : records)
    shared.push_back(!serialKey(r).empty() && count[serialKey(r)] > 1);
  return shared;
}

// Names as a person orders them: runs of digits by their value, so /dev/pts/5 comes before
// /dev/pts/10 and COM9 before COM10.
bool naturalLess(const std::string& a, const std::string& b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ie = i;
      size_t je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      size_t is = i;
      size_t js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      const std::string_view x(a.data() + is, ie - is);
      const std::string_view y(b.data() + js, je - js);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal but for leading zeros: a fixed order all the same
}

std::vector<PortRecord> sortedByName(std::vector<PortRecord> records) {
  std::stable_sort(records.begin(), records.end(), [](const PortRecord& a, const PortRecord& b) {
    return naturalLess(a.name, b.name);
  });
  return records;
}

// The `#index` of record `at` among the ports of its combined id: aliases count the ports by
// their names' character codes, whatever order the table shows them in.
int aliasIndex(const std::vector<PortRecord>& records, size_t at) {
  const PortRecord& r = records[at];
  int index = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const PortRecord& other = records[i];
    if (i == at || other.combinedId() != r.combinedId()) continue;
    if (other.name < r.name || (other.name == r.name && i < at)) ++index;
  }
  return index;
}

// A port's name as the tables show it: a name that would read as an alias, another host or an
// index is shown as the device part that opens it ("line:board:42"); other names as they are,
// their control characters escaped when drawn. JSON carries the name itself.
std::string shownName(const std::string& name) {
  const bool drawn_escaped = !log::validUtf8(name) || log::controlsEscaped(name) != name;
  return drawn_escaped ? name : listedDevicePart(name);
}

// Rows of records already sorted by name.
std::vector<Row> rowsOf(const std::vector<PortRecord>& records) {
  std::vector<Row> rows;
  for (size_t at = 0; at < records.size(); ++at) {
    const PortRecord& r = records[at];
    const int index = aliasIndex(records, at);
    const bool usb = r.combinedId() != 0;
    const auto id = static_cast<unsigned long long>(r.combinedId());
    rows.push_back({shownName(r.name),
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

// Columns padded to their widest cell, two blanks apart; the last cell of a row is not padded.
// A row may be longer than the others (a trailing mark): only that row changes.
std::vector<std::string> tableLines(const std::vector<Row>& raw_rows) {
  const std::vector<Row> rows = shownRows(raw_rows);
  std::vector<size_t> widths;
  for (const Row& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::vector<std::string> lines;
  for (const Row& row : rows) {
    std::string line;
    for (size_t c = 0; c + 1 < row.size(); ++c)
      line += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
    lines.push_back(line + row.back() + "\n");
  }
  return lines;
}

constexpr const char* kSharedSerialMark = "shared-serial";

// The plain listing: a port whose USB serial number another port shares gets a trailing mark,
// so that lines without one read as they always have.
void markSharedSerials(std::vector<Row>& rows, const std::vector<PortRecord>& records) {
  const std::vector<bool> shared = sharedSerials(records);
  for (size_t i = 0; i < rows.size(); ++i)
    if (shared[i]) rows[i].push_back(kSharedSerialMark);
}

nlohmann::json orNull(const std::string& cell) {
  return cell == "-" ? nlohmann::json() : nlohmann::json(cell);
}

// For scripts: numbers as numbers, and null where the table shows "-".
nlohmann::json portFields(const PortRecord& r, const Row& row) {
  nlohmann::json fields = {{"device", r.name},
                           {"vid", r.vid},
                           {"pid", r.pid},
                           {"serial", orNull(row[2])},
                           {"description", orNull(row[3])},
                           {"alias", orNull(row[4])}};
  if (row.size() > 5 && row[5] == kSharedSerialMark) fields["serial_shared"] = true;
  return fields;
}

std::vector<std::string> plainLines(const std::vector<PortRecord>& sorted, std::vector<Row>& rows) {
  rows = rowsOf(sorted);
  markSharedSerials(rows, sorted);
  return tableLines(rows);
}

// Each port as a "port" event, shown as its line of the table.
void printPortList(std::vector<PortRecord> records) {
  if (records.empty()) {
    console().print("No serial ports found\n");
    return;
  }
  records = sortedByName(std::move(records));
  std::vector<Row> rows;
  const std::vector<std::string> lines = plainLines(records, rows);
  for (size_t i = 0; i < records.size(); ++i)
    console().printRecord("port", portFields(records[i], rows[i]), lines[i]);
}

// ---- list --identify ----------------------------------------------------------------------

const char* outcomeText(BoardProbe::Outcome outcome) {
  switch (outcome) {
    case BoardProbe::Outcome::Board:
      return "board";
    case BoardProbe::Outcome::Busy:
      return "busy";
    case BoardProbe::Outcome::NoBoard:
      return "no board";
    case BoardProbe::Outcome::Failed:
      break;
  }
  return "error";
}

std::string boardSerialOf(const BoardProbe& probe) {
  if (!probe.info) return "";
  return boardSerialText(DeviceSnClass(ByteSpan(probe.info->sn_raw)));
}

// Per probe: whether another port's board answers with the same board serial.
std::vector<bool> sharedBoardSerials(const std::vector<BoardProbe>& probes) {
  std::map<std::string, int> count;
  for (const BoardProbe& p : probes) ++count[boardSerialOf(p)];
  std::vector<bool> shared;
  for (const BoardProbe& p : probes)
    shared.push_back(!boardSerialOf(p).empty() && count[boardSerialOf(p)] > 1);
  return shared;
}

std::string chipOf(const BoardInfo& info) {
  return info.chip_name.value_or(info.family_name.value_or("-"));
}

// The board's cells: serial (marked when its check byte is wrong or another board has it too),
// chip, application version, bootloader version, board name. Without a board: what was found.
Row boardCells(const BoardProbe& probe, bool shared_board) {
  if (!probe.info) return {outcomeText(probe.outcome), "-", "-", "-", "-"};
  const BoardInfo& info = *probe.info;
  std::string serial = boardSerialOf(probe);
  if (!DeviceSnClass(ByteSpan(info.sn_raw)).is_valid) serial += "(bad-crc)";
  if (shared_board) serial += "(shared)";
  const std::string name = probe.board_name.value_or("");
  return {serial, chipOf(info), func_update_version_int_to_str(info.sdk_version),
          func_update_version_int_to_str(info.bootloader_version), name.empty() ? "-" : name};
}

nlohmann::json versionFields(uint32_t version) {
  return {{"value", version}, {"text", func_update_version_int_to_str(version)}};
}

nlohmann::json identifiedFields(const PortRecord& r, const Row& row, const BoardProbe& probe,
                                bool shared_usb, bool shared_board) {
  nlohmann::json f = portFields(r, row);
  f["path"] = r.location.empty() ? nlohmann::json() : nlohmann::json(r.location);
  f["serial_shared"] = shared_usb;
  f["board"] = outcomeText(probe.outcome);
  f["detail"] = probe.detail.empty() ? nlohmann::json() : nlohmann::json(probe.detail);
  if (!probe.info) {
    for (const char* key : {"board_serial", "board_serial_valid", "board_serial_shared", "chip",
                            "app_version", "bootloader_version", "board_name"})
      f[key] = nullptr;
    return f;
  }
  const BoardInfo& info = *probe.info;
  f["board_serial"] = boardSerialOf(probe);
  f["board_serial_valid"] = DeviceSnClass(ByteSpan(info.sn_raw)).is_valid;
  f["board_serial_shared"] = shared_board;
  f["chip"] = orNull(chipOf(info));
  f["app_version"] = versionFields(info.sdk_version);
  f["bootloader_version"] = versionFields(info.bootloader_version);
  f["board_name"] = probe.board_name ? nlohmann::json(*probe.board_name) : nlohmann::json();
  return f;
}

// The name each port is opened by: a remote host's ports through its service.
std::vector<std::string> probeNames(const std::vector<PortRecord>& records,
                                    const std::optional<std::string>& host) {
  std::vector<std::string> names;
  for (const PortRecord& r : records)
    names.push_back(listedDevicePart(r.name) + (host ? "@" + *host : std::string()));
  return names;
}

// For a script that acts on each board as soon as it is known (a fleet run starts its steps):
// the port and its answer as each probe ends, its line closed, before the whole table.
ProbeDone probedEvents(const std::vector<PortRecord>& records) {
  return [&records](size_t i, const BoardProbe& probe) {
    const PortRecord& r = records[i];
    const std::string serial = boardSerialOf(probe);
    console().printRecord(
        "port_probed",
        {{"device", r.name},
         {"path", r.location.empty() ? nlohmann::json() : nlohmann::json(r.location)},
         {"board", outcomeText(probe.outcome)},
         {"board_serial", serial.empty() ? nlohmann::json() : nlohmann::json(serial)},
         {"detail", probe.detail.empty() ? nlohmann::json() : nlohmann::json(probe.detail)}},
        "");
  };
}

// The table of list with the "path:" name of each port and the board on it, then a line for
// each port without a board saying why. `as_probed`: a port_probed event per port as it is
// probed (the JSON output).
void printIdentifiedList(std::vector<PortRecord> records, const std::optional<std::string>& host,
                         const Prober& probe, bool as_probed) {
  if (records.empty()) {
    console().print("No serial ports found\n");
    return;
  }
  records = sortedByName(std::move(records));
  const std::vector<BoardProbe> probes = probeAll(probeNames(records, host), probe, kProbesAtOnce,
                                                  as_probed ? probedEvents(records) : ProbeDone());
  const std::vector<bool> shared_usb = sharedSerials(records);
  const std::vector<bool> shared_board = sharedBoardSerials(probes);
  const std::vector<Row> plain = rowsOf(records);
  std::vector<Row> rows = plain;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (shared_usb[i]) rows[i][2] += "(shared)";
    rows[i].push_back(records[i].location.empty() ? "-" : "path:" + records[i].location);
    const Row cells = boardCells(probes[i], shared_board[i]);
    rows[i].insert(rows[i].end(), cells.begin(), cells.end());
  }
  const std::vector<std::string> lines = tableLines(rows);
  for (size_t i = 0; i < records.size(); ++i)
    console().printRecord(
        "port", identifiedFields(records[i], plain[i], probes[i], shared_usb[i], shared_board[i]),
        lines[i]);
  std::string notes;
  for (size_t i = 0; i < records.size(); ++i)
    if (!probes[i].info)  // a service's port names and answers: one line each, no escapes
      notes += log::controlsEscaped(shownName(records[i].name) + ": " + probes[i].detail) + "\n";
  if (!notes.empty()) console().print("\n" + notes);
}

}  // namespace

std::string portListText(std::vector<PortRecord> records) {
  if (records.empty()) return "No serial ports found\n";
  std::vector<Row> rows;
  std::string text;
  for (const auto& line : plainLines(sortedByName(std::move(records)), rows)) text += line;
  return text;
}

// The local list comes from the system, a remote one from the service's "info" request; -d,
// when given, is "@host:port[/token]" (the parser has checked it). Only --identify opens ports.
int listFunc(const Arguments& args) {
  if (!setupLogging(args)) return -1;
  const Prober probe = args.identify ? boardProber(static_cast<int>(args.baudrate),
                                                   static_cast<int>(args.protocol_version))
                                     : Prober();
  if (args.device.empty()) {
    if (probe)
      printIdentifiedList(localPortList(), std::nullopt, probe, args.json);
    else
      printPortList(localPortList());
    return 0;
  }
  const std::string host = *splitPortName(args.device).host;
  const HostListing listing = fetchHostListing(host);
  const auto& records = listing.records;
  if (!records) {
    // Named with the token masked: -d carries the service's secret.
    const std::string service = "ws://" + remote::hostForLog(host);
    flowFail(strfmt("Port list fail: no listing from %s", service.c_str()));
    diagnose(listingFailureDiagnosis(portFacts(args.device, static_cast<int>(args.baudrate)),
                                     listing.failure));
    return -1;
  }
  if (probe)
    printIdentifiedList(*records, host, probe, args.json);
  else
    printPortList(*records);
  return 0;
}

}  // namespace qvo
