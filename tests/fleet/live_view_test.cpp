/*
 * Checks the exact text that two kinds of fleet view write to a string stream: one redraws a frame
 * in place with cursor moves, the other appends plain lines. The tests build board states, hand
 * them to a view as changes, step results, record errors or the final list, then read the stream
 * back. Where drawing depends on time, a fake clock is moved by hand and the view is ticked, so
 * limits are hit to the millisecond without sleeping. Terminal sizes are passed in as a width or a
 * callback, so the layouts do not depend on the machine that runs the tests.
 */
#include "fleet/live_view.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/strfmt.hpp"
#include "support/fake_port.hpp"

namespace qvo::fleet {
namespace {

using std::chrono::milliseconds;
using test::FakeTime;

// Builds a running board that tests then adjust. The step index and start time keep their
// defaults, so a running row reads 1/2 with no elapsed time until a test sets them. The byte count
// follows from the percentage at 655.36 bytes per percent, and the cast drops the fraction: 27 %
// gives 17694.72, stored as 17694. The expected plain lines rely on that truncation.
BoardStatus running(const std::string& name, const std::string& device, double percent) {
  BoardStatus board;
  board.name = name;
  board.device = device;
  board.step_count = 2;
  board.command = "update";
  board.activity = "Writing data";
  board.percent = percent;
  board.bytes_done = static_cast<uint64_t>(percent * 655.36);
  board.bytes_total = 65536;
  board.state = BoardState::Running;
  return board;
}

// The stream and the clock are declared before the view because members are initialised in that
// order and the view is built from both. Tests later move this same clock and expect the view to
// notice, so all three must live together.
struct LiveViewTerminal : ::testing::Test {
  std::ostringstream out;
  FakeTime time;
  std::unique_ptr<LiveView> view = makeLiveView(ViewMode::Terminal, out, time, 120);

  // Returns what was written since the previous call and empties the stream, so each expectation
  // sees new output alone. Calling it and ignoring the result discards a frame that the test does
  // not care about.
  std::string taken() {
    std::string text = out.str();
    out.str("");
    return text;
  }
};

// A running board with no start time shows no elapsed time: its column stays blank.
const std::string kBenchLine =
    "\rbench-1  /dev/ttyUSB0  1/2 update  [==========>         ]  50%           "
    "Writing data\x1b[K\n";

// The first change is drawn without a tick. Its bar has 20 cells: 50 % fills 10, then comes the
// arrow head and 9 blanks.
TEST_F(LiveViewTerminal, DrawsAtOnceThenHoldsChangesForATenthOfASecond) {
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 50));
  EXPECT_EQ(taken(), kBenchLine);
  // An empty due time means that nothing is held back, so a caller has no redraw to wake up for.
  EXPECT_EQ(view->redrawDue(), std::nullopt);

  time.advance(milliseconds(40));
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 60));
  time.advance(milliseconds(40));
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 75));
  EXPECT_EQ(taken(), "") << "changes within 100 ms are held back";
  // This must be an ASSERT, since the next line dereferences the optional. The due time counts
  // from the last draw at 0 ms, not from the last change at 80 ms, so steady changes cannot keep
  // postponing the redraw.
  ASSERT_TRUE(view->redrawDue());
  EXPECT_EQ(*view->redrawDue(), TimePoint{} + milliseconds(100));

  // Brings the clock to 99 ms, one short of the limit, where a tick must still write nothing. The
  // next millisecond reaches 100 and releases the frame. The 60 % state never appears, because 75
  // % replaced it while both were held.
  time.advance(milliseconds(19));
  view->tick();
  EXPECT_EQ(taken(), "");
  time.advance(milliseconds(1));
  view->tick();
  EXPECT_EQ(taken(),
            "\x1b[1A\rbench-1  /dev/ttyUSB0  1/2 update  [===============>    ]  75%  "
            "         Writing data\x1b[K\n")
      << "one redraw, over the line drawn before, with the latest state";
  EXPECT_EQ(view->redrawDue(), std::nullopt);
  // The clock has not moved and nothing is pending, so a further tick must not draw the same frame
  // again.
  view->tick();
  EXPECT_EQ(taken(), "");
}

// The second frame moves the cursor up by one line, the height of the frame before it, although it
// draws two rows itself. The first board is drawn again because the longer device and command of
// the second one widen the shared columns. The 32-character device becomes 28: its first 13, three
// dots and its last 12.
TEST_F(LiveViewTerminal, RedrawsEveryBoardAlignedAndCutToTheWidth) {
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 50));
  taken();
  BoardStatus lab = running("lab-2", "/dev/ttyUSB0@10.0.0.5:8765/TOKEN", 0);
  lab.state = BoardState::Failed;
  // The index counts from zero, so this shows as 2/2.
  lab.step_index = 1;
  lab.command = "radio_power";
  // The carriage return and line feed must come out as visible \x0D\x0A. Written raw, they would
  // move the cursor and add a row that the next frame's cursor move does not count.
  lab.error = "Port busy\r\nsecond line of a very long error text that cannot fit";
  time.advance(milliseconds(100));
  view->onBoardChanged(lab);
  const std::string frame = taken();
  EXPECT_EQ(frame,
            "\x1b[1A"
            "\rbench-1  /dev/ttyUSB0                  1/2 update       [==========>         ]  "
            "50%           Writing data\x1b[K\n"
            "\rlab-2    /dev/ttyUSB0@...5:8765/TOKEN  2/2 radio_power                           "
            "             failed: Port busy\\x0D\\x0A\x1b[K\n")
      << "device shortened in its middle, the line cut to 119 of 120 columns, the error's line "
         "end shown";
}

TEST_F(LiveViewTerminal, FinishDrawsTheLastStatesThenTheTable) {
  BoardStatus bench = running("bench-1", "/dev/ttyUSB0", 50);
  bench.started = time.now();
  view->onBoardChanged(bench);
  taken();
  time.advance(std::chrono::seconds(65));
  BoardStatus done = bench;
  done.state = BoardState::Passed;
  done.steps_passed = 2;
  done.step_index = 1;
  done.command = "radio_power";
  done.elapsed_s = 65.4;
  view->finish({done});
  EXPECT_EQ(taken(),
            "\x1b[1A\rbench-1  /dev/ttyUSB0  2/2 radio_power  [====================] 100%  "
            "   1:05  passed\x1b[K\n"
            "\n"
            "Board    Device        Serial  Step  Result  Time    Error\n"
            "bench-1  /dev/ttyUSB0  -       2/2   passed  65.4 s\n"
            "1 board: 1 passed\n")
      << "the step column means the same in both: the step reached";
}

// A running board's time is the runner's clock from its start, redrawn once a second.
TEST_F(LiveViewTerminal, RunningBoardsTimeGoesOnFromItsStart) {
  BoardStatus bench = running("bench-1", "/dev/ttyUSB0", 50);
  // Setting the start 3 seconds back gives 0:03 on the first draw. At 999 ms more the age is 3.999
  // s, which still reads 0:03, so the tick writes nothing; one more millisecond makes it 0:04.
  bench.started = time.now() - std::chrono::seconds(3);
  view->onBoardChanged(bench);
  EXPECT_NE(taken().find("50%     0:03  Writing data"), std::string::npos);
  time.advance(milliseconds(999));
  view->tick();
  EXPECT_EQ(taken(), "");
  time.advance(milliseconds(1));
  view->tick();
  EXPECT_NE(taken().find("50%     0:04  Writing data"), std::string::npos);
}

// More boards than rows: the frame keeps to the rows (it never scrolls), shows the counts, every
// failed board with its hint and the running ones, and folds the rest into a line; a new size
// is taken at the next tick.
TEST(LiveViewFolding, FrameKeepsToTheRowsAndFollowsAResize) {
  std::ostringstream out;
  test::FakeTime time;
  TerminalSize size{100, 8};
  // The size is read through a callback that captures the local variable by reference. Assigning
  // to that variable later is how the test resizes the terminal.
  auto view = makeTerminalView(out, time, [&size] { return size; });
  std::vector<BoardStatus> boards;
  for (int i = 0; i < 10; ++i) {
    BoardStatus b = running("b" + std::to_string(i), "/dev/pts/" + std::to_string(i), 10.0 * i);
    // Gives b0 to b3 passed, b4 to b6 waiting and b7 to b9 running; b9 is then turned into the
    // failed board. The counts and folded lines expected below follow from this split.
    b.state = i < 4 ? BoardState::Passed : i < 7 ? BoardState::Waiting : BoardState::Running;
    boards.push_back(b);
  }
  boards[9].state = BoardState::Failed;
  boards[9].error = "the board refused the write at 0x0007E060 (status 0x01)";
  boards[9].hint = "running it again will not change it";
  for (const BoardStatus& b : boards) {
    // Steps the clock by the full 100 ms hold so that each change is drawn at once and none is
    // left pending for the tick that is measured later.
    time.advance(milliseconds(100));
    view->onBoardChanged(b);
  }
  // The lines of the one frame drawn since the last look, without the cursor moves.
  const auto frameLines = [&out](const std::string& frame) {
    // Emptying the stream here is harmless to the argument, because str() returned a copy. It also
    // means that the next call sees just the next frame.
    out.str("");
    std::vector<std::string> lines;
    std::istringstream in(frame);
    for (std::string line; std::getline(in, line);) {
      // The sequence that clears everything below the cursor is no row and has no carriage return,
      // so it is skipped before the check that follows.
      if (line.starts_with("\x1b[J")) continue;
      const size_t cr = line.find('\r');
      EXPECT_NE(cr, std::string::npos) << "every line is drawn from its start";
      line = line.substr(cr + 1);
      if (const size_t k = line.find("\x1b[K"); k != std::string::npos) line.erase(k);
      lines.push_back(line);
    }
    return lines;
  };
  out.str("");
  time.advance(std::chrono::seconds(1));  // the running boards' time: one redraw
  view->tick();
  std::vector<std::string> lines = frameLines(out.str());
  // With 8 rows a frame may use 7 lines. The counts, two running boards, the failed board, its
  // hint and the folded line make 6, so both running boards and the hint still fit.
  ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "10 boards: 3 waiting, 2 running, 4 passed, 1 failed");
  EXPECT_TRUE(lines[1].starts_with("b7 ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("b8 ")) << lines[2];
  EXPECT_NE(lines[3].find("failed: the board refused"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "    hint: running it again will not change it");
  EXPECT_EQ(lines[5], "3 waiting, 4 passed");
  // A 100-column terminal gets at most 99 characters per line, leaving the last column free.
  for (const std::string& line : lines) EXPECT_LE(line.size(), 99u) << line;

  size = TerminalSize{100, 5};  // room for 4 lines: no hint, one running board folded
  // The clock has not moved since the last frame, so the new size alone must cause this redraw.
  // The 4 lines left are the counts, one running board, the failed board and the folded line.
  view->tick();
  EXPECT_NE(out.str().find("\x1b[J"), std::string::npos) << "the old frame's lines below go";
  lines = frameLines(out.str());
  ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  EXPECT_NE(lines[2].find("failed:"), std::string::npos);
  EXPECT_EQ(lines[3], "3 waiting, 1 more running, 4 passed");

  size = TerminalSize{100, 40};  // every board fits again: a line each, the hint under b9
  view->tick();
  lines = frameLines(out.str());
  // Ten boards and one hint make 11 lines, so the counts line and the folded line are both gone
  // once nothing has to be folded.
  EXPECT_EQ(lines.size(), 11u) << testing::PrintToString(lines);
}

TEST(LiveViewPlain, LinePerQuarterAndPerStepWithoutCarriageReturns) {
  std::ostringstream out;
  auto view = makeLiveView(ViewMode::Plain, out);
  // Steps of 3 never land on 25 or 50, so a line appears at the first value past each quarter: 27,
  // 51 and 75. The line names the quarter but gives the bytes reached, hence 25% beside 17694. The
  // loop ends at 99, and the separate call with 100 brings the last line.
  for (int percent = 0; percent <= 100; percent += 3)
    view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", percent));
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 100));
  view->onStepResult(running("bench-1", "/dev/ttyUSB0", 100),
                     {0, "update", BoardState::Passed, "", 12.34});
  // A second board's transfer stops at 60 % with an error holding a line end.
  for (int percent : {10, 30, 60}) view->onBoardChanged(running("lab-2", "x", percent));
  view->onStepResult(running("lab-2", "x", 60),
                     {0, "update", BoardState::Failed, "Flash write refused\r\nat 0x8000", 3.0});
  EXPECT_EQ(out.str(),
            "bench-1: step 1/2 update: Writing data 25% (17694/65536 bytes)\n"
            "bench-1: step 1/2 update: Writing data 50% (33423/65536 bytes)\n"
            "bench-1: step 1/2 update: Writing data 75% (49152/65536 bytes)\n"
            "bench-1: step 1/2 update: Writing data 100% (65536/65536 bytes)\n"
            "bench-1: step 1/2 update passed (12.3 s)\n"
            "lab-2: step 1/2 update: Writing data 25% (19660/65536 bytes)\n"
            "lab-2: step 1/2 update: Writing data 50% (39321/65536 bytes)\n"
            "lab-2: step 1/2 update failed: Flash write refused\\x0D\\x0Aat 0x8000 (3.0 s)\n");
  EXPECT_EQ(view->redrawDue(), std::nullopt);
}

// A jump straight to 80 % prints one line for the highest quarter reached, 75, and not the ones
// passed over. At the new step index 30 % prints again, although it is lower than what the first
// step had reached.
TEST(LiveViewPlain, NewStepCountsItsQuartersAfreshAndOtherStatesPrintNothing) {
  std::ostringstream out;
  auto view = makeLiveView(ViewMode::Plain, out);
  view->onBoardChanged(running("b", "d", 80));
  BoardStatus next = running("b", "d", 30);
  next.step_index = 1;
  view->onBoardChanged(next);
  BoardStatus waiting = next;
  waiting.state = BoardState::Waiting;
  view->onBoardChanged(waiting);
  EXPECT_EQ(out.str(),
            "b: step 1/2 update: Writing data 75% (52428/65536 bytes)\n"
            "b: step 2/2 update: Writing data 25% (19660/65536 bytes)\n");
}

// The boards go in as passed, failed, not run and come out with the failed one last. A board that
// was not run shows a dash for its step, while the failed one shows 2/2, the step it reached,
// though it passed just one. With no width given, the error stays on its row and the hint lines up
// under the Error column.
TEST(LiveViewSummary, RowPerBoardWithSerialErrorHintAndCounts) {
  std::ostringstream out;
  auto view = makeLiveView(ViewMode::Plain, out);
  BoardStatus passed;
  passed.name = "bench-1";
  passed.device = "/dev/ttyUSB0";
  passed.serial = "0011223344556677";
  passed.step_count = passed.steps_passed = 2;
  passed.state = BoardState::Passed;
  passed.elapsed_s = 14.25;
  BoardStatus failed;
  failed.name = "lab-2";
  failed.device = "/dev/ttyUSB1@10.0.0.5:8765/T";
  failed.step_count = 2;
  failed.steps_passed = 1;
  failed.step_index = 1;
  failed.command = "update";
  failed.state = BoardState::Failed;
  failed.error = "The board refused a flash write";
  failed.hint = "Check the board's lock state";
  failed.elapsed_s = 3;
  BoardStatus not_run;
  not_run.name = "spare";
  not_run.device = "/dev/ttyUSB2";
  not_run.step_count = 2;
  not_run.state = BoardState::NotRun;
  view->finish({passed, failed, not_run});
  EXPECT_EQ(out.str(),
            "\n"
            "Board    Device                        Serial            Step  Result   Time    "
            "Error\n"
            "bench-1  /dev/ttyUSB0                  0011223344556677  2/2   passed   14.2 s\n"
            "spare    /dev/ttyUSB2                  -                 -     not_run  0.0 s\n"
            "lab-2    /dev/ttyUSB1@10.0.0.5:8765/T  -                 2/2   failed   3.0 s   "
            "The board refused a flash write\n"
            "                                                                                "
            "hint: Check the board's lock state\n"
            "3 boards: 1 passed, 1 failed, 1 not_run\n")
      << "the failures last, where a terminal keeps them on the screen";
}

// At the width it is printed at, an error that does not fit goes under its row, indented and
// broken between words only; a board carried over from an earlier run names it and its serial.
TEST(LiveViewSummary, FitsTheWidthAndNamesWhereACarriedBoardPassed) {
  std::ostringstream out;
  // The clock is passed to get at the width parameter behind it; neither board is running, so no
  // expected text depends on the real time.
  auto view = makeLiveView(ViewMode::Plain, out, systemTime(), 100);
  BoardStatus failed;
  failed.name = "b1";
  failed.device = "/dev/pts/5";
  failed.step_count = 1;
  failed.command = "update";
  failed.state = BoardState::Failed;
  failed.error =
      "the board refused the write at 0x0007E060 (status 0x01) while writing "
      "/srv/firmware/releases/2026-12/app.bin (96 of 5000 bytes written from 0x0007E000)";
  failed.hint = "check that the image is built for this board";
  BoardStatus carried;
  carried.name = "b2";
  carried.device = "/dev/pts/6";
  carried.step_count = 1;
  carried.state = BoardState::Passed;
  carried.serial = "00000000cafe0001-000007";
  carried.passed_in = "qvo_runs/r1";
  view->finish({failed, carried});
  std::istringstream lines(out.str());
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_GE(all.size(), 6u) << out.str();
  std::string error_again;
  for (const std::string& line : all) {
    EXPECT_LE(line.size(), 100u) << line;
    // Takes the error's continuation lines by their four-space indent, leaving out the hint, and
    // joins them with single spaces. The result equals the original text only if no word was
    // split, lost or moved.
    if (line.starts_with("    ") && !line.starts_with("    hint:"))
      error_again += (error_again.empty() ? "" : " ") + line.substr(4);
  }
  EXPECT_EQ(error_again, failed.error) << "every word whole, in order:\n" << out.str();
  EXPECT_EQ(all[2].find("the board"), std::string::npos) << "the row itself holds no error";
  EXPECT_NE(out.str().find("\n    hint: check that the image is built for this board\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("b2     /dev/pts/6  00000000cafe0001-000007  1/1   passed  passed in "
                           "qvo_runs/r1"),
            std::string::npos)
      << out.str();
}

// A bench of 9-character names on pseudo-terminals, one board in each state the view shows,
// and optionally a board behind a serial service (a long device name).
std::vector<BoardStatus> benchBoards(bool remote) {
  std::vector<BoardStatus> boards;
  const auto add = [&](BoardState state, const std::string& activity,
                       std::optional<double> percent) {
    BoardStatus b = running(strfmt("bench-%03zu", boards.size() + 1),
                            strfmt("/dev/pts/%zu", boards.size() + 10), percent.value_or(0));
    b.state = state;
    b.activity = activity;
    // Overwrites the 0 that stood in for a missing value. An empty percentage leaves the column
    // blank, which a real 0 might not.
    b.percent = percent;
    b.started = TimePoint{};
    b.elapsed_s = 75;
    boards.push_back(b);
  };
  add(BoardState::Running, "Writing data", 42);
  add(BoardState::Running, "Waiting for update", std::nullopt);
  add(BoardState::Waiting, "Probing", std::nullopt);
  add(BoardState::Passed, "", std::nullopt);
  add(BoardState::Failed, "", std::nullopt);
  boards.back().error = "the board refused the write at 0x00073FF0 (status 0x01)";
  if (remote) boards.front().device = "/dev/ttyUSB0@192.168.100.200:8765/***";
  return boards;
}

// The lines of the last frame drawn, without cursor moves and clears.
std::vector<std::string> lastFrame(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t cr = line.find('\r');
    if (cr == std::string::npos) continue;
    if (cr > 0 && line[cr - 1] == 'A') lines.clear();  // the cursor went up: a new frame
    line = line.substr(cr + 1);
    if (const size_t k = line.find("\x1b[K"); k != std::string::npos) line.erase(k);
    lines.push_back(line);
  }
  return lines;
}

struct ColumnsCase {
  TerminalSize size;
  bool remote;
  std::vector<std::string> frame;
};

// Columns give way in order of worth: at 80 columns the bar goes before the time and the device
// is shortened in its middle, so that every row keeps its board, percent and state; at 132
// every column is there.
TEST(LiveViewColumns, EveryRowShowsItsBoardPercentAndState) {
  const ColumnsCase cases[] = {
      {{80, 24},
       false,
       {"bench-001  /dev/pts/10  1/2 update   42%     1:15  Writing data",
        "bench-002  /dev/pts/11  1/2 update           1:15  Waiting for update",
        "bench-003  /dev/pts/12  1/2 update                 Probing",
        "bench-004  /dev/pts/13  1/2 update  100%     1:15  passed",
        "bench-005  /dev/pts/14  1/2 update           1:15  failed: the board refused th"}},
      {{80, 24},
       true,
       {"bench-001  /dev/t..765/***  1/2 update   42%     1:15  Writing data",
        "bench-002  /dev/pts/11      1/2 update           1:15  Waiting for update",
        "bench-003  /dev/pts/12      1/2 update                 Probing",
        "bench-004  /dev/pts/13      1/2 update  100%     1:15  passed",
        "bench-005  /dev/pts/14      1/2 update           1:15  failed: the board refuse"}},
      {{132, 43},
       true,
       {"bench-001  /dev/ttyUSB0@...200:8765/***  1/2 update  [========>           ]  42%     "
        "1:15  Writing data",
        "bench-002  /dev/pts/11                   1/2 update                                  "
        "1:15  Waiting for update",
        "bench-003  /dev/pts/12                   1/2 update                                  "
        "      Probing",
        "bench-004  /dev/pts/13                   1/2 update  [====================] 100%     "
        "1:15  passed",
        "bench-005  /dev/pts/14                   1/2 update                                  "
        "1:15  failed: the board refused the write at 0"}},
  };
  for (const ColumnsCase& c : cases) {
    std::ostringstream out;
    FakeTime time;
    time.advance(std::chrono::seconds(75));
    auto view = makeTerminalView(out, time, [&c] { return c.size; });
    // No change was reported before, so finish has to draw the whole frame by itself. The text is
    // then cut at the table's heading to leave the frame alone.
    view->finish(benchBoards(c.remote));
    const std::string text = out.str();
    const std::vector<std::string> frame = lastFrame(text.substr(0, text.find("\nBoard ")));
    EXPECT_EQ(frame, c.frame) << c.size.columns << "x" << c.size.rows
                              << (c.remote ? " with a remote board" : "");
    for (const std::string& line : frame)
      EXPECT_LT(line.size(), static_cast<size_t>(c.size.columns)) << line;
  }
}

// 32 boards at their end: the failed and interrupted ones come last in the table, so that they
// are what a terminal of 24 rows keeps on its screen; there the passed boards fold into a count
// when the table would not fit, and on 43 rows every board has its row.
TEST(LiveViewSummary, FailuresLastAndPassedBoardsFoldedWhenTheRowsAreFew) {
  std::vector<BoardStatus> boards;
  for (int i = 0; i < 32; ++i) {
    BoardStatus b = running(strfmt("bench-%03d", i + 1), strfmt("/dev/pts/%d", i), 0);
    b.state = BoardState::Passed;
    b.elapsed_s = 14.5;
    boards.push_back(b);
  }
  // These are indexes, and names count from one, so index 3 is bench-004. Three failed, one
  // interrupted and one not run leave 27 passed out of 32.
  for (const int i : {3, 17, 30}) {
    boards[i].state = BoardState::Failed;
    boards[i].error = "the board refused the write at 0x00073FF0 (status 0x01)";
    boards[i].hint = "running it again will not change it";
  }
  boards[9].state = BoardState::Interrupted;
  boards[9].error = "the terminal was closed (SIGHUP)";
  boards[31].state = BoardState::NotRun;
  const struct {
    TerminalSize size;
    bool folded;
  } cases[] = {{{80, 24}, true}, {{132, 43}, false}};
  for (const auto& c : cases) {
    std::ostringstream out;
    FakeTime time;
    auto view = makeTerminalView(out, time, [&c] { return c.size; });
    view->finish(boards, {"Run directory: qvo_runs/r1"});
    const std::string text = out.str();
    std::vector<std::string> table;
    std::istringstream in(text.substr(text.find("\nBoard ") + 1));
    for (std::string line; std::getline(in, line);) table.push_back(line);
    SCOPED_TRACE(text.substr(text.find("\nBoard ")));
    // A heading, 32 rows, the counts and the run directory already take 35 lines before any error
    // or hint, so the table cannot fit in 24 rows unfolded but can in 43.
    EXPECT_LT(table.size() + 1, static_cast<size_t>(c.size.rows)) << "the blank line too";
    const std::string listing = text.substr(text.find("\nBoard "));
    // bench-002 stands for the passed boards: its row must be missing exactly when the table is
    // folded, and the line that counts the unlisted boards must be present exactly then.
    EXPECT_EQ(listing.find("bench-002") == std::string::npos, c.folded);
    EXPECT_EQ(listing.find("(27 passed boards not listed here: summary.txt lists every board)") !=
                  std::string::npos,
              c.folded);
    // The order of the rows: passed, not run, interrupted, failed; then the counts.
    std::vector<std::string> order;
    for (const std::string& line : table)
      if (line.starts_with("bench-")) order.push_back(line.substr(0, 9));
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(order.end() - 5, order.end()),
              (std::vector<std::string>{"bench-032", "bench-010", "bench-004", "bench-018",
                                        "bench-031"}));
    EXPECT_EQ(order.size(), c.folded ? 5u : 32u);
    ASSERT_GE(table.size(), 2u);
    // One closing line was handed to finish and it is printed last, which puts the counts second
    // from the end.
    EXPECT_EQ(table[table.size() - 2], "32 boards: 27 passed, 3 failed, 1 interrupted, 1 not_run");
    EXPECT_EQ(table.back(), "Run directory: qvo_runs/r1");
  }
}

// A file of the record that cannot be written is said below the frame, where the next frames
// keep it, and again after the table; a pipe has it on standard error at once (the caller's)
// and after its table.
TEST(LiveViewRecordErrors, StayBelowTheFrameAndComeAgainAfterTheTable) {
  // At 91 characters the message is too long for an 80-column row, so the frame needs two lines
  // for it. After the table it is expected whole, on a single line.
  const std::string error =
      "qvo_zigbee fleet: error: cannot write /mnt/small/run/journal.jsonl: No space left on device";
  const std::vector<std::string> after = {"Run directory: /mnt/small/run", "incomplete"};
  std::ostringstream out;
  FakeTime time;
  auto view = makeTerminalView(out, time, [] { return TerminalSize{80, 24}; });
  view->onBoardChanged(running("bench-001", "/dev/pts/3", 10));
  time.advance(milliseconds(100));
  EXPECT_TRUE(view->onRecordError(error));
  // Two further frames are drawn, since one alone would not show that the message is repeated each
  // time. Each has three lines: the board and the two halves of the message.
  for (int percent : {20, 30}) {
    time.advance(milliseconds(100));
    view->onBoardChanged(running("bench-001", "/dev/pts/3", percent));
    const std::vector<std::string> frame = lastFrame(out.str());
    ASSERT_EQ(frame.size(), 3u) << testing::PrintToString(frame);
    EXPECT_NE(frame[0].find(strfmt("%d%%", percent)), std::string::npos) << frame[0];
    EXPECT_EQ(frame[1] + " " + frame[2], error) << "broken between words at 80 columns";
  }
  BoardStatus passed = running("bench-001", "/dev/pts/3", 100);
  passed.state = BoardState::Passed;
  view->finish({passed}, after);
  EXPECT_TRUE(
      out.str().ends_with("1 board: 1 passed\n" + error + "\n" + after[0] + "\n" + after[1] + "\n"))
      << out.str();

  std::ostringstream piped;
  auto plain = makeLiveView(ViewMode::Plain, piped);
  // The result tells the caller whether the view has shown the message. The plain view returns
  // false and writes nothing at this point, but it still keeps the text and prints it between the
  // counts and the closing lines.
  EXPECT_FALSE(plain->onRecordError(error));
  EXPECT_EQ(piped.str(), "");
  plain->finish({passed}, after);
  EXPECT_TRUE(piped.str().ends_with("1 board: 1 passed\n" + error + "\n" + after[0] + "\n" +
                                    after[1] + "\n"))
      << piped.str();
}

}  // namespace
}  // namespace qvo::fleet
