/*
 * Answers queries about stored board results and loads a fleet run's journal into the store.
 * historyMain checks the options and the store's location, then either replays a journal through
 * importRun or selects rows and prints them as a table, JSON lines or CSV. The JSON and CSV
 * writers share one field list, while the table has its own columns and fits them to the terminal.
 * Errors found before the store is opened return through fail directly; those thrown later as
 * StoreError are caught in historyMain and end there too.
 */
#include "fleet/history.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "fleet/journal.hpp"
#include "platform/regular_file.hpp"
#include "platform/terminal.hpp"
#include "qvo_zigbee/arguments.hpp"
#include "store/location.hpp"
#include "store/recorder.hpp"
#include "store/sql_connection.hpp"

namespace qvo::fleet {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using store::HistoryRow;
using store::Text;

// Exit statuses: kUsage is for options that cannot be used as given, kFailed for a store or
// journal that could not be read or written in full.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Narrower than this, a row's error goes on a line of its own under it.
constexpr size_t kMinErrorWidth = 10;

// Every field of a row, in the order JSON and CSV give them.
std::vector<std::pair<const char*, Text>> fieldsOf(const HistoryRow& h) {
  // The one list behind both machine formats: historyCsv takes its header and its values from it,
  // historyJsonLine its keys. Adding or moving an entry changes both outputs.
  const store::StepRecord& s = h.step;
  const auto number = [](auto v) -> Text { return std::to_string(v); };
  return {{"run_id", s.run_id},
          {"station", h.station},
          {"board", s.board},
          {"step_index", number(s.step_index)},
          {"kind", s.kind},
          {"result", s.result},
          {"serial", s.serial},
          {"board_name", s.board_name},
          {"line", s.line},
          {"app_before", s.app_before},
          {"se_before", s.se_before},
          {"boot_before", s.boot_before},
          {"app_after", s.app_after},
          {"se_after", s.se_after},
          {"boot_after", s.boot_after},
          {"options", s.options},
          {"image_name", s.image_name},
          {"image_sha256", s.image_sha256},
          {"error", s.error},
          {"hint", s.hint},
          {"started_at", s.started_at},
          {"ended_at", s.ended_at},
          {"seconds", s.seconds ? strfmt("%.3f", *s.seconds) : Text()},
          {"rf", s.rf}};
}

// Quotes a value only when a comma, quote or line break would split it, and doubles the quotes
// inside: say "hi" becomes "say ""hi""".
std::string csvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

struct Column {
  const char* title;
  std::string (*value)(const HistoryRow&);
  bool droppable;  // left out first when the terminal is too narrow
};

// A null shows as an empty cell. Control characters are escaped here, before historyTable measures
// the cell, so the widths match what is printed and stored text cannot steer the terminal.
std::string shown(const Text& text) {
  return text ? log::controlsEscaped(*text) : "";
}

// Built on the first call and shared after that. The order is both the display order and the order
// in which droppable columns go; ERROR must stay last, because historyTable treats the last column
// as the one to cut or move.
const std::vector<Column>& tableColumns() {
  static const std::vector<Column> columns = {
      {"TIME",
       [](const HistoryRow& h) {
         // Keeps the date and time to the second: 2024-05-01T12:34:56.789Z becomes 2024-05-01
         // 12:34:56. A missing time gives an empty cell.
         std::string t = h.step.started_at.value_or("").substr(0, 19);
         if (t.size() > 10) t[10] = ' ';
         return log::controlsEscaped(t);
       },
       false},
      {"RUN", [](const HistoryRow& h) { return shown(h.step.run_id); }, true},
      {"STATION", [](const HistoryRow& h) { return shown(h.station); }, true},
      {"BOARD", [](const HistoryRow& h) { return shown(h.step.board); }, false},
      {"SERIAL", [](const HistoryRow& h) { return shown(h.step.serial); }, false},
      {"STEP",
       [](const HistoryRow& h) {
         // A row without a kind is a board result with no step behind it, so its index would mean
         // nothing.
         if (!h.step.kind) return std::string("-");
         return std::to_string(h.step.step_index) + " " + shown(h.step.kind);
       },
       false},
      {"RESULT", [](const HistoryRow& h) { return shown(h.step.result); }, false},
      {"APP", [](const HistoryRow& h) { return shown(h.step.app_after); }, true},
      {"ERROR", [](const HistoryRow& h) { return shown(h.step.error); }, false},
  };
  return columns;
}

// The store history reads: --store, QVO_STORE, else that of the default run directories.
std::string historyLocation(const Arguments& args) {
  if (args.store) return *args.store;
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv(store::kStoreVariable); env && *env) return env;
  return store::defaultStore().string();
}

// The message goes to stderr, and with --json also to stdout as a result event, so a program
// reading stdout sees the failure. Returns the status it was given, so callers can return its
// result directly.
int fail(const Arguments& args, int status, const std::string& message,
         const std::string& hint = "") {
  std::cerr << "qvo_zigbee history: error: " << message << "\n";
  if (!hint.empty()) std::cerr << "hint: " << hint << "\n";
  if (args.json)
    std::cout << jsonText(Json{
                     {"event", "result"}, {"status", status}, {"error", message}, {"hint", hint}})
              << std::endl;
  return status;
}

int runImport(const Arguments& args, const std::string& location) {
  const ImportOutcome outcome = importRun(*args.import_dir, location);
  const std::string dir = log::controlsEscaped(*args.import_dir);
  // A single result left unstored fails the whole import, and the first cause is reported.
  if (outcome.not_stored > 0)
    return fail(args, kFailed,
                strfmt("%zu results not stored: ", outcome.not_stored) +
                    log::controlsEscaped(outcome.cause));
  if (args.json)
    std::cout << jsonText(Json{{"event", "history_import"},
                               {"run_dir", *args.import_dir},
                               {"run_id", outcome.run_id},
                               {"results", outcome.results}})
              << std::endl;
  else
    std::cout << strfmt("Imported %s as run %s: %zu board results in the store\n", dir.c_str(),
                        log::controlsEscaped(outcome.run_id).c_str(), outcome.results);
  return kOk;
}

int show(const Arguments& args, const std::string& location, const store::Selection& selection) {
  auto rows = store::openStore(location)->select(selection);
  // Runs on the rows already selected, so --latest together with --failed gives each board's last
  // failure, not the boards whose last result is a failure.
  if (args.latest) rows = latestOfEachBoard(rows);
  if (args.json) {
    for (const auto& row : rows) std::cout << historyJsonLine(row) << "\n";
  } else if (args.csv) {
    // With no rows this still prints the header line, while JSON prints nothing and the table
    // gives a message.
    std::cout << historyCsv(rows);
  } else if (rows.empty()) {
    std::cout << "No results match.\n";
  } else {
    // Output that is not a terminal gets width 0, which leaves every column in and every error
    // whole.
    const bool terminal = prepareTerminalOutput();
    std::cout << historyTable(rows, terminal ? static_cast<size_t>(terminalColumns()) : 0);
  }
  std::cout.flush();
  return kOk;
}

}  // namespace

// Turns the options into a store filter. A selector such as board:0011223344556677-000042 filters
// by serial, other text by board, and an empty one by neither. On failure it returns nothing and
// sets error, which is otherwise left alone.
std::optional<store::Selection> selectionOf(const Arguments& args, std::string& error) {
  store::Selection s;
  if (args.select.starts_with("board:")) {
    s.serial = args.select.substr(6);
    if (s.serial->empty()) {
      error = "board: needs the board's serial (board:0011223344556677-000042)";
      return std::nullopt;
    }
  } else if (!args.select.empty()) {
    s.board = args.select;
  }
  s.run = args.run;
  s.station = args.station;
  s.kind = args.kind;
  s.failed = args.failed;
  // Drops one trailing Z from a time bound, so 2024-05-01T12:00:00Z becomes 2024-05-01T12:00:00;
  // other text passes unchanged.
  const auto bound = [](const std::optional<std::string>& t) -> Text {
    if (!t) return std::nullopt;
    std::string text = *t;
    if (text.ends_with('Z')) text.pop_back();
    return text;
  };
  s.since = bound(args.since);
  s.until = bound(args.until);
  return s;
}

// Reduces the rows to one per board, the later row winning, so the input must run from oldest to
// newest. The output keeps the order in which boards first appear.
std::vector<HistoryRow> latestOfEachBoard(const std::vector<HistoryRow>& rows) {
  std::map<std::string, size_t> index;  // board's key -> its place in `latest`
  std::vector<HistoryRow> latest;
  for (const HistoryRow& row : rows) {
    // A serial identifies a board across runs. Without one, the board's name counts only within
    // its run, so rows from different runs are not merged.
    const std::string key = row.step.serial ? "serial:" + *row.step.serial
                                            : "run:" + row.step.run_id + "/" + row.step.board;
    // The size before push_back is the index the new row is about to take. An emplace on a known
    // key changes nothing and returns the stored index.
    auto [at, fresh] = index.emplace(key, latest.size());
    if (fresh) {
      latest.push_back(row);
      continue;
    }
    HistoryRow& kept = latest[at->second];
    // The versions read last stay when the last step read none.
    const HistoryRow before = kept;
    // This overwrites the entry in place, which is why the copy above has to be taken first.
    kept = row;
    if (!kept.step.app_after) kept.step.app_after = before.step.app_after;
    if (!kept.step.se_after) kept.step.se_after = before.step.se_after;
    if (!kept.step.boot_after) kept.step.boot_after = before.step.boot_after;
    if (!kept.step.board_name) kept.step.board_name = before.step.board_name;
  }
  return latest;
}

// Lays the rows out in aligned columns; a width of 0 means no limit. All cells are made first,
// since the column widths depend on every row.
std::string historyTable(const std::vector<HistoryRow>& rows, size_t width) {
  const auto& columns = tableColumns();
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> widths(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) widths[c] = std::string_view(columns[c].title).size();
  for (const auto& row : rows) {
    cells.emplace_back();
    for (size_t c = 0; c < columns.size(); ++c) {
      cells.back().push_back(columns[c].value(row));
      widths[c] = std::max(widths[c], cells.back().back().size());
    }
  }
  std::vector<bool> kept(columns.size(), true);
  // Each kept column counts its width plus a two-space gap, less the gap after the last: widths
  // 19, 5 and 6 give 21 + 7 + 8 - 2 = 34.
  const auto total = [&] {
    size_t sum = 0;
    for (size_t c = 0; c < columns.size(); ++c)
      if (kept[c]) sum += widths[c] + 2;
    return sum - 2;
  };
  const size_t last = columns.size() - 1;  // the error, cut to fit
  bool error_below = false;                // too narrow: the error goes under its row
  if (width > 0) {
    // Drops columns from left to right, and only until the table fits. The error still counts at
    // its full width here, so a long error removes the droppable columns before it is cut itself.
    for (size_t c = 0; c < columns.size() && total() > width; ++c)
      if (columns[c].droppable) kept[c] = false;
    const size_t others = total() - widths[last];
    // At width 80, 70 taken by the others leaves the error exactly 10 and it stays in the row; at
    // 71 it moves below. Staying in the row also ensures that width - others cannot wrap below
    // zero.
    error_below = others + kMinErrorWidth > width;
    if (!error_below) widths[last] = std::min(widths[last], width - others);
  }
  // The dots count towards the room: 12 characters in a room of 10 become the first 7 and three
  // dots.
  const auto cut = [](const std::string& value, size_t room) {
    return value.size() <= room ? value : value.substr(0, room > 3 ? room - 3 : 0) + "...";
  };
  std::string out;
  const auto line = [&](const std::vector<std::string>& values, bool titles) {
    std::string text;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!kept[c] || (c == last && error_below)) continue;
      const std::string value = cut(values[c], widths[c]);
      if (!text.empty()) text += "  ";
      // The padding cannot go negative, because cut has already held the value to the column's
      // width. The last column gets none.
      text += value + (c == last ? "" : std::string(widths[c] - value.size(), ' '));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
    if (error_below && !titles && !values[last].empty())
      out += cut("  " + values[last], width) + "\n";
  };
  std::vector<std::string> titles;
  for (const auto& column : columns) titles.push_back(column.title);
  line(titles, true);
  for (const auto& row : cells) line(row, false);
  return out;
}

std::string historyJsonLine(const HistoryRow& row) {
  Json record = Json::object();
  for (const auto& [key, value] : fieldsOf(row)) record[key] = value ? Json(*value) : Json();
  // fieldsOf gives these two as text, so they are replaced by numbers, with seconds unrounded.
  // Assigning to an existing key keeps its place in the ordered object.
  record["step_index"] = row.step.step_index;
  record["seconds"] = row.step.seconds ? Json(*row.step.seconds) : Json();
  return jsonText(record);
}

std::string historyCsv(const std::vector<HistoryRow>& rows) {
  std::string out;
  // An empty row is enough for the header, as only the names are used.
  const auto fields = fieldsOf(HistoryRow{});
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + std::string(fields[i].first);
  out += "\r\n";
  for (const auto& row : rows) {
    const auto values = fieldsOf(row);
    for (size_t i = 0; i < values.size(); ++i)
      out += (i ? "," : "") + csvField(values[i].second.value_or(""));
    out += "\r\n";
  }
  return out;
}

// Replays the journal line by line through a Recorder and counts the results itself, so the caller
// can compare what was found with what was not stored. Throws StoreError when the journal cannot
// be read or holds no fleet start.
ImportOutcome importRun(const fs::path& run_dir, const std::string& location) {
  const fs::path path = run_dir / "journal.jsonl";
  const RegularFileRead read = readRegularFile(path.string(), kMaxJournalBytes);
  if (!read.data)
    throw store::StoreError("cannot read " + log::controlsEscaped(path.string()) + ": " +
                            read.cause);
  const std::string_view text(reinterpret_cast<const char*>(read.data->data()), read.data->size());
  ImportOutcome outcome;
  store::Recorder recorder([&] { return store::openStore(location); }, [](const std::string&) {});
  recorder.batch();
  std::optional<std::string> ended_at;
  std::optional<int64_t> exit_status;
  std::set<std::string> boards_with_steps;
  for (size_t start = 0; start < text.size();) {
    // A last line without a newline ends at the end of the text; start then passes the size and
    // the loop stops.
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    Json event = Json::parse(line, nullptr, false);
    if (!event.is_object()) continue;  // cut off by a crash, or not an event
    const std::string kind = event.value("event", std::string());
    if (kind == "fleet_start") {
      // A start event without a run id gets one computed from the line's own text.
      if (!event.contains("run_id")) event["run_id"] = store::runIdOfJournal(line);
      event["run_dir"] = run_dir.string();  // where the journal is now
    }
    if (kind == "fleet_summary") {
      // The summary supplies the run's end and status: any failed, interrupted or not_run board
      // makes it 1, and a missing count is taken as 0.
      ended_at = event.value("time", std::string());
      exit_status =
          event.value("failed", 0) + event.value("interrupted", 0) + event.value("not_run", 0) == 0
              ? 0
              : 1;
    }
    // Overrides a 0 set by an earlier summary, so the run counts as failed even when every board
    // passed.
    if (kind == "fleet_store") exit_status = 1;
    // A board's result is a record of its own only when it ran no step.
    const std::string board = event.value("board", std::string());
    // A board with three steps and a final result adds 3 to the count; one with only a final
    // result adds 1. This relies on a board's steps coming before its result in the journal.
    if (kind == "fleet_step") {
      boards_with_steps.insert(board);
      ++outcome.results;
    } else if (kind == "fleet_result" && !boards_with_steps.contains(board)) {
      ++outcome.results;
    }
    recorder.onEvent(event);
  }
  if (!recorder.started())
    throw store::StoreError(log::controlsEscaped(path.string()) +
                            " is not the journal of a fleet run (no fleet_start event)");
  // A journal without a summary, as from a run that was cut short, is imported but not marked
  // finished.
  if (ended_at) recorder.finishRun(*ended_at, exit_status);
  recorder.endBatch();
  // The outcome is read only after the batch has ended, so that failures while closing it can be
  // included.
  outcome.run_id = recorder.runId();
  outcome.not_stored = recorder.notStored();
  outcome.cause = recorder.firstCause();
  return outcome;
}

// Checks run from the cheapest to the costliest, and the store is opened only after all have
// passed. The filter options are checked for an import too, though it does not use them.
int historyMain(const Arguments& args, const std::string&) {
  if (args.json && args.csv) return fail(args, kUsage, "give either --json or --csv");
  std::string error;
  const auto selection = selectionOf(args, error);
  if (!selection) return fail(args, kUsage, error);
  const std::string location = historyLocation(args);
  if (auto problem = store::passwordProblem(location)) return fail(args, kUsage, *problem);
  if (auto problem = store::engineProblem(location)) return fail(args, kFailed, *problem);
  std::error_code ec;
  // A query needs an existing store file, but an import may name one that is not there yet. A
  // PostgreSQL URL is no path, so it skips the check. With ec, a path that cannot be examined
  // counts as missing instead of throwing.
  if (!store::isPostgresUrl(location) && !args.import_dir && !fs::exists(location, ec))
    return fail(args, kFailed, "no results store at " + store::shownLocation(location),
                "a fleet run creates it; --store or QVO_STORE names another");
  try {
    if (args.import_dir) return runImport(args, location);
    return show(args, location, *selection);
  } catch (const store::StoreError& e) {
    return fail(args, kFailed, e.what());
  }
}

}  // namespace qvo::fleet
