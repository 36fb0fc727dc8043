/*
 * Tests the helpers that command flows share: setting up logging from the arguments, making a file
 * name absolute, reporting a failure, and running a flow's steps between opening and closing the
 * port. The logging tests write into a temporary directory of their own. The frame tests replace
 * the Zigbee factory, so that runBoardFlow talks to a scripted board over a fake line, and judge
 * it by its console text, its return value and the number of closes.
 */
#include "qvo_zigbee/flow_common.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log.hpp"
#include "support/fake_board.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {
namespace {

namespace fs = std::filesystem;

class SetupLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's files.
    dir = fs::temp_directory_path() /
          ("qvo_flow_common_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Logging is reset first so that the log file is closed before its directory is removed.
    log::reset();
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(SetupLoggingTest, AppliesLevelFileAndFormatFromTheArguments) {
  Arguments args;
  args.debug = "WARN";
  args.debug_filename = (dir / "run.log").string();
  args.debug_format = "%(levelno)d %(message)s";
  ASSERT_TRUE(setupLogging(args));
  log::info("below WARN");
  log::warning("kept");
  log::reset();  // closes the file
  std::ifstream in(dir / "run.log");
  std::stringstream text;
  text << in.rdbuf();
  // 30 is the number of the WARN level; the info record ranks below it and leaves no line.
  EXPECT_EQ(text.str(), "30 kept\n");
}

// Each set of arguments has one fault: a log file in a directory that does not exist, a format
// field without its closing type letter, and a level name in lower case.
TEST_F(SetupLoggingTest, RefusesWhatCannotBeSetUp) {
  Arguments missing_dir;
  missing_dir.debug_filename = (dir / "nowhere" / "run.log").string();
  Arguments bad_pattern;
  bad_pattern.debug_format = "%(levelname)";
  Arguments bad_level;
  bad_level.debug = "info";
  for (const Arguments* args : {&missing_dir, &bad_pattern, &bad_level})
    EXPECT_FALSE(setupLogging(*args));
}

TEST(AbsoluteFilename, ResolvesAgainstTheCurrentDirectory) {
  EXPECT_EQ(absoluteFilename("fw.bin"), (fs::current_path() / "fw.bin").string());
  const std::string absolute = (fs::current_path().root_path() / "opt" / "fw.bin").string();
  EXPECT_EQ(absoluteFilename(absolute), absolute);
  // An empty name stays empty instead of turning into the current directory.
  EXPECT_EQ(absoluteFilename(""), "");
}

TEST(FlowFail, LogsCriticalAndGivesMinusOne) {
  test::LogCapture log;
  EXPECT_EQ(flowFail("Update bootloader - fail"), -1);
  EXPECT_EQ(log.text(), "CRITICAL Update bootloader - fail\n");
}

// The frame around a flow's steps, over a scripted board.
class BoardFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ =
        setZigbeeFactory([this](int pv) { return std::make_unique<ZigbeeClass>(pv, ash_); });
    console().setStream(&out);
    args.device = "fake";
    args.debug_format = "%(levelname)s %(message)s";
  }
  void TearDown() override {
    setZigbeeFactory(previous_);
    console().setStream(nullptr);
  }

  // The line is given a pointer to the clock and the board is built on the line, so the order of
  // these members matters.
  test::FakeTime time;
  std::shared_ptr<test::FakeLine> line = std::make_shared<test::FakeLine>(&time);
  test::FakeBoard board{line};
  std::ostringstream out;
  Arguments args;
  test::LogCapture log;

 private:
  std::shared_ptr<AshClass> ash_ = std::make_shared<AshClass>(
      time, [this](const std::string& n, int b) { return test::makeFakePort(line, n, b, true); });
  ZigbeeFactory previous_;
};

const std::string kOpenLine =
    "\rOpenning port                            ..............................                     "
    "       OK\n";
const std::string kCloseLine =
    "\rClose port                               ..............................                     "
    "       OK\n";

TEST_F(BoardFrameTest, StepsRunBetweenOpenAndClose) {
  int calls = 0;
  EXPECT_EQ(runBoardFlow(args,
                         [&](ZigbeeClass&) {
                           ++calls;
                           console().print("step\n");
                           return true;
                         }),
            0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out.str(), kOpenLine + "step\n" + kCloseLine);
  EXPECT_EQ(line->closes, 1);
}

TEST_F(BoardFrameTest, FailedStepEndsAtOnceAndLeavesThePortOpen) {
  EXPECT_EQ(runBoardFlow(args, [](ZigbeeClass&) { return false; }), -1);
  EXPECT_EQ(out.str(), kOpenLine);
  // The flow returns before its close step, so the fake line counts no close.
  EXPECT_EQ(line->closes, 0);
}

TEST_F(BoardFrameTest, FailedConnectRunsNoSteps) {
  board.answer_reset = false;
  bool ran = false;
  // The assignment is also the return value, so a step that did run would report success.
  EXPECT_EQ(runBoardFlow(args, [&](ZigbeeClass&) { return ran = true; }), -1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace qvo
