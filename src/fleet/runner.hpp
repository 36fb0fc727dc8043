#pragma once
// Runs the job's steps on the planned boards: up to `jobs` boards at once, a child process of
// this tool per step (with --json, its log in the board's log file), the children's events
// read from their output. A board stops at its first failed step; the others go on. A step past
// its timeout is interrupted, then killed after a grace period. After the user's interrupt the
// running steps get it once, and no board starts.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "fleet/job_file.hpp"
#include "fleet/line_probe.hpp"
#include "fleet/live_view.hpp"
#include "fleet/plan.hpp"

namespace qvo::fleet {

// Where every event goes, in the order they happen; called with the runner's lock held.
using EventHandler = std::function<void(const nlohmann::ordered_json& event)>;

struct RunSettings {
  std::string program;                     // the tool itself, started for each step
  std::filesystem::path run_dir;           // as the operator named it, for hints
  std::filesystem::path log_dir;           // board logs go there; empty: run_dir
  int jobs = 8;                            // boards at once
  std::chrono::milliseconds grace{10000};  // from the interrupt of a late step to its kill
  // Boards that passed in the run being retried: reported as passed, never opened.
  std::map<std::string, std::string> carried;  // board -> the run directory it passed in
  // Finds the boards named "board:" and "path:" before the first step; unset: they fail.
  LineProber prober{};
  LineFinder* finder = &systemLineFinder();
  std::map<std::string, std::string> carried_serial;  // board -> its serial number in that run
};

// The log file of a board in the run directory: its name with characters that no file name may
// hold replaced.
std::filesystem::path boardLogFile(const std::filesystem::path& run_dir, const std::string& board);

// The board's serial number as an `info` event gives it: the serial-number record's parent id
// and sequence number ("0011223344556677-000123"); nullopt without one.
std::optional<std::string> boardSerialOf(const nlohmann::ordered_json& info);

// Why the run stopped, as its interrupted boards record it, from the status its end asks for
// (endSignalExitStatus: nullopt for Ctrl+C): "the terminal was closed (SIGHUP)", ...
std::string interruptionCause(std::optional<int> end_status);

// The step's time limit: its timeout_s, else 30 minutes for an image and 2 minutes otherwise.
double stepTimeoutSeconds(const JobStep& step);

class Runner {
 public:
  Runner(const Job& job, const Plan& plan, RunSettings settings, EventHandler events,
         LiveView* view, TimeSource& time = systemTime());
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs to the end (or the interrupt) and returns the boards' last states, in plan order.
  std::vector<BoardStatus> run();
  bool interrupted() const { return interrupted_; }
  const std::string& interruptCause() const { return interrupt_cause_; }

 private:
  struct Board;
  void startPasses();
  void runPass(const ProbePass& pass);
  void applyResolved(const std::vector<PlannedBoard>& plans);
  void emitResolved(Board& board);
  void startReady();
  void startBoard(size_t index);
  void runBoard(size_t index);
  void runStep(Board& board, size_t step_index);
  static bool succeededBeforeInterrupt(const Board& board, const nlohmann::ordered_json& result);
  void watch();
  void endBoard(Board& board);
  void emit(nlohmann::ordered_json event);
  void changed(const Board& board);

  const Job& job_;
  RunSettings settings_;
  EventHandler events_;
  LiveView* view_;
  TimeSource& time_;
  std::vector<std::unique_ptr<Board>> boards_;
  bool interrupted_ = false;
  std::string interrupt_cause_;
  // The names found by probing, while the passes run; the boards the run may open, as it holds
  // them (an index into boards_ each).
  std::unique_ptr<EarlyNames> names_;
  std::vector<size_t> named_;
  bool names_final_ = true;
  std::vector<std::thread> passes_;
  size_t begun_ = 0;  // boards started, or ended without a step
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace qvo::fleet
