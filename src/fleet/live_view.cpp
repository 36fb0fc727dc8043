#include "fleet/live_view.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <ostream>

#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "platform/terminal.hpp"

namespace qvo::fleet {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;
constexpr size_t kNameColumnMax = 20;
constexpr size_t kDeviceColumnMax = 28;
constexpr size_t kCommandColumn = 11;  // "radio_power"
constexpr int kQuarters = 4;
constexpr size_t kElapsedColumn = 7;  // "1:02:05"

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

// "1:05", or "1:02:05" from an hour on: the station page's form.
std::string clockText(double s) {
  const long long total = s > 0 ? static_cast<long long>(s) : 0;
  if (total >= 3600) return strfmt("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return strfmt("%lld:%02lld", total / 60, total % 60);
}

std::string stepOf(const BoardStatus& board) {
  return strfmt("%d/%d", board.step_index + 1, board.step_count);
}

// The step a board reached, as both views show it: the one under way or the last one run.
std::string reachedStep(const BoardStatus& board) {
  if (board.state == BoardState::Passed) return strfmt("%d/%d", board.step_count, board.step_count);
  if (board.command.empty()) return "-";
  return stepOf(board);
}

std::string progressBar(double percent) {
  const int filled =
      std::clamp(static_cast<int>(std::floor(percent * kBarWidth / 100)), 0, kBarWidth);
  std::string bar(static_cast<size_t>(filled), '=');
  if (filled < kBarWidth)
    bar += '>' + std::string(static_cast<size_t>(kBarWidth - filled - 1), ' ');
  return "[" + bar + "]";
}

// The state column: what a board does (a waiting board may be probed), or how it ended.
std::string stateText(const BoardState state, const std::string& activity,
                      const std::string& error) {
  if (state == BoardState::Running || state == BoardState::Waiting)
    return activity.empty() ? stateName(state) : activity;
  if (state == BoardState::Failed && !error.empty())
    return std::string(stateName(state)) + ": " + error;
  return stateName(state);
}

std::string stateText(const BoardStatus& board) {
  return stateText(board.state, board.activity, board.error);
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

std::string timeText(const BoardStatus& board) {
  if (!board.passed_in.empty()) return "passed in " + board.passed_in;
  return seconds(board.elapsed_s);
}

// `text` in lines of at most `width` characters after `indent` spaces, broken between words
// only: a word longer than a line gets a line of its own, whole. Width 0: one line.
std::vector<std::string> wrapped(const std::string& text, size_t indent, size_t width) {
  const std::string pad(indent, ' ');
  if (width == 0 || indent + characters(text) <= width) return {pad + text};
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    const size_t space = text.find(' ', at);
    const std::string word =
        text.substr(at, space == std::string::npos ? std::string::npos : space - at);
    at = space == std::string::npos ? text.size() : space + 1;
    if (word.empty()) continue;
    if (!line.empty() && indent + characters(line) + 1 + characters(word) > width) {
      lines.push_back(pad + line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(pad + line);
  return lines;
}

constexpr size_t kUnderIndent = 4;

// The closing table: a row per board, the hint of a failure on a line of its own under the
// error, then the count of each result. An error that does not fit the width goes under its
// row, indented and broken between words, and so does its hint.
void writeSummary(std::ostream& out, const std::vector<BoardStatus>& boards, size_t width) {
  std::vector<std::vector<std::string>> rows = {
      {"Board", "Device", "Serial", "Step", "Result", "Time", "Error"}};
  for (const BoardStatus& board : boards)
    rows.push_back({printable(board.name), printable(board.device), printable(serialText(board)),
                    reachedStep(board), stateName(board.state), printable(timeText(board)),
                    printable(board.error)});
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i + 1 < row.size(); ++i) widths[i] = std::max(widths[i], characters(row[i]));
  size_t error_column = 0;
  for (size_t i = 0; i + 1 < widths.size(); ++i) error_column += widths[i] + 2;
  const auto trimmed = [](std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  };

  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (size_t i = 0; i + 1 < rows[r].size(); ++i) line += column(rows[r][i], widths[i]) + "  ";
    const std::string& error = rows[r].back();
    const bool inline_error = width == 0 || error_column + characters(error) <= width;
    out << trimmed(inline_error ? line + error : line) << '\n';
    if (!inline_error)
      for (const std::string& part : wrapped(error, kUnderIndent, width)) out << part << '\n';
    if (r == 0 || boards[r - 1].hint.empty()) continue;
    const std::string hint = "hint: " + printable(boards[r - 1].hint);
    const bool hint_fits = inline_error && (width == 0 || error_column + characters(hint) <= width);
    for (const std::string& part :
         wrapped(hint, hint_fits ? error_column : kUnderIndent, hint_fits ? 0 : width))
      out << part << '\n';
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
// and each line is rewritten and cleared to its end. With more boards than the terminal has
// rows, the frame keeps to them: the counts, the running and the failed boards, and a line for
// the rest, so that nothing scrolls.
class TerminalView : public LiveView {
 public:
  TerminalView(std::ostream& out, TimeSource& time, TerminalSizeSource size)
      : out_(out), time_(time), size_source_(std::move(size)), size_(size_source_()) {}

  void onBoardChanged(const BoardStatus& board) override {
    remember(board);
    drawWhenAllowed();
  }

  void onStepResult(const BoardStatus& board, const StepOutcome&) override {
    remember(board);
    drawWhenAllowed();
  }

  // Draws what was held back, a new size at once, and the running boards' time once a second.
  void tick() override {
    const TimePoint now = time_.now();
    const std::optional<TimePoint> due = redrawDue();
    if (resized() || (due && now >= *due) ||
        (anyRunning() && drawn_lines_ > 0 && now >= last_draw_ + std::chrono::seconds(1)))
      draw();
  }

  std::optional<TimePoint> redrawDue() const override {
    if (!held_back_) return std::nullopt;
    return last_draw_ + kRedrawInterval;
  }

  void finish(const std::vector<BoardStatus>& boards) override {
    for (const BoardStatus& board : boards) remember(board);
    resized();
    draw();
    out_ << '\n';
    writeSummary(out_, boards, columns());
  }

 private:
  size_t columns() const { return static_cast<size_t>(std::max(size_.columns, 20)) - 1; }

  bool resized() {
    const TerminalSize now = size_source_();
    if (now.columns == size_.columns && now.rows == size_.rows) return false;
    size_ = now;
    clear_below_ = true;
    return true;
  }

  bool anyRunning() const {
    return std::any_of(boards_.begin(), boards_.end(),
                       [](const BoardStatus& b) { return b.state == BoardState::Running; });
  }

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
    resized();
    draw();
  }

  void draw() {
    const std::vector<std::string> lines = frameLines();
    std::string frame;
    if (drawn_lines_ > 0) frame += "\x1b[" + std::to_string(drawn_lines_) + "A";
    for (const std::string& line : lines) frame += "\r" + cut(line, columns()) + "\x1b[K\n";
    // A shorter frame, or one after a resize, leaves old lines below it.
    if (lines.size() < drawn_lines_ || clear_below_) frame += "\x1b[J";
    out_ << frame;
    out_.flush();
    drawn_lines_ = lines.size();
    last_draw_ = time_.now();
    held_back_ = false;
    clear_below_ = false;
  }

  std::vector<std::string> boardLines(const BoardStatus& board, bool with_hint) const {
    std::vector<std::string> lines = {boardLine(board)};
    if (with_hint && board.state == BoardState::Failed && !board.hint.empty())
      lines.push_back(std::string(kUnderIndent, ' ') + "hint: " + printable(board.hint));
    return lines;
  }

  std::vector<std::string> frameLines() {
    name_width_ = widest(boards_, &BoardStatus::name, kNameColumnMax);
    device_width_ = widest(boards_, &BoardStatus::device, kDeviceColumnMax);
    std::vector<std::string> all;
    for (const BoardStatus& board : boards_)
      for (std::string& line : boardLines(board, true)) all.push_back(std::move(line));
    // The cursor ends on the line after the frame: a frame of `rows` lines would scroll.
    const size_t room = size_.rows > 0 ? static_cast<size_t>(std::max(size_.rows, 4)) - 1 : 0;
    if (room == 0 || all.size() <= room) return all;
    return foldedLines(room);
  }

  // The counts, the failed boards, the running and interrupted ones as far as the rows go, the
  // failed boards' hints with the rows left, and a line that counts the rest.
  std::vector<std::string> foldedLines(size_t room) const {
    size_t budget = room - 2;
    std::vector<bool> shown(boards_.size(), false);
    for (const BoardState state :
         {BoardState::Failed, BoardState::Running, BoardState::Interrupted})
      for (size_t i = 0; i < boards_.size() && budget > 0; ++i)
        if (boards_[i].state == state) {
          shown[i] = true;
          --budget;
        }
    std::vector<bool> hinted(boards_.size(), false);
    for (size_t i = 0; i < boards_.size() && budget > 0; ++i)
      if (shown[i] && boards_[i].state == BoardState::Failed && !boards_[i].hint.empty()) {
        hinted[i] = true;
        --budget;
      }

    std::map<BoardState, int> counts;
    std::map<BoardState, int> folded;
    for (size_t i = 0; i < boards_.size(); ++i) {
      ++counts[boards_[i].state];
      if (!shown[i]) ++folded[boards_[i].state];
    }
    std::vector<std::string> lines = {tally(counts, boards_.size())};
    for (size_t i = 0; i < boards_.size(); ++i)
      if (shown[i])
        for (std::string& line : boardLines(boards_[i], hinted[i]))
          lines.push_back(std::move(line));
    std::string rest;
    for (const auto& [state, count] : folded) {
      const bool partly_shown = counts[state] != count;
      rest += strfmt("%s%d %s%s", rest.empty() ? "" : ", ", count, partly_shown ? "more " : "",
                     stateName(state));
    }
    lines.push_back(rest);
    return lines;
  }

  static std::string tally(const std::map<BoardState, int>& counts, size_t boards) {
    std::string text = strfmt("%zu boards:", boards);
    bool first = true;
    for (const auto& [state, count] : counts) {
      text += strfmt("%s %d %s", first ? "" : ",", count, stateName(state));
      first = false;
    }
    return text;
  }

  std::string elapsedText(const BoardStatus& board) const {
    if (board.state == BoardState::Running && board.started)
      return clockText(std::chrono::duration<double>(time_.now() - *board.started).count());
    if (board.started && board.state != BoardState::Waiting) return clockText(board.elapsed_s);
    return "";
  }

  std::string boardLine(const BoardStatus& board) const {
    const std::string elapsed = elapsedText(board);
    return column(board.name, name_width_) + "  " + column(board.device, device_width_) + "  " +
           column(stepOf(board), 5) + " " + column(board.command, kCommandColumn) + "  " +
           percentText(board) + "  " + std::string(kElapsedColumn - elapsed.size(), ' ') + elapsed +
           "  " + printable(stateText(board));
  }

  std::ostream& out_;
  TimeSource& time_;
  TerminalSizeSource size_source_;
  TerminalSize size_;
  std::vector<BoardStatus> boards_;
  size_t name_width_ = 1;
  size_t device_width_ = 1;
  size_t drawn_lines_ = 0;
  TimePoint last_draw_{};
  bool held_back_ = false;
  bool clear_below_ = false;
};

// A line per step result and per quarter of a transfer, each led by the board's name.
class PlainView : public LiveView {
 public:
  PlainView(std::ostream& out, size_t width) : out_(out), width_(width) {}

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
    if (step.result == BoardState::Failed && !board.hint.empty())
      write(printable(board.name) + ": hint: " + printable(board.hint));
  }

  void tick() override {}
  std::optional<TimePoint> redrawDue() const override { return std::nullopt; }

  void finish(const std::vector<BoardStatus>& boards) override {
    out_ << '\n';
    writeSummary(out_, boards, width_);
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
  size_t width_;
  std::map<std::string, Progress> progress_;
};

}  // namespace

std::string activityAfterStep(const std::string& step, const std::string& result) {
  if (result == "OK" && (step == "Writing data" || step == "Soft update reset"))
    return "Waiting for update";
  return step;
}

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
  if (mode == ViewMode::Terminal)
    return makeTerminalView(out, time, [columns] { return TerminalSize{columns, 0}; });
  return std::make_unique<PlainView>(out, static_cast<size_t>(std::max(columns, 0)));
}

std::unique_ptr<LiveView> makeTerminalView(std::ostream& out, TimeSource& time,
                                           TerminalSizeSource size) {
  return std::make_unique<TerminalView>(out, time, std::move(size));
}

// A pipe or a log file has no width: its table is as wide as its rows.
std::unique_ptr<LiveView> makeStandardOutputView() {
  if (detectViewMode() == ViewMode::Plain) return makeLiveView(ViewMode::Plain, std::cout);
  terminalResized();  // starts watching, before the first size is read
  auto size = std::make_shared<TerminalSize>(TerminalSize{terminalColumns(), terminalRows()});
  return makeTerminalView(std::cout, systemTime(), [size] {
    if (terminalResized()) *size = TerminalSize{terminalColumns(), terminalRows()};
    return *size;
  });
}

}  // namespace qvo::fleet
