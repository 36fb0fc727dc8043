#pragma once
// The run's journal: one JSON object per line (journal.jsonl), each appended as it happens and
// flushed, and synced to disk when a board ends, so that a run cut short (Ctrl+C, a crash, a
// power cut) still tells which boards passed. A retry reads it back.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qvo::fleet {

// An event as one line of JSON. Text that is not UTF-8 (a name from a board or a listing) is
// carried with U+FFFD in place of the bad bytes rather than ending the run.
std::string jsonText(const nlohmann::ordered_json& event);

// Told once, at the first failed write or flush of a file, with the file's name and the
// system's reason ("No space left on device").
using WriteFailed = std::function<void(const std::string& name, const std::string& cause)>;

class Journal {
 public:
  // Takes `file`, open for reading and writing and empty (RunDirectory::create). `name` names it
  // in the failure report.
  Journal(std::FILE* file, std::string name, WriteFailed failed);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // One JSON object without its newline. A failed write is reported and the run goes on: the
  // boards' work matters more than its record.
  void append(const std::string& line);
  void sync();  // to the disk, not only to the system
  bool failed() const;

  // What has been written so far, read back from the file the run writes (the station page
  // serves it), in pieces: at most `max` bytes from `offset` (none at the end).
  std::optional<std::string> piece(uint64_t offset, size_t max);

 private:
  void check(bool ok);

  mutable std::mutex mutex_;
  std::FILE* file_;
  std::string name_;
  WriteFailed failed_;
  bool failed_once_ = false;
};

// What a journal says of an earlier run.
struct PastRun {
  std::filesystem::path job;      // the job file as the run read it
  std::filesystem::path job_dir;  // the folder its image names were resolved against
  std::map<std::string, std::string> board_status;     // board -> its last fleet_result status
  std::map<std::string, std::string> board_serial;     // board -> the serial its result named
  std::map<std::string, std::string> board_passed_in;  // board -> the run it passed in, when
                                                       // that run carried it over from another
};

// The largest journal a retry reads.
constexpr size_t kMaxJournalBytes = size_t{256} << 20;

// Reads `run_dir`/journal.jsonl; nullopt and `error` set when it is not a fleet run's journal
// (or not a regular file within kMaxJournalBytes). A line that is not an event (cut off by a
// crash, edited by hand) is skipped; an event with fields of the wrong type tells nothing.
std::optional<PastRun> readPastRun(const std::filesystem::path& run_dir, std::string& error);

// The time every event of a run carries: ISO 8601 in UTC to the millisecond,
// "2026-12-18T01:11:03.123Z".
std::string eventTime(std::chrono::system_clock::time_point when);

}  // namespace qvo::fleet
