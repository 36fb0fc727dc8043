#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"

// What the user sees of a fleet run: on a terminal one line per board redrawn in place, in a
// pipe or CI log one plain line per step result and per quarter of a transfer. Rendering only:
// the runner feeds the boards' states in, the view writes text to an injected stream.
namespace qvo::fleet {

enum class BoardState {
  Waiting,      // not started yet (waiting for a free slot)
  Running,      // a step is running
  Passed,       // every step passed
  Failed,       // a step failed; the board stopped there
  Interrupted,  // the user's interrupt ended it
  NotRun,       // the run ended before the board started
};

// What a board does after its step reported a step line: the image written (or handed over)
// is followed by the board's restart, "Waiting for update", which the tool shows only once the
// hand-over has ended; any other line names the step that just ended.
std::string activityAfterStep(const std::string& step, const std::string& result);

// The word a state shows in the views: "waiting", "running", "passed", "failed",
// "interrupted", "not_run".
const char* stateName(BoardState state);

// Everything the views show of one board, as the runner knows it now.
struct BoardStatus {
  std::string name;
  std::string device;                 // the resolved line
  std::optional<std::string> serial;  // the board's serial number, once its information is read
  int step_index = 0;                 // the step running or last run, from 0
  int step_count = 0;
  int steps_passed = 0;
  std::string command;                 // that step's command ("update", "info", ...)
  std::string activity;                // the step's current status line ("Writing data"), if any
  std::optional<double> percent;       // progress of the activity, 0 to 100, when it counts
  std::optional<uint64_t> bytes_done;  // bytes of a transfer, when the step counts them
  std::optional<uint64_t> bytes_total;
  BoardState state = BoardState::Waiting;
  std::string error;                 // cause of a failure, as the step's result reported it
  std::string hint;                  // its likely fix
  double elapsed_s = 0;              // since the board started, as of its last step's end
  std::optional<TimePoint> started;  // when it started, by the runner's clock
  std::string passed_in;             // a retry's board that passed before: that run's directory
  std::string note;  // what a passed board's steps did not need to do ("nothing written")
};

// One step that ended.
struct StepOutcome {
  int index = 0;  // from 0
  std::string command;
  BoardState result = BoardState::Passed;  // Passed, Failed or Interrupted
  std::string error;                       // when not passed
  double seconds = 0;                      // the step's own time
  std::string note{};                      // a passed step's remark ("nothing written")
};

class LiveView {
 public:
  virtual ~LiveView() = default;
  // Anything of the board changed: state, step, activity, progress, serial, error. Boards are
  // known by name; the terminal shows them in the order of their first change, so announcing
  // every board as waiting at the start keeps the job's order.
  virtual void onBoardChanged(const BoardStatus& board) = 0;
  // A step of the board ended (`board` is the state after it).
  virtual void onStepResult(const BoardStatus& board, const StepOutcome& step) = 0;
  // Draws what a rate limit held back, once it is due. The runner calls it when its wait
  // ends; `redrawDue()` tells how long that wait may be (nullopt: nothing is held back).
  virtual void tick() = 0;
  virtual std::optional<TimePoint> redrawDue() const = 0;
  // A file of the run's record could not be written (`text` says which and why). A terminal
  // keeps it below the board lines, where the next frame does not overwrite it, and returns
  // true; a view that does not show it at once returns false. Both repeat it after the table.
  virtual bool onRecordError(const std::string& text) = 0;
  // The run ended: the boards' last states, in the job's order; draws the summary table, the
  // record's errors and the lines `after` it (the run directory, what to do next).
  virtual void finish(const std::vector<BoardStatus>& boards,
                      const std::vector<std::string>& after = {}) = 0;
};

enum class ViewMode {
  Terminal,  // lines redrawn in place (cursor moves), then the summary table
  Plain,     // a line per event, no carriage return and no cursor move, then the table
};

// Terminal when standard output is a terminal that takes cursor moves (on Windows the
// console's virtual-terminal mode is switched on for it), otherwise Plain.
ViewMode detectViewMode();

// The view for `mode`, writing to `out`; `time` paces the terminal's redraws (at most 10 a
// second: changes within a tenth of a second are drawn together) and gives the running boards'
// elapsed time; board lines are cut to `columns` so that each stays one line of the terminal,
// and the summary table fits them (0: no limit).
std::unique_ptr<LiveView> makeLiveView(ViewMode mode, std::ostream& out,
                                       TimeSource& time = systemTime(), int columns = 0);

struct TerminalSize {
  int columns = 80;
  int rows = 0;  // 0: as many as there are boards
};
// Asked at every redraw and tick; a new size redraws at once.
using TerminalSizeSource = std::function<TerminalSize()>;

// The terminal view at the size `size` gives. With more boards than rows it never scrolls: it
// shows the counts, the running and the failed boards, and folds the others into a line.
std::unique_ptr<LiveView> makeTerminalView(std::ostream& out, TimeSource& time,
                                           TerminalSizeSource size);

// The view of this run's standard output: its mode and width detected.
std::unique_ptr<LiveView> makeStandardOutputView();

}  // namespace qvo::fleet
