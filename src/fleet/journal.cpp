#include "fleet/journal.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/regular_file.hpp"
#include "common/strfmt.hpp"

namespace qvo::fleet {

Journal::Journal(const std::filesystem::path& file)
    : file_(createFileForWriting(file.string(), false)) {
  if (!file_)
    throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
}

Journal::~Journal() {
  sync();
  std::fclose(file_);
}

void Journal::append(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void Journal::sync() {
  std::fflush(file_);
  syncToDisk(file_);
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
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  PastRun run;
  bool started = false;
  for (std::string line; std::getline(in, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) continue;
    const std::string kind = event["event"];
    if (kind == "fleet_start" && event.value("job", nlohmann::json()).is_string()) {
      run.job = event["job"].get<std::string>();
      run.job_dir = event.value("job_dir", std::string());
      started = true;
    } else if (kind == "fleet_result" && event.value("board", nlohmann::json()).is_string()) {
      run.board_status[event["board"]] = event.value("status", std::string());
      if (event.value("serial", nlohmann::json()).is_string())
        run.board_serial[event["board"]] = event["serial"];
      if (event.value("passed_in", nlohmann::json()).is_string())
        run.board_passed_in[event["board"]] = event["passed_in"];
    }
  }
  if (!started) {
    error = path.string() + " is not the journal of a fleet run (no fleet_start event)";
    return std::nullopt;
  }
  return run;
}

}  // namespace qvo::fleet
