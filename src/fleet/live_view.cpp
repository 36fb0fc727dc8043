#include "fleet/live_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
constexpr size_t kDeviceColumnMin = 10;
constexpr size_t kCommandColumnMax =
    11;  // "radio_power"  // "/dev/pts/9", or a long name's two ends
constexpr int kQuarters = 4;
constexpr size_t kElapsedColumn = 7;  // "1:02:05"
constexpr size_t kPercentColumn = 4;  // "100%"
constexpr size_t kBarColumn = kBarWidth + 2;
// The room the state keeps before the time, the bar and the device get theirs: "Waiting for
// update" whole, or the start of a failure's cause.
constexpr size_t kStateColumnMin = 24;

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

std::string padded(const std::string& shown, size_t width) {
  return shown + std::string(width - std::min(width, characters(shown)), ' ');
}

// `text` in a column of `width` characters: cut, or padded with spaces.
std::string column(const std::string& text, size_t width) {
  return padded(cut(printable(text), width), width);
}

// `text` in at most `width` characters, its middle given up for ".." when it is longer: both
// ends of a device name tell lines apart ("/dev/ttyUSB0@host" and "/dev/pts/12").
std::string middleShortened(const std::string& text, size_t width) {
  const size_t length = characters(text);
  if (length <= width || width < 4) return cut(text, width);
  const size_t head = (width - 2) / 2;
  const size_t tail_from = length - (width - 2 - head);  // the first character of the tail
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (continuationByte(text[i])) continue;
    if (seen++ == tail_from) return cut(text, head) + ".." + text.substr(i);
  }
  return cut(text, width);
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
  if ((state == BoardState::Failed || state == BoardState::Interrupted) && !error.empty())
    return std::string(stateName(state)) + ": " + error;
  return stateName(state);
}

std::string stateText(const BoardStatus& board) {
  if (board.state == BoardState::Passed && !board.note.empty()) return "passed: " + board.note;
  return stateText(board.state, board.activity, board.error);
}

// The progress a board shows: 100 once passed, nothing unless it runs a counted activity.
std::optional<double> shownPercent(const BoardStatus& board) {
  if (board.state == BoardState::Passed) return 100.0;
  if (!board.percent || board.state != BoardState::Running) return std::nullopt;
  return *board.percent;
}

std::string barText(const BoardStatus& board) {
  const auto percent = shownPercent(board);
  return percent ? progressBar(*percent) : std::string(kBarColumn, ' ');
}

std::string percentText(const BoardStatus& board) {
  const auto percent = shownPercent(board);
  return percent ? strfmt("%3d%%", static_cast<int>(*percent)) : std::string(kPercentColumn, ' ');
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

// Failures last: on a terminal the end of the table is what stays on the screen.
int endRank(BoardState state) {
  switch (state) {
    case BoardState::Passed:
      return 0;
    case BoardState::NotRun:
      return 2;
    case BoardState::Interrupted:
      return 3;
    case BoardState::Failed:
      return 4;
    default:
      return 1;
  }
}

// The closing table: a row per board, the passed ones first and the failed ones last, the hint
// of a failure on a line of its own under the error, then the count of each result and the
// lines `after` it. An error that does not fit the width goes under its row, indented and
// broken between words, and so does its hint. With `rows` (0: no limit) the passed boards, then
// those not run, are folded into a count each when the table would not fit them.
void writeSummary(std::ostream& out, std::vector<BoardStatus> boards, size_t width, size_t rows = 0,
                  const std::vector<std::string>& after = {}) {
  std::stable_sort(boards.begin(), boards.end(), [](const BoardStatus& a, const BoardStatus& b) {
    return endRank(a.state) < endRank(b.state);
  });
  std::vector<std::vector<std::string>> rows_text = {
      {"Board", "Device", "Serial", "Step", "Result", "Time", "Error"}};
  for (const BoardStatus& board : boards)
    rows_text.push_back({printable(board.name), printable(board.device),
                         printable(serialText(board)), reachedStep(board), stateName(board.state),
                         printable(timeText(board)),
                         printable(board.error.empty() ? board.note : board.error)});
  std::vector<size_t> widths(rows_text.front().size(), 0);
  for (const auto& row : rows_text)
    for (size_t i = 0; i + 1 < row.size(); ++i) widths[i] = std::max(widths[i], characters(row[i]));
  size_t error_column = 0;
  for (size_t i = 0; i + 1 < widths.size(); ++i) error_column += widths[i] + 2;
  const auto trimmed = [](std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  };

  // Each row's lines: the header's, then a board's with what goes under it.
  std::vector<std::vector<std::string>> lines(rows_text.size());
  for (size_t r = 0; r < rows_text.size(); ++r) {
    std::string line;
    for (size_t i = 0; i + 1 < rows_text[r].size(); ++i)
      line += column(rows_text[r][i], widths[i]) + "  ";
    const std::string& error = rows_text[r].back();
    const bool inline_error = width == 0 || error_column + characters(error) <= width;
    lines[r].push_back(trimmed(inline_error ? line + error : line));
    if (!inline_error)
      for (std::string& part : wrapped(error, kUnderIndent, width))
        lines[r].push_back(std::move(part));
    if (r == 0 || boards[r - 1].hint.empty()) continue;
    const std::string hint = "hint: " + printable(boards[r - 1].hint);
    const bool hint_fits = inline_error && (width == 0 || error_column + characters(hint) <= width);
    for (std::string& part :
         wrapped(hint, hint_fits ? error_column : kUnderIndent, hint_fits ? 0 : width))
      lines[r].push_back(std::move(part));
  }

  // The blank line before the table, its rows, the counts and what comes after: within the
  // rows but the one the cursor rests on.
  const auto height = [&] {
    size_t n = 3 + after.size();
    for (const auto& row : lines) n += row.size();
    return n;
  };
  for (const BoardState folded : {BoardState::Passed, BoardState::NotRun}) {
    if (rows == 0 || height() < rows) break;
    size_t first = 0, count = 0;
    for (size_t i = 0; i < boards.size(); ++i)
      if (boards[i].state == folded && count++ == 0) first = i + 1;
    if (count < 2) continue;
    lines[first] = {strfmt("(%zu %s boards not listed here: summary.txt lists every board)", count,
                           stateName(folded))};
    for (size_t i = first + 1; i < first + count; ++i) lines[i].clear();
  }
  for (const auto& row : lines)
    for (const std::string& line : row) out << line << '\n';

  std::map<BoardState, int> counts;
  for (const BoardStatus& board : boards) ++counts[board.state];
  std::string tally;
  for (const auto& [state, count] : counts)
    tally += strfmt("%s%d %s", tally.empty() ? "" : ", ", count, stateName(state));
  out << boards.size() << (boards.size() == 1 ? " board: " : " boards: ") << tally << '\n';
  for (const std::string& line : after) out << line << '\n';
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

  bool onRecordError(const std::string& text) override {
    record_errors_.push_back(printable(text));
    drawWhenAllowed();
    return true;
  }

  void finish(const std::vector<BoardStatus>& boards,
              const std::vector<std::string>& after) override {
    for (const BoardStatus& board : boards) remember(board);
    resized();
    draw();
    out_ << '\n';
    std::vector<std::string> closing = record_errors_;
    closing.insert(closing.end(), after.begin(), after.end());
    writeSummary(out_, boards, columns(), static_cast<size_t>(std::max(size_.rows, 0)), closing);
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

  // The columns that fit the width, in order of worth: the board, its step, percent and state
  // always; then its time and bar; then its device, shortened in the middle down to a least
  // width. The state takes what is left.
  void fitColumns() {
    const size_t width = columns();
    name_width_ = widest(boards_, &BoardStatus::name, kNameColumnMax);
    const int count = boards_.empty() ? 1 : boards_.front().step_count;
    step_width_ = strfmt("%d/%d", count, count).size();
    command_width_ =
        std::max(command_width_, widest(boards_, &BoardStatus::command, kCommandColumnMax));
    size_t used = name_width_ + 2 + step_width_ + 1 + command_width_ + 2 + kPercentColumn + 2 +
                  kStateColumnMin;
    show_time_ = used + kElapsedColumn + 2 <= width;
    if (show_time_) used += kElapsedColumn + 2;
    show_bar_ = used + kBarColumn + 1 <= width;
    if (show_bar_) used += kBarColumn + 1;
    const size_t device = widest(boards_, &BoardStatus::device, kDeviceColumnMax);
    device_width_ = used + 2 + std::min(device, kDeviceColumnMin) <= width
                        ? std::min(device, width - used - 2)
                        : 0;
  }

  std::vector<std::string> frameLines() {
    fitColumns();
    std::vector<std::string> all;
    for (const BoardStatus& board : boards_)
      for (std::string& line : boardLines(board, true)) all.push_back(std::move(line));
    // The cursor ends on the line after the frame: a frame of `rows` lines would scroll.
    const size_t room = size_.rows > 0 ? static_cast<size_t>(std::max(size_.rows, 4)) - 1 : 0;
    // The record's errors stay under the boards, whole, the latest ones when the rows are few.
    std::vector<std::string> errors;
    for (const std::string& error : record_errors_)
      for (std::string& line : wrapped(error, 0, columns())) errors.push_back(std::move(line));
    if (room > 0 && errors.size() > (room - 3) / 2)
      errors.erase(errors.begin(), errors.end() - static_cast<std::ptrdiff_t>((room - 3) / 2));
    if (room > 0 && all.size() + errors.size() > room) all = foldedLines(room - errors.size());
    all.insert(all.end(), errors.begin(), errors.end());
    return all;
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
    std::string line = column(board.name, name_width_) + "  ";
    if (device_width_ > 0)
      line += padded(middleShortened(printable(board.device), device_width_), device_width_) + "  ";
    line += column(stepOf(board), step_width_) + " " + column(board.command, command_width_) + "  ";
    if (show_bar_) line += barText(board) + " ";
    line += percentText(board) + "  ";
    if (show_time_) {
      const std::string elapsed = elapsedText(board);
      line += std::string(kElapsedColumn - elapsed.size(), ' ') + elapsed + "  ";
    }
    return line + printable(stateText(board));
  }

  std::ostream& out_;
  TimeSource& time_;
  TerminalSizeSource size_source_;
  TerminalSize size_;
  std::vector<BoardStatus> boards_;
  std::vector<std::string> record_errors_;
  size_t name_width_ = 1;
  size_t device_width_ = 0;  // 0: no device column
  size_t step_width_ = 3;
  size_t command_width_ = 1;  // the widest seen, so that the columns do not move back
  bool show_bar_ = true;
  bool show_time_ = true;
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
    if (step.result == BoardState::Passed && !step.note.empty())
      line += ": " + printable(step.note);
    write(line + " (" + seconds(step.seconds) + ")");
    if (step.result == BoardState::Failed && !board.hint.empty())
      write(printable(board.name) + ": hint: " + printable(board.hint));
  }

  void tick() override {}
  std::optional<TimePoint> redrawDue() const override { return std::nullopt; }

  bool onRecordError(const std::string& text) override {
    record_errors_.push_back(printable(text));
    return false;
  }

  void finish(const std::vector<BoardStatus>& boards,
              const std::vector<std::string>& after) override {
    out_ << '\n';
    std::vector<std::string> closing = record_errors_;
    closing.insert(closing.end(), after.begin(), after.end());
    writeSummary(out_, boards, width_, 0, closing);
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
  std::vector<std::string> record_errors_;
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
