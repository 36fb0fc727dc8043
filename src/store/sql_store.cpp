// The store's tables and statements, the same on both engines: plain types (times as ISO 8601
// text in UTC, which sorts as it reads), every value a parameter.
#include <cstdlib>
#include <functional>

#include "store/location.hpp"
#include "store/sql_connection.hpp"
#include "store/store.hpp"

namespace qvo::store {

namespace {

// addStep lists its values and rowOf reads its fields in exactly this order, so a column added or
// moved here has to change in both. columnNames cuts at each comma and skips one space, so the
// separator has to stay ", ".
const char* const kStepColumns =
    "run_id, board, step_index, line, serial, board_name, app_before, se_before, boot_before, "
    "app_after, se_after, boot_after, kind, options, image_name, image_sha256, result, error, "
    "hint, started_at, ended_at, seconds, rf";
// addStep makes this many parameter marks, so it has to equal the number of names in kStepColumns.
constexpr size_t kStepColumnCount = 23;

// Each migration takes the store from the version before it to its own.
using Migration = std::function<void(SqlConnection&)>;

void createTables(SqlConnection& c) {
  c.exec(
      "CREATE TABLE runs (run_id TEXT PRIMARY KEY, job_name TEXT, job_sha256 TEXT, station TEXT, "
      "os_user TEXT, tool_version TEXT, run_dir TEXT, started_at TEXT, ended_at TEXT, "
      "exit_status INTEGER)");
  // One row per run, board and step index: addStep's ON CONFLICT relies on this key to skip a step
  // already stored. The connection supplies the type of seconds, the one column whose type depends
  // on the engine.
  c.exec(std::string(
             "CREATE TABLE board_steps (run_id TEXT NOT NULL REFERENCES runs (run_id), "
             "board TEXT NOT NULL, step_index INTEGER NOT NULL, line TEXT, serial TEXT, "
             "board_name TEXT, app_before TEXT, se_before TEXT, boot_before TEXT, app_after TEXT, "
             "se_after TEXT, boot_after TEXT, kind TEXT, options TEXT, image_name TEXT, "
             "image_sha256 TEXT, result TEXT NOT NULL, error TEXT, hint TEXT, started_at TEXT, "
             "ended_at TEXT, seconds ") +
         c.doubleType() + ", rf TEXT, PRIMARY KEY (run_id, board, step_index))");
}

// history's questions: one board by serial, and a span of time.
void addIndexes(SqlConnection& c) {
  c.exec("CREATE INDEX board_steps_serial ON board_steps (serial, started_at)");
  c.exec("CREATE INDEX board_steps_started ON board_steps (started_at)");
}

// Entry v takes a store from version v to v + 1, so a new migration goes at the end and the number
// of entries has to equal kSchemaVersion.
const std::vector<Migration>& migrations() {
  static const std::vector<Migration> all = {createTables, addIndexes};
  static_assert(kSchemaVersion == 2, "a new schema version needs its migration");
  return all;
}

// An unknown text becomes NULL, while an empty string stays an empty string.
SqlValue value(const Text& text) {
  if (text) return *text;
  return std::monostate{};
}

Text field(const SqlRow& row, size_t i) {
  return i < row.size() ? row[i] : std::nullopt;
}

class SqlStore : public Store {
 public:
  SqlStore(std::unique_ptr<SqlConnection> connection, const std::string& shown, int target)
      : c_(std::move(connection)), shown_(shown) {
    if (!currentOnReading(target)) migrate(target);
  }

  void beginRun(const RunRecord& r) override {
    // A run id already present keeps its whole row, even where r differs, so importing a run again
    // leaves the recorded one as it was.
    c_->exec(
        "INSERT INTO runs (run_id, job_name, job_sha256, station, os_user, tool_version, run_dir, "
        "started_at, ended_at, exit_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (run_id) DO NOTHING",
        {r.run_id, value(r.job_name), value(r.job_sha256), value(r.station), value(r.os_user),
         value(r.tool_version), value(r.run_dir), value(r.started_at), value(r.ended_at),
         r.exit_status ? SqlValue(*r.exit_status) : SqlValue()});
  }

  // Changes no row, and raises no error, when beginRun has not stored the run.
  void endRun(const std::string& run_id, const std::string& ended_at,
              int64_t exit_status) override {
    c_->exec("UPDATE runs SET ended_at = ?, exit_status = ? WHERE run_id = ?",
             {ended_at, exit_status, run_id});
  }

  void addStep(const StepRecord& s) override {
    std::string marks = "?";
    // Starts at 1 because the first mark is already there: 23 columns give one "?" and 22 times ",
    // ?".
    for (size_t i = 1; i < kStepColumnCount; ++i) marks += ", ?";
    c_->exec(std::string("INSERT INTO board_steps (") + kStepColumns + ") VALUES (" + marks +
                 ") ON CONFLICT (run_id, board, step_index) DO NOTHING",
             {s.run_id,
              s.board,
              s.step_index,
              value(s.line),
              value(s.serial),
              value(s.board_name),
              value(s.app_before),
              value(s.se_before),
              value(s.boot_before),
              value(s.app_after),
              value(s.se_after),
              value(s.boot_after),
              value(s.kind),
              value(s.options),
              value(s.image_name),
              value(s.image_sha256),
              s.result,
              value(s.error),
              value(s.hint),
              value(s.started_at),
              value(s.ended_at),
              s.seconds ? SqlValue(*s.seconds) : SqlValue(),
              value(s.rf)});
  }

  void completeBoard(const std::string& run_id, const std::string& board, const Text& serial,
                     const Text& board_name) override {
    if (!serial && !board_name) return;
    // Reaches each stored step of the board in this run. COALESCE keeps a value already there and
    // fills in NULLs, so a step that had its own serial is not overwritten.
    c_->exec(
        "UPDATE board_steps SET serial = COALESCE(serial, ?), "
        "board_name = COALESCE(board_name, ?) WHERE run_id = ? AND board = ?",
        {value(serial), value(board_name), run_id, board});
  }

  // Statements open no transaction of their own, so those between the two calls join this one.
  void beginBatch() override { c_->begin(); }
  void commitBatch() override { c_->commit(); }

  // Builds one statement from the filters given, joined by AND. A condition and its parameters are
  // appended together, which keeps params in the order of the '?' marks.
  std::vector<HistoryRow> select(const Selection& sel) override {
    std::string sql = "SELECT ";
    for (std::string_view column : columnNames()) sql += "s." + std::string(column) + ", ";
    // The station follows the step columns, where rowOf expects it. "1 = 1" lets each filter begin
    // with AND, whichever comes first.
    sql += "r.station FROM board_steps s JOIN runs r ON r.run_id = s.run_id WHERE 1 = 1";
    std::vector<SqlValue> params;
    // A filter not given adds neither text nor parameter. `uses` is the number of '?' in the
    // condition: the board filter compares one name with two columns, so its value is pushed
    // twice.
    const auto where = [&](const Text& given, const char* condition, int uses = 1) {
      if (!given) return;
      sql += std::string(" AND ") + condition;
      for (int i = 0; i < uses; ++i) params.push_back(*given);
    };
    where(sel.serial, "s.serial = ?");
    where(sel.board, "(s.board = ? OR s.board_name = ?)", 2);
    where(sel.run, "s.run_id = ?");
    where(sel.station, "r.station = ?");
    where(sel.kind, "s.kind = ?");
    // These words are constants of the program, not outside input, so they can stand in the SQL
    // text.
    if (sel.failed) sql += " AND s.result IN ('failed', 'interrupted')";
    where(sel.since, "s.started_at >= ?");
    // "2026-12-18" takes in the whole day: '~' sorts after every character of a time.
    if (sel.until) where(*sel.until + "~", "s.started_at < ?");
    // Steps that started at the same moment still come out in a fixed order.
    sql += " ORDER BY s.started_at, s.run_id, s.board, s.step_index";
    std::vector<HistoryRow> rows;
    for (const SqlRow& row : c_->query(sql, params)) rows.push_back(rowOf(row));
    return rows;
  }

  bool hasRun(const std::string& run_id) override {
    return !c_->query("SELECT 1 FROM runs WHERE run_id = ?", {run_id}).empty();
  }

  int schemaVersion() override { return readVersion().value_or(0); }

 private:
  static std::vector<std::string_view> columnNames() {
    std::vector<std::string_view> names;
    std::string_view all = kStepColumns;
    // The last name has no comma after it: substr then takes all that is left, and the empty view
    // ends the loop.
    while (!all.empty()) {
      const size_t comma = all.find(',');
      names.push_back(all.substr(0, comma));
      all = comma == std::string_view::npos ? "" : all.substr(comma + 2);
    }
    return names;
  }

  static HistoryRow rowOf(const SqlRow& row) {
    HistoryRow h;
    StepRecord& s = h.step;
    s.run_id = field(row, 0).value_or("");
    s.board = field(row, 1).value_or("");
    s.step_index = std::strtoll(field(row, 2).value_or("0").c_str(), nullptr, 10);
    Text* texts[] = {&s.line,        &s.serial,     &s.board_name,  &s.app_before, &s.se_before,
                     &s.boot_before, &s.app_after,  &s.se_after,    &s.boot_after, &s.kind,
                     &s.options,     &s.image_name, &s.image_sha256};
    // The 13 texts fill columns 3 to 15; then result is 16, seconds 21, rf 22 and the station 23.
    size_t i = 3;
    for (Text* t : texts) *t = field(row, i++);
    s.result = field(row, i++).value_or("");
    s.error = field(row, i++);
    s.hint = field(row, i++);
    s.started_at = field(row, i++);
    s.ended_at = field(row, i++);
    // i++ runs even when the column is NULL, so rf is still read from its own column.
    if (const Text seconds = field(row, i++)) s.seconds = std::strtod(seconds->c_str(), nullptr);
    s.rf = field(row, i++);
    h.station = field(row, i);
    return h;
  }

  // nullopt means the table is there but holds no version; a missing table makes the query throw
  // instead.
  std::optional<int> readVersion() {
    const auto rows = c_->query("SELECT version FROM qvo_schema");
    if (rows.empty() || !rows[0][0]) return std::nullopt;
    return std::atoi(rows[0][0]->c_str());
  }

  void refuseNewer(int found, int target) {
    if (found > target)
      throw StoreError("the store " + shown_ + " has schema version " + std::to_string(found) +
                       "; this qvo_zigbee knows versions up to " + std::to_string(target) +
                       ": use a newer qvo_zigbee, or another store");
  }

  // Most opens find the store as it should be, without taking the writers' lock.
  bool currentOnReading(int target) {
    std::optional<int> found;
    try {
      found = readVersion();
    } catch (const StoreError&) {
      return false;  // a new store: no table yet
    }
    // Outside the try on purpose: the StoreError for a newer store has to reach the caller, not be
    // taken for a missing table.
    if (found) refuseNewer(*found, target);
    // False as well when no version was found, since an empty optional equals no number.
    return found == target;
  }

  // One tool at a time: a second one that creates the same new store at the same moment waits
  // for the first and then finds its work done.
  void migrate(int target) {
    // Stands before the try: if no transaction could be opened, there is none to roll back.
    c_->beginExclusive();
    try {
      c_->exec("CREATE TABLE IF NOT EXISTS qvo_schema (version INTEGER NOT NULL)");
      // Read again under the lock, because another tool may have created or migrated the store
      // since currentOnReading looked.
      const std::optional<int> found = readVersion();
      const int from = found.value_or(0);
      refuseNewer(from, target);
      // A new store starts from 0 and runs both migrations for target 2; one at version 1 runs
      // addIndexes alone; one already at the target runs none.
      for (int v = from; v < target; ++v) migrations()[static_cast<size_t>(v)](*c_);
      if (!found)
        c_->exec("INSERT INTO qvo_schema (version) VALUES (?)", {int64_t{target}});
      else if (from != target)
        c_->exec("UPDATE qvo_schema SET version = ?", {int64_t{target}});
      // Tables and version number commit together, so a migration that fails halfway leaves the
      // store at its former version.
      c_->commit();
    } catch (...) {
      c_->rollback();
      throw;
    }
  }

  std::unique_ptr<SqlConnection> c_;
  std::string shown_;
};

}  // namespace

// The connection alone creates no tables; the SqlStore constructor does. It gets shownLocation's
// text, not the location itself, for its error messages.
std::unique_ptr<Store> openStoreAtVersion(const std::string& location, int version) {
  return std::make_unique<SqlStore>(openConnection(location), shownLocation(location), version);
}

std::unique_ptr<Store> openStore(const std::string& location) {
  return openStoreAtVersion(location, kSchemaVersion);
}

}  // namespace qvo::store
