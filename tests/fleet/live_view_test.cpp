#include "fleet/live_view.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_port.hpp"

namespace qvo::fleet {
namespace {

using std::chrono::milliseconds;
using test::FakeTime;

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

struct LiveViewTerminal : ::testing::Test {
  std::ostringstream out;
  FakeTime time;
  std::unique_ptr<LiveView> view = makeLiveView(ViewMode::Terminal, out, time, 120);

  std::string taken() {
    std::string text = out.str();
    out.str("");
    return text;
  }
};

const std::string kBenchLine =
    "\rbench-1  /dev/ttyUSB0  1/2   update       [==========>         ]  50%  Writing data\x1b[K\n";

TEST_F(LiveViewTerminal, DrawsAtOnceThenHoldsChangesForATenthOfASecond) {
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 50));
  EXPECT_EQ(taken(), kBenchLine);
  EXPECT_EQ(view->redrawDue(), std::nullopt);

  time.advance(milliseconds(40));
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 60));
  time.advance(milliseconds(40));
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 75));
  EXPECT_EQ(taken(), "") << "changes within 100 ms are held back";
  ASSERT_TRUE(view->redrawDue());
  EXPECT_EQ(*view->redrawDue(), TimePoint{} + milliseconds(100));

  time.advance(milliseconds(19));
  view->tick();
  EXPECT_EQ(taken(), "");
  time.advance(milliseconds(1));
  view->tick();
  EXPECT_EQ(taken(),
            "\x1b[1A\rbench-1  /dev/ttyUSB0  1/2   update       [===============>    ]  75%  "
            "Writing data\x1b[K\n")
      << "one redraw, over the line drawn before, with the latest state";
  EXPECT_EQ(view->redrawDue(), std::nullopt);
  view->tick();
  EXPECT_EQ(taken(), "");
}

TEST_F(LiveViewTerminal, RedrawsEveryBoardAlignedAndCutToTheWidth) {
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 50));
  taken();
  BoardStatus lab = running("lab-2", "/dev/ttyUSB0@10.0.0.5:8765/TOKEN", 0);
  lab.state = BoardState::Failed;
  lab.step_index = 1;
  lab.command = "radio_power";
  lab.error = "Port busy\r\nsecond line of a very long error text that cannot fit";
  time.advance(milliseconds(100));
  view->onBoardChanged(lab);
  const std::string frame = taken();
  EXPECT_EQ(frame,
            "\x1b[1A"
            "\rbench-1  /dev/ttyUSB0                  1/2   update       [==========>         ]  "
            "50%  Writing data\x1b[K\n"
            "\rlab-2    /dev/ttyUSB0@10.0.0.5:8765/T  2/2   radio_power                           "
            "    failed: Port busy\\x0D\\x0Asecond \x1b[K\n")
      << "device cut to its column, the line to 119 of 120 columns, the error's line end shown";
}

TEST_F(LiveViewTerminal, FinishDrawsTheLastStatesThenTheTable) {
  view->onBoardChanged(running("bench-1", "/dev/ttyUSB0", 50));
  taken();
  BoardStatus done = running("bench-1", "/dev/ttyUSB0", 100);
  done.state = BoardState::Passed;
  done.steps_passed = 2;
  done.step_index = 1;
  done.command = "radio_power";
  view->finish({done});  // not held back, though within the tenth of a second
  EXPECT_EQ(taken(),
            "\x1b[1A\rbench-1  /dev/ttyUSB0  2/2   radio_power  [====================] 100%  "
            "passed\x1b[K\n"
            "\n"
            "Board    Device        Serial  Steps  Result  Time   Error\n"
            "bench-1  /dev/ttyUSB0  -       2/2    passed  0.0 s\n"
            "1 board: 1 passed\n");
}

TEST(LiveViewPlain, LinePerQuarterAndPerStepWithoutCarriageReturns) {
  std::ostringstream out;
  auto view = makeLiveView(ViewMode::Plain, out);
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
            "Board    Device                        Serial            Steps  Result   Time    "
            "Error\n"
            "bench-1  /dev/ttyUSB0                  0011223344556677  2/2    passed   14.2 s\n"
            "lab-2    /dev/ttyUSB1@10.0.0.5:8765/T  -                 1/2    failed   3.0 s   "
            "The board refused a flash write\n"
            "                                                                                 "
            "hint: Check the board's lock state\n"
            "spare    /dev/ttyUSB2                  -                 0/2    not_run  0.0 s\n"
            "3 boards: 1 passed, 1 failed, 1 not_run\n");
}

}  // namespace
}  // namespace qvo::fleet
