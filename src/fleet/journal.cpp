#include "fleet/journal.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/regular_file.hpp"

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
    }
  }
  if (!started) {
    error = path.string() + " is not the journal of a fleet run (no fleet_start event)";
    return std::nullopt;
  }
  return run;
}

}  // namespace qvo::fleet
