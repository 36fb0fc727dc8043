#pragma once
// The results store: every fleet run and board step the bench recorded, in one database that an
// ordinary SQL client can read. An SQLite file on a station, or a PostgreSQL server that a
// factory's stations share; the same tables on both.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvo::store {

// Any failure of the store, worded for the user, with no password in it.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Text = std::optional<std::string>;  // NULL when unknown

struct RunRecord {
  std::string run_id{};
  Text job_name{};
  Text job_sha256{};
  Text station{};
  Text os_user{};
  Text tool_version{};
  Text run_dir{};
  Text started_at{};  // ISO 8601 UTC, "2026-12-18T01:11:03.123Z"
  Text ended_at{};
  std::optional<int64_t> exit_status{};
};

// One step of one board in one run; a board that ended without any step (not run, carried over
// from an earlier run, its line not found) has a single record with index 0 and no kind.
struct StepRecord {
  std::string run_id;
  std::string board;  // its name in the job
  int64_t step_index = 0;
  Text line, serial, board_name;
  Text app_before, se_before, boot_before, app_after, se_after, boot_after;
  Text kind, options, image_name, image_sha256;
  std::string result;  // passed, failed, interrupted, not_run, already_done, carried_over
  Text error, hint, started_at, ended_at;
  std::optional<double> seconds;
  Text rf;  // the radio figures of an rf step, as JSON
};

// A step with its run's station, as history shows it.
struct HistoryRow {
  StepRecord step;
  Text station;
};

struct Selection {
  Text serial{};  // board:SERIAL
  Text board{};   // a board's name in the job, or the name it reports
  Text run{};
  Text station{};
  Text kind{};
  bool failed = false;  // failed or interrupted only
  Text since{};         // UTC, "2026-12-18" or "2026-12-18T10:00[:00[.000]][Z]"
  Text until{};
};

class Store {
 public:
  virtual ~Store() = default;
  // Each writes one record in a transaction of its own; writing the same record again (an
  // import of a run already recorded) changes nothing. Throws StoreError.
  virtual void beginRun(const RunRecord& run) = 0;
  virtual void endRun(const std::string& run_id, const std::string& ended_at,
                      int64_t exit_status) = 0;
  virtual void addStep(const StepRecord& step) = 0;
  // A board's serial and name found after some of its steps were written.
  virtual void completeBoard(const std::string& run_id, const std::string& board,
                             const Text& serial, const Text& board_name) = 0;
  // Writes between the two go in one transaction (an import): all or none of them.
  virtual void beginBatch() = 0;
  virtual void commitBatch() = 0;
  // In the order they started.
  virtual std::vector<HistoryRow> select(const Selection& selection) = 0;
  virtual bool hasRun(const std::string& run_id) = 0;
  virtual int schemaVersion() = 0;
};

// The schema this tool writes; an older store is brought to it, a newer one refused.
constexpr int kSchemaVersion = 2;

// Opens (and on first use creates) the store at `location`: a file name, or a URL
// "postgresql://..." / "postgres://...". Throws StoreError.
std::unique_ptr<Store> openStore(const std::string& location);

// For tests: the store at `location` created only up to `version`.
std::unique_ptr<Store> openStoreAtVersion(const std::string& location, int version);

}  // namespace qvo::store
