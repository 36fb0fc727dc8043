/*
 * Writes a run's events as lines to an open file, serves pieces of that file while the run goes
 * on, and turns a stored journal back into a PastRun. Appending, syncing and reading pieces share
 * one file position under one mutex, so each must leave it at the end. The first failed write or
 * flush is reported once and remembered. Reading back takes lines in order, so a board's later
 * status replaces an earlier one.
 */
#include "fleet/journal.hpp"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "platform/durable_write.hpp"
#include "platform/regular_file.hpp"

namespace qvo::fleet {

namespace {

using Json = nlohmann::json;

// The journal's events nest three levels at most; nlohmann-json copies values recursively, so
// a hand-made line nested deeper is not built at all.
constexpr int kMaxNesting = 16;

std::optional<Json> parseEvent(std::string_view line) {
  bool too_deep = false;
  const Json::parser_callback_t limit_depth = [&](int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The outermost object opens at depth 0, so 16 levels pass and the 17th sets the flag. The
    // flag is needed because a callback that refuses a value only drops it from the result.
    if (opens && depth >= kMaxNesting) too_deep = true;
    return !too_deep;
  };
  // The last argument turns exceptions off: a broken line gives a discarded value, which is no
  // object and so ends in nullopt.
  Json value = Json::parse(line, limit_depth, false);
  if (too_deep || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> textField(const Json& event, const char* key) {
  const auto found = event.find(key);
  if (found == event.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string jsonText(const nlohmann::ordered_json& event) {
  // An indent of -1 keeps the event on one line, which a journal read line by line depends on.
  return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Journal::Journal(std::FILE* file, std::string name, WriteFailed failed)
    : file_(file), name_(std::move(name)), failed_(std::move(failed)) {}

Journal::~Journal() {
  sync();
  std::fclose(file_);
}

// Call with mutex_ held. The callback runs under that lock, so it must not call back into this
// Journal.
void Journal::check(bool ok) {
  if (ok || failed_once_) return;
  failed_once_ = true;
  // The callers clear errno first, so an older error is not reported; EIO stands in when the
  // system gave no reason.
  const int error = errno ? errno : EIO;
  if (failed_) failed_(name_, std::strerror(error));
}

void Journal::append(const std::string& line) {
  std::lock_guard lock(mutex_);
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                       std::fputc('\n', file_) != EOF;
  // Flushed per line, so a finished line reaches the system even if the program then dies.
  check(written && std::fflush(file_) == 0);
}

void Journal::sync() {
  std::lock_guard lock(mutex_);
  errno = 0;
  check(std::fflush(file_) == 0 && syncToDisk(file_));
}

bool Journal::failed() const {
  std::lock_guard lock(mutex_);
  return failed_once_;
}

std::optional<std::string> Journal::piece(uint64_t offset, size_t max) {
  std::lock_guard lock(mutex_);
  // Buffered lines must reach the file before the stream turns from writing to reading.
  if (std::fflush(file_) != 0) return std::nullopt;
  const long end = std::ftell(file_);
  if (end < 0) return std::nullopt;
  // Nothing new yet is an empty text; nullopt is kept for failures.
  if (offset >= static_cast<uint64_t>(end)) return std::string();
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return std::nullopt;
  // With 1000 bytes written, offset 900 and max 256, this asks for 100.
  std::string text(std::min<uint64_t>(max, static_cast<uint64_t>(end) - offset), '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), file_);
  // Back to the end for the next append, whatever the read did.
  if (std::fseek(file_, 0, SEEK_END) != 0) return std::nullopt;
  text.resize(got);
  return text;
}

std::string eventTime(std::chrono::system_clock::time_point when) {
  namespace chrono = std::chrono;
  const auto ms = chrono::floor<chrono::milliseconds>(when);
  const auto day = chrono::floor<chrono::days>(ms);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{ms - day};
  return strfmt("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
}

std::optional<PastRun> readPastRun(const std::filesystem::path& run_dir, std::string& error) {
  const auto path = run_dir / "journal.jsonl";
  const std::string shown = log::controlsEscaped(path.string());
  const RegularFileRead read = readRegularFile(path.string(), kMaxJournalBytes);
  if (!read.data) {
    error = "cannot read " + shown + ": " + read.cause;
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char*>(read.data->data()), read.data->size());
  PastRun run;
  bool started = false;
  for (size_t start = 0; start < text.size();) {
    // A last line without a newline ends at the end of the text, and `start` then passes it and
    // ends the loop.
    const size_t end = std::min(text.find('\n', start), text.size());
    const auto event = parseEvent(text.substr(start, end - start));
    start = end + 1;
    if (!event) continue;
    const auto kind = textField(*event, "event");
    if (kind == "fleet_start") {
      const auto job = textField(*event, "job");
      // A start event without a job does not count, so the file may still be refused below.
      if (!job) continue;
      run.job = *job;
      run.job_dir = textField(*event, "job_dir").value_or("");
      started = true;
    } else if (kind == "fleet_result") {
      if (const auto board = textField(*event, "board")) {
        run.board_status[*board] = textField(*event, "status").value_or("");
        if (const auto serial = textField(*event, "serial")) run.board_serial[*board] = *serial;
        if (const auto passed_in = textField(*event, "passed_in"))
          run.board_passed_in[*board] = *passed_in;
      }
    }
  }
  if (!started) {
    error = shown + " is not the journal of a fleet run (no fleet_start event)";
    return std::nullopt;
  }
  return run;
}

}  // namespace qvo::fleet
