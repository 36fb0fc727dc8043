#include "fleet/live_view.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <ostream>

#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "common/terminal.hpp"

namespace qvo::fleet {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;
constexpr size_t kNameColumnMax = 20;
constexpr size_t kDeviceColumnMax = 28;
constexpr size_t kCommandColumn = 11;  // "radio_power"
constexpr int kQuarters = 4;

// Texts from boards, services and job files may hold line ends or escapes; one of them would
// break a redrawn line, and a carriage return has no place in a CI log. They are shown as \xNN,
// the tab too, which would break the columns.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : log::controlsEscaped(text))
    out += c == '\t' ? std::string("\\x09") : std::string(1, c);
  return out;
}

bool continuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters of UTF-8 text (what a terminal column counts, for the texts seen here).
size_t characters(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

// The first `width` characters of `text`, never cutting one in two.
std::string cut(const std::string& text, size_t width) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (continuationByte(text[i])) continue;
    if (seen == width) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// `text` in a column of `width` characters: cut, or padded with spaces.
std::string column(const std::string& text, size_t width) {
  const std::string shown = cut(printable(text), width);
  return shown + std::string(width - characters(shown), ' ');
}

std::string seconds(double s) {
  return strfmt("%.1f s", s);
}

std::string stepOf(const BoardStatus& board) {
  return strfmt("%d/%d", board.step_index + 1, board.step_count);
}

std::string progressBar(double percent) {
  const int filled =
      std::clamp(static_cast<int>(std::floor(percent * kBarWidth / 100)), 0, kBarWidth);
  std::string bar(static_cast<size_t>(filled), '=');
  if (filled < kBarWidth)
    bar += '>' + std::string(static_cast<size_t>(kBarWidth - filled - 1), ' ');
  return "[" + bar + "]";
}

// The state column: what a running board does, or how it ended.
std::string stateText(const BoardStatus& board) {
  if (board.state == BoardState::Running)
    return board.activity.empty() ? stateName(board.state) : board.activity;
  if (board.state == BoardState::Failed && !board.error.empty())
    return std::string(stateName(board.state)) + ": " + board.error;
  return stateName(board.state);
}

std::string percentText(const BoardStatus& board) {
  if (board.state == BoardState::Passed) return progressBar(100) + " 100%";
  if (!board.percent || board.state != BoardState::Running)
    return std::string(kBarWidth + 2, ' ') + "     ";
  return progressBar(*board.percent) + strfmt(" %3d%%", static_cast<int>(*board.percent));
}

size_t widest(const std::vector<BoardStatus>& boards, std::string BoardStatus::*field, size_t cap) {
  size_t width = 1;
  for (const BoardStatus& board : boards)
    width = std::max(width, characters(printable(board.*field)));
  return std::min(width, cap);
}

std::string serialText(const BoardStatus& board) {
  return board.serial && !board.serial->empty() ? *board.serial : "-";
}

// The closing table: a row per board, the hint of a failure on a line of its own under the
// error, then the count of each result.
void writeSummary(std::ostream& out, const std::vector<BoardStatus>& boards) {
  std::vector<std::vector<std::string>> rows = {
      {"Board", "Device", "Serial", "Steps", "Result", "Time", "Error"}};
  for (const BoardStatus& board : boards)
    rows.push_back({printable(board.name), printable(board.device), printable(serialText(board)),
                    strfmt("%d/%d", board.steps_passed, board.step_count), stateName(board.state),
                    seconds(board.elapsed_s), printable(board.error)});
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], characters(row[i]));
  size_t error_column = 0;
  for (size_t i = 0; i + 1 < widths.size(); ++i) error_column += widths[i] + 2;

  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (size_t i = 0; i + 1 < rows[r].size(); ++i) line += column(rows[r][i], widths[i]) + "  ";
    line += rows[r].back();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
    if (r > 0 && !boards[r - 1].hint.empty())
      out << std::string(error_column, ' ') << "hint: " << printable(boards[r - 1].hint) << '\n';
  }

  std::map<BoardState, int> counts;
  for (const BoardStatus& board : boards) ++counts[board.state];
  std::string tally;
  for (const auto& [state, count] : counts)
    tally += strfmt("%s%d %s", tally.empty() ? "" : ", ", count, stateName(state));
  out << boards.size() << (boards.size() == 1 ? " board: " : " boards: ") << tally << '\n';
  out.flush();
}

// One line per board, redrawn in place: the cursor goes back up over the lines drawn last time
// and each line is rewritten and cleared to its end.
class TerminalView : public LiveView {
 public:
  TerminalView(std::ostream& out, TimeSource& time, int columns)
      : out_(out), time_(time), columns_(static_cast<size_t>(std::max(columns, 20))) {}

  void onBoardChanged(const BoardStatus& board) override {
    remember(board);
    drawWhenAllowed();
  }

  void onStepResult(const BoardStatus& board, const StepOutcome&) override {
    remember(board);
    drawWhenAllowed();
  }

  void tick() override {
    const std::optional<TimePoint> due = redrawDue();
    if (due && time_.now() >= *due) draw();
  }

  std::optional<TimePoint> redrawDue() const override {
    if (!held_back_) return std::nullopt;
    return last_draw_ + kRedrawInterval;
  }

  void finish(const std::vector<BoardStatus>& boards) override {
    for (const BoardStatus& board : boards) remember(board);
    draw();
    out_ << '\n';
    writeSummary(out_, boards);
  }

 private:
  void remember(const BoardStatus& board) {
    auto known = std::find_if(boards_.begin(), boards_.end(),
                              [&](const BoardStatus& b) { return b.name == board.name; });
    if (known == boards_.end()) {
      boards_.push_back(board);
    } else {
      *known = board;
    }
  }

  void drawWhenAllowed() {
    if (drawn_lines_ > 0 && time_.now() < last_draw_ + kRedrawInterval) {
      held_back_ = true;
      return;
    }
    draw();
  }

  void draw() {
    std::string frame;
    if (drawn_lines_ > 0) frame += "\x1b[" + std::to_string(drawn_lines_) + "A";
    const size_t name_width = widest(boards_, &BoardStatus::name, kNameColumnMax);
    const size_t device_width = widest(boards_, &BoardStatus::device, kDeviceColumnMax);
    for (const BoardStatus& board : boards_)
      frame += "\r" + boardLine(board, name_width, device_width) + "\x1b[K\n";
    out_ << frame;
    out_.flush();
    drawn_lines_ = boards_.size();
    last_draw_ = time_.now();
    held_back_ = false;
  }

  std::string boardLine(const BoardStatus& board, size_t name_width, size_t device_width) const {
    const std::string line = column(board.name, name_width) + "  " +
                             column(board.device, device_width) + "  " + column(stepOf(board), 5) +
                             " " + column(board.command, kCommandColumn) + "  " +
                             percentText(board) + "  " + printable(stateText(board));
    // The last column is left free: a line that fills the width wraps on some terminals.
    return cut(line, columns_ - 1);
  }

  std::ostream& out_;
  TimeSource& time_;
  size_t columns_;
  std::vector<BoardStatus> boards_;
  size_t drawn_lines_ = 0;
  TimePoint last_draw_{};
  bool held_back_ = false;
};

// A line per step result and per quarter of a transfer, each led by the board's name.
class PlainView : public LiveView {
 public:
  explicit PlainView(std::ostream& out) : out_(out) {}

  void onBoardChanged(const BoardStatus& board) override {
    if (!board.percent || board.state != BoardState::Running) return;
    Progress& shown = progress_[board.name];
    if (shown.step_index != board.step_index || shown.activity != board.activity)
      shown = Progress{board.step_index, board.activity, 0};
    const int quarter =
        std::clamp(static_cast<int>(std::floor(*board.percent * kQuarters / 100)), 0, kQuarters);
    if (quarter <= shown.quarter) return;
    shown.quarter = quarter;
    std::string line = strfmt("%s: step %s %s: %s %d%%", printable(board.name).c_str(),
                              stepOf(board).c_str(), printable(board.command).c_str(),
                              printable(board.activity).c_str(), quarter * 100 / kQuarters);
    if (board.bytes_done && board.bytes_total)
      line += strfmt(" (%llu/%llu bytes)", static_cast<unsigned long long>(*board.bytes_done),
                     static_cast<unsigned long long>(*board.bytes_total));
    write(line);
  }

  void onStepResult(const BoardStatus& board, const StepOutcome& step) override {
    progress_.erase(board.name);
    std::string line =
        strfmt("%s: step %d/%d %s %s", printable(board.name).c_str(), step.index + 1,
               board.step_count, printable(step.command).c_str(), stateName(step.result));
    if (step.result != BoardState::Passed && !step.error.empty())
      line += ": " + printable(step.error);
    write(line + " (" + seconds(step.seconds) + ")");
  }

  void tick() override {}
  std::optional<TimePoint> redrawDue() const override { return std::nullopt; }

  void finish(const std::vector<BoardStatus>& boards) override {
    out_ << '\n';
    writeSummary(out_, boards);
  }

 private:
  struct Progress {
    int step_index = -1;
    std::string activity;
    int quarter = 0;
  };

  void write(const std::string& line) {
    out_ << line << '\n';
    out_.flush();
  }

  std::ostream& out_;
  std::map<std::string, Progress> progress_;
};

}  // namespace

const char* stateName(BoardState state) {
  switch (state) {
    case BoardState::Waiting:
      return "waiting";
    case BoardState::Running:
      return "running";
    case BoardState::Passed:
      return "passed";
    case BoardState::Failed:
      return "failed";
    case BoardState::Interrupted:
      return "interrupted";
    case BoardState::NotRun:
      return "not_run";
  }
  return "unknown";
}

ViewMode detectViewMode() {
  return prepareTerminalOutput() ? ViewMode::Terminal : ViewMode::Plain;
}

std::unique_ptr<LiveView> makeLiveView(ViewMode mode, std::ostream& out, TimeSource& time,
                                       int columns) {
  if (mode == ViewMode::Terminal) return std::make_unique<TerminalView>(out, time, columns);
  return std::make_unique<PlainView>(out);
}

std::unique_ptr<LiveView> makeStandardOutputView() {
  const ViewMode mode = detectViewMode();
  return makeLiveView(mode, std::cout, systemTime(),
                      mode == ViewMode::Terminal ? terminalColumns() : 80);
}

}  // namespace qvo::fleet
