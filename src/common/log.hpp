#pragma once
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The run's log: level names and numbers, a Python-logging-style pattern
// ("%(levelname)-8s [%(asctime)s]  %(message)s") and one destination.
namespace qvo::log {

enum Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

inline constexpr const char* kDefaultFormat = "%(levelname)-8s [%(asctime)s]  %(message)s";

// Level number of a name accepted by --debug (case-sensitive), or nullopt.
std::optional<int> levelFromName(std::string_view name);

// Sets level, destination (file appended, or standard error when absent) and pattern.
// Returns false and leaves the configuration unchanged when the pattern is malformed
// or the file cannot be opened.
bool configure(int level, const std::optional<std::string>& filename, const std::string& pattern);

// Routes records to `out` instead (tests); nullptr restores standard error.
void setStream(std::ostream* out);
// Runs `read` while no record is being written: a test reads the stream of setStream while a
// line's thread may still log.
void whileNoRecordIsWritten(const std::function<void()>& read);
// Back to level ERROR, standard error, default pattern.
void reset();

bool isEnabledFor(int level);
void record(int level, std::string_view message);
// A record whose head is escaped like any other and whose hex dump keeps its own rows, one per
// line, as the port's traffic records show them.
void recordWithDump(int level, std::string_view head, std::string_view dump);

// While one lives, the records of the thread that made it carry `prefix` before their message
// and at most level `ceiling`: a probe of many ports (list --identify) keeps the failures that
// are its expected answers ("Reset protocol fail" from a port with no board) out of a log at
// the default level, and names the port of each record when they are shown. Not nested.
class ThreadRecordScope {
 public:
  ThreadRecordScope(std::string prefix, int ceiling);
  ~ThreadRecordScope();
  ThreadRecordScope(const ThreadRecordScope&) = delete;
  ThreadRecordScope& operator=(const ThreadRecordScope&) = delete;
};

// A fleet step's log is a record, not a dump: with holding on and the level above DEBUG, the
// traffic records (recordWithDump) made while a TrafficHoldScope lives are kept in memory, the
// latest kHeldTrafficBytes of them, instead of written. A record at ERROR or above, or
// `writeHeld()`, writes them first, so a failure shows the exchanges before it; at its end the
// scope counts those it did not write. At DEBUG every record is written as it comes.
inline constexpr size_t kHeldTrafficBytes = 16 * 1024;
void holdTraffic(bool on);

class TrafficHoldScope {
 public:
  TrafficHoldScope();
  ~TrafficHoldScope();
  TrafficHoldScope(const TrafficHoldScope&) = delete;
  TrafficHoldScope& operator=(const TrafficHoldScope&) = delete;
  // The work failed: the records held so far are written now.
  void writeHeld();
};

inline void debug(std::string_view m) {
  record(DEBUG, m);
}
inline void info(std::string_view m) {
  record(INFO, m);
}
inline void warning(std::string_view m) {
  record(WARNING, m);
}
inline void error(std::string_view m) {
  record(ERROR, m);
}
inline void critical(std::string_view m) {
  record(CRITICAL, m);
}

// Renders one record with `pattern`; nullopt for a malformed pattern. Exposed for tests.
struct RecordView {
  int level;
  std::string_view message;
  double created;  // Unix time in seconds
};
std::optional<std::string> formatRecord(const std::string& pattern, const RecordView& rec);
bool validPattern(const std::string& pattern);

}  // namespace qvo::log
