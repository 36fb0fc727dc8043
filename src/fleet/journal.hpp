#pragma once
// The run's journal: one JSON object per line (journal.jsonl), each appended as it happens and
// flushed, and synced to disk when a board ends, so that a run cut short (Ctrl+C, a crash, a
// power cut) still tells which boards passed. A retry reads it back.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qvo::fleet {

class Journal {
 public:
  // Creates the file (it must not exist yet). Throws std::runtime_error with the reason.
  explicit Journal(const std::filesystem::path& file);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void append(const std::string& line);  // one JSON object without its newline
  void sync();                           // to the disk, not only to the system

 private:
  std::FILE* file_;
};

// What a journal says of an earlier run.
struct PastRun {
  std::filesystem::path job;      // the job file as the run read it
  std::filesystem::path job_dir;  // the folder its image names were resolved against
  std::map<std::string, std::string> board_status;  // board -> its last fleet_result status
  std::map<std::string, std::string> board_serial;  // board -> the serial its result named
  std::map<std::string, std::string> board_passed_in;  // board -> the run it passed in, when
                                                       // that run carried it over from another
};

// Reads `run_dir`/journal.jsonl; nullopt and `error` set when it is not a fleet run's journal.
// A line cut off by a crash at its end is skipped.
std::optional<PastRun> readPastRun(const std::filesystem::path& run_dir, std::string& error);

// The time every event of a run carries: ISO 8601 in UTC to the millisecond,
// "2026-12-18T01:11:03.123Z".
std::string eventTime(std::chrono::system_clock::time_point when);

// Writes `file`'s bytes down to the disk; false when the system refused. One file per system.
bool syncToDisk(std::FILE* file);

}  // namespace qvo::fleet
