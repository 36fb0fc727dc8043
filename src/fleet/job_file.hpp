#pragma once
// A fleet job: the boards and the steps to run on each, read from a TOML file. Every step's
// options are checked against the command line's own option tables, so a job that reads
// without error runs each step with options the command accepts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qvo::fleet {

// Where in the job file something was written (1-based; 0 when unknown).
struct SourcePlace {
  uint32_t line = 0;
  uint32_t column = 0;
};

// A step: one run of a board command, as the words after the command name on its command
// line (without -d, -b and -pv, which the board gives).
struct JobStep {
  std::string command{};
  std::vector<std::string> words{};
  std::optional<uint32_t> expect_version{};  // the version the board must report after it
  std::optional<double> timeout_s{};         // unset: the command's default
  std::optional<std::string> image{};        // update, se, bootloader: the absolute file name
  bool force = false;
  SourcePlace place{};
};

// A board entry: a name and either one line (`device`) or every line that `match` selects.
struct JobBoard {
  std::string name{};
  std::optional<std::string> device{};
  std::optional<std::string> match{};
  int64_t baudrate = 115200;
  int64_t protocol_version = 13;
  SourcePlace place{};
};

struct Job {
  std::filesystem::path file{};  // as given
  std::filesystem::path dir{};   // relative image names are resolved against it
  std::string text{};            // the file's bytes, copied into the run directory
  std::vector<JobBoard> boards{};
  std::vector<JobStep> steps{};
  std::optional<std::string> store_url{};  // [store] url
};

// "FILE:LINE:COLUMN: message" (or "FILE: message" without a place).
struct JobError {
  std::string file{};
  SourcePlace place{};
  std::string message{};
  std::string text() const;
};

// Commands a step may run.
const std::vector<std::string>& stepCommands();

// The largest job file read: a job names boards and steps, a few kilobytes.
constexpr size_t kMaxJobFileBytes = size_t{4} << 20;

// Reads and checks the job, only from a regular file within kMaxJobFileBytes. `dir` overrides the
// folder that relative image names are resolved against (a retry reads the copy in a run directory
// but resolves as the original did).
std::variant<Job, JobError> readJobFile(const std::filesystem::path& file,
                                        std::optional<std::filesystem::path> dir = std::nullopt);
std::variant<Job, JobError> parseJob(std::string text, const std::filesystem::path& file,
                                     const std::filesystem::path& dir);

// "07.03.01.01" (as info prints a version) or "07030101": the four bytes, most significant first.
std::optional<uint32_t> parseVersionText(const std::string& text);

}  // namespace qvo::fleet
