#pragma once
#include <sys/types.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/qvo_aux.hpp"
#include "common/strfmt.hpp"

// Shared end-to-end fixture: pomelo_sim on a pseudo-terminal and the real qvo_zigbee against it.
namespace qvo::e2e {

// The exit status of a tool's -1 as a shell sees it.
inline constexpr int kToolFailed = 255;

// One finished run of a program.
struct ToolRun {
  int exit_status = -1;  // as a shell sees it (a tool's -1 is 255); -1 when a signal ended it
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  bool timed_out = false;
  bool sigint_sent = false;  // the signal of RunOptions went
  bool output_closed = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::chrono::milliseconds timeout{60000};  // the program is killed after this
  // SIGINT (or `signal`) goes to the program once its standard output contains this text.
  std::optional<std::string> sigint_after;
  int signal = SIGINT;
  int sigint_after_count = 1;  // the text must have come this many times
  // Standard output is closed at the reading end once it contains this text, as `| head` does.
  std::optional<std::string> close_output_after;
  std::string working_dir;  // empty: the test's own
  // Runs the program as this user and group, without supplementary groups (needs root).
  struct Identity {
    uid_t uid;
    gid_t gid;
  };
  std::optional<Identity> as_user;
};

// Runs `program` with `args` (no shell), standard input empty, both outputs captured.
ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options = {});
// Runs the qvo_zigbee under test.
ToolRun runQvoZigbee(const std::vector<std::string>& args, const RunOptions& options = {});

// A running pomelo_sim with a private directory for its state file and any test files.
class SimProcess {
 public:
  // Starts the simulator in its private directory (so relative file options land there) with
  // `args` plus "--state <dir>/state.json". started() is false
  // (and a test failure recorded) when it does not print its terminal path within 5 s.
  explicit SimProcess(const std::vector<std::string>& args = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return !pty_path_.empty(); }
  const std::string& ptyPath() const { return pty_path_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes a file into the private directory and returns its path.
  std::string writeFile(const std::string& name, ByteSpan content) const;

  // The state file as it is now (flash writes reach it within 50 ms); null when unreadable.
  nlohmann::json state() const;
  // SIGTERM, bounded wait (SIGKILL after 5 s), then the final state.
  nlohmann::json stop();
  bool running() const { return pid_ > 0; }
  int exitStatus() const { return exit_status_; }
  // What the simulator logged (its standard error).
  std::string logText() const;

  // Runs qvo_zigbee with "-d <pty>" appended to `args`.
  ToolRun runTool(std::vector<std::string> args, const RunOptions& options = {}) const;

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int exit_status_ = -1;
  std::string dir_;
  std::string pty_path_;
};

// A private directory for simulators to share as their air (pomelo_sim --air), removed at the
// end.
class AirDir {
 public:
  AirDir();
  ~AirDir();
  AirDir(const AirDir&) = delete;
  AirDir& operator=(const AirDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
Bytes readFileBytes(const std::string& path);

// Console lines as a terminal shows them: the text after the last carriage return.
std::vector<std::string> screen(const std::string& out);

// QVO_EXTRA_PORTS for the programs a test starts, while the object lives: the simulators' lines
// (or links to them) join the port listing.
class ExtraPorts {
 public:
  explicit ExtraPorts(std::initializer_list<std::string> lines) { set(lines); }
  explicit ExtraPorts(const std::vector<const SimProcess*>& sims) {
    std::vector<std::string> lines;
    for (const SimProcess* sim : sims) lines.push_back(sim->ptyPath());
    set(lines);
  }
  ~ExtraPorts() { ::unsetenv("QVO_EXTRA_PORTS"); }
  ExtraPorts(const ExtraPorts&) = delete;
  ExtraPorts& operator=(const ExtraPorts&) = delete;

 private:
  template <typename Lines>
  static void set(const Lines& lines) {
    std::string list;
    for (const std::string& line : lines) list += (list.empty() ? "" : ":") + line;
    ::setenv("QVO_EXTRA_PORTS", list.c_str(), 1);
  }
};

// The serial-number record as pomelo_sim's --sn takes it, with a valid check byte.
inline std::string serialRecordHex(uint64_t parent, uint32_t sequence) {
  uint8_t r[16] = {};
  for (int i = 0; i < 8; ++i) r[i] = static_cast<uint8_t>(parent >> (8 * i));
  for (int i = 0; i < 3; ++i) r[12 + i] = static_cast<uint8_t>(sequence >> (8 * i));
  r[15] = 0xFF;
  for (int i = 0; i < 15; ++i) r[15] ^= r[i];
  std::string hex;
  for (uint8_t b : r) hex += strfmt("%02x", b);
  return hex;
}

}  // namespace qvo::e2e
