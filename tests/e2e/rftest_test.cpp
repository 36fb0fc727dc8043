// rftest end to end: simulators on one air, the real tool judging the board under test.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/service_process.hpp"
#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

// Quick restarts so that each case costs seconds, not the defaults' waits.
const std::vector<std::string> kQuickBoard = {"--restart-ms", "100", "--soft-reset", "rstack"};

// The shared quick-restart flags come first, then the air directory, then the case's own flags.
// Simulators built with the same AirDir share one air, so a golden, a board and a jammer can all
// be put on it by passing the same `air`.
std::vector<std::string> onAir(const AirDir& air, std::vector<std::string> extra) {
  std::vector<std::string> args = kQuickBoard;
  args.insert(args.end(), {"--air", air.path()});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The JSON event of a run's output with this name; null when there is none.
nlohmann::json eventOf(const ToolRun& run, const std::string& name) {
  // Reads the output line by line, since each event is a JSON object on a line of its own.
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON parses to a discarded value. That is no object,
    // so the next check skips it, and it also keeps value() from throwing on arrays and plain
    // numbers.
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == name) return event;
  }
  // A JSON null, not an empty object: callers tell "no such event" by is_null() or is_object().
  return nullptr;
}

size_t eventCount(const ToolRun& run, const std::string& name) {
  size_t n = 0;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    // The whole && chain is evaluated before the +=, so a matching line adds 1 and any other adds
    // 0.
    n += event.is_object() && event.value("event", "") == name;
  }
  return n;
}

// "tx 11 PASS, rx 11 FAIL, ..." from the verdict's results.
std::string verdicts(const nlohmann::json& verdict) {
  std::string out;
  // Keeps the order of the results, so a case checks channel order, direction and outcome with one
  // string comparison. The argument must be an object that holds "results", because the const
  // operator[] cannot add a missing key.
  for (const auto& r : verdict["results"])
    out += strfmt("%s%s %d %s", out.empty() ? "" : ", ", r["direction"].get<std::string>().c_str(),
                  r["channel"].get<int>(), r["verdict"].get<std::string>().c_str());
  return out;
}

// Used after a run to show that a board is back in its normal mode and its line is free again: a
// board still in modem mode would not answer.
bool answersInfo(const SimProcess& sim) {
  return sim.runTool({"info"}).exit_status == 0;
}

// One air with the board under test and the golden on it. Check started() on both simulators
// before the first run.
struct Bench {
  explicit Bench(std::vector<std::string> board_args, std::vector<std::string> golden_args = {})
      : board(onAir(air, std::move(board_args))), golden(onAir(air, std::move(golden_args))) {}
  // Puts the subcommand and the golden's line in front of the case's options. The board under test
  // is not named here, as it is the simulator whose runTool is called. --json is what eventOf and
  // eventCount rely on.
  ToolRun rftest(std::vector<std::string> args, const RunOptions& options = {}) const {
    args.insert(args.begin(), {"rftest", "--golden", golden.ptyPath(), "--json"});
    return board.runTool(args, options);
  }
  // Must stay declared before the simulators: members are initialised in this order and both
  // initialisers read air.path(). Destruction runs backwards, so the simulators are gone before
  // the air is.
  AirDir air;
  SimProcess board;
  SimProcess golden;
};

TEST(RftestE2E, RadioCasesOnOneAir) {
  struct Case {
    const char* what;
    std::vector<std::string> board, golden, options;
    int exit_status;
    // Left empty to skip the comparison, as in the 1 % limit case, where only the failure text is
    // checked.
    std::string verdicts;
    std::string missed;  // a text the verdict names, when it fails
  };
  // The two air-loss cases differ only in the limit. Of 200 packets, about 10 are lost at a rate
  // of 0.05, which is near 5 %: over a limit of 1 and under a limit of 10.
  const Case cases[] = {
      {"a healthy pair passes every channel",
       {},
       {},
       {"-n", "30"},
       0,
       "tx 11 PASS, rx 11 PASS, tx 18 PASS, rx 18 PASS, tx 26 PASS, rx 26 PASS",
       ""},
      {"a long cable fails the RSSI and passes PER",
       {"--path-loss", "65"},
       {},
       {"-ch", "11", "-n", "30"},
       1,
       "tx 11 FAIL, rx 11 FAIL",
       "below --min-rssi -80"},
      {"a deaf board fails only what it should hear",
       {"--radio", "deaf"},
       {},
       {"-ch", "11,26", "-n", "20"},
       1,
       "tx 11 PASS, rx 11 FAIL, tx 26 PASS, rx 26 FAIL",
       "PER 100.0 % above --max-per 5"},
      {"a mute board fails only what it should send",
       {"--radio", "mute"},
       {},
       {"-ch", "11", "-n", "20"},
       1,
       "tx 11 FAIL, rx 11 PASS",
       "PER 100.0 % above --max-per 5"},
      {"5 % lost in the air fails a 1 % limit",
       {"--air-loss", "0.05", "--seed", "3"},
       {"--air-loss", "0.05", "--seed", "4"},
       {"-ch", "18", "-n", "200", "--max-per", "1"},
       1,
       "",
       "above --max-per 1"},
      {"and passes a 10 % one",
       {"--air-loss", "0.05", "--seed", "3"},
       {"--air-loss", "0.05", "--seed", "4"},
       {"-ch", "18", "-n", "200", "--max-per", "10"},
       0,
       "tx 18 PASS, rx 18 PASS",
       ""},
  };
  for (const Case& c : cases) {
    // Fresh simulators for each case, so no radio setting or mode carries over.
    Bench bench(c.board, c.golden);
    ASSERT_TRUE(bench.board.started() && bench.golden.started()) << c.what;
    const ToolRun run = bench.rftest(c.options);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.what << "\n" << run.err;
    const nlohmann::json verdict = eventOf(run, "rf_verdict");
    // Stops here when there is no verdict, since indexing a null below would throw.
    ASSERT_TRUE(verdict.is_object()) << c.what << "\n" << run.out;
    // The first case names no channels and gets 11, 18 and 26, so it expects 3 x 2 = 6 events.
    EXPECT_EQ(eventCount(run, "rf_channel"), verdict["results"].size())
        << c.what << ": an event per channel and direction as it is measured";
    if (!c.verdicts.empty()) {
      EXPECT_EQ(verdicts(verdict), c.verdicts) << c.what;
    }
    if (!c.missed.empty()) {
      EXPECT_NE(verdict.dump().find(c.missed), std::string::npos) << c.what;
    }
    EXPECT_TRUE(answersInfo(bench.board)) << c.what << ": the board was left in modem mode";
    EXPECT_TRUE(answersInfo(bench.golden)) << c.what << ": the golden was left in modem mode";
  }
}

TEST(RftestE2E, AJammedChannelFailsThatChannelOnly) {
  Bench bench({});
  // Declared after the bench, so it is destroyed before the air it uses.
  SimProcess jammer(onAir(bench.air, {}));
  ASSERT_TRUE(bench.board.started() && bench.golden.started() && jammer.started());
  // The carrier goes on for a minute on the board; the tool is stopped once it has started it.
  RunOptions started;
  started.sigint_after = "Openning port";
  started.sigint_after_count = 2;
  started.timeout = std::chrono::milliseconds(20000);
  // The result is not checked: a carrier that never started shows up below as channel 18 passing.
  jammer.runTool({"radiotest", "-m", "CARRIER", "-c", "18", "-t", "60000"}, started);
  const ToolRun run = bench.rftest({"-n", "20"});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(verdicts(eventOf(run, "rf_verdict")),
            "tx 11 PASS, rx 11 PASS, tx 18 FAIL, rx 18 FAIL, tx 26 PASS, rx 26 PASS");
}

TEST(RftestE2E, NoVerdictWhenTheGoldenIsDeadOrAFirmwareHasNoModemTest) {
  struct Case {
    const char* what;
    std::vector<std::string> board, golden;
    // Only a part of the message. Two of the texts stop at "on " because the device path that
    // follows changes from run to run.
    std::string error;
    bool golden_comes_back = true;  // a board deaf to the frame link cannot be sent back
  };
  const Case cases[] = {
      {"nothing crosses: the golden is named a suspect",
       {},
       {"--radio", "dead"},
       "the golden, the board or the fixture is suspect; no verdict"},
      {"a board that refuses modem mode",
       {"--radiotest-status", "1"},
       {},
       "the board under test on "},
      {"a golden that never answers the long-buffer write",
       {},
       {"--modem-no-ack"},
       "the golden on ",
       false},
  };
  for (const Case& c : cases) {
    Bench bench(c.board, c.golden);
    ASSERT_TRUE(bench.board.started() && bench.golden.started()) << c.what;
    const ToolRun run = bench.rftest({"-ch", "11,18", "-n", "10"});
    EXPECT_EQ(run.exit_status, kToolFailed) << c.what;
    EXPECT_TRUE(eventOf(run, "rf_verdict").is_null()) << c.what << ": no verdict";
    // A run without a verdict must still report a result event: value() throws on the null that
    // eventOf returns otherwise.
    const std::string error = eventOf(run, "result").value("error", "");
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << "\n" << error;
    // The firmware hint is expected only where one board refused or never answered, not where the
    // air is dead.
    if (c.error.find("suspect") == std::string::npos) {
      EXPECT_NE(error.find("this board's firmware has no modem radio test"), std::string::npos)
          << error;
    }
    EXPECT_TRUE(answersInfo(bench.board)) << c.what;
    // Checked both ways: the golden that cannot be sent back must really fail to answer.
    EXPECT_EQ(answersInfo(bench.golden), c.golden_comes_back) << c.what;
  }
}

// Ctrl+C, SIGTERM and a reader that goes away (SIGPIPE) each end the run without a verdict,
// and both boards are back in their normal mode.
TEST(RftestE2E, InterruptedMidTestBothBoardsAnswerInfo) {
  struct Case {
    int signal;  // 0: standard output is closed instead
    // A shell-style status for the last two cases: 128 + 15 = 143 for SIGTERM and 128 + 13 = 141
    // for SIGPIPE. SIGINT ends as an ordinary tool failure.
    int exit_status;
  };
  // Matched against the raw JSON text, so the quotes and the missing space after the colon matter.
  const std::string first_measured = "\"step\":\"Channel 11 board -> golden\"";
  for (const Case& c :
       {Case{SIGINT, kToolFailed}, Case{SIGTERM, 128 + SIGTERM}, Case{0, 128 + SIGPIPE}}) {
    Bench bench({});
    ASSERT_TRUE(bench.board.started() && bench.golden.started());
    RunOptions mid;
    if (c.signal != 0) {
      mid.sigint_after = first_measured;
      mid.signal = c.signal;
    } else {
      mid.close_output_after = first_measured;
    }
    const ToolRun run = bench.rftest({"-n", "200"}, mid);
    // Proves that the interruption took place, so a run that ended by itself cannot pass for an
    // interrupted one.
    EXPECT_TRUE(run.sigint_sent || run.output_closed) << run.out;
    EXPECT_EQ(run.exit_status, c.exit_status) << c.signal << "\n" << run.err;
    EXPECT_TRUE(eventOf(run, "rf_verdict").is_null());
    EXPECT_TRUE(answersInfo(bench.board)) << c.signal;
    EXPECT_TRUE(answersInfo(bench.golden)) << c.signal;
  }
}

// The golden may stand on another machine, reached through its serial service.
TEST(RftestE2E, AGoldenBehindASerialServiceJudgesTheBoardAlike) {
  Bench bench({});
  // Started with its defaults, which offer pseudo-terminals; the golden's line is one.
  ServiceProcess service;
  ASSERT_TRUE(bench.board.started() && bench.golden.started() && service.started());
  // Spelled out because Bench::rftest names the golden by its local path only.
  const ToolRun run =
      bench.board.runTool({"rftest", "--golden", bench.golden.ptyPath() + "@" + service.host(),
                           "-ch", "11", "-n", "20", "--json"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(verdicts(eventOf(run, "rf_verdict")), "tx 11 PASS, rx 11 PASS");
  // Runs on the golden's line directly, so it also needs the service to have let go of that line.
  EXPECT_TRUE(answersInfo(bench.golden));
}

TEST(RftestE2E, UsageErrors) {
  // After the missing golden come a repeated channel, a channel out of range, a percentage over
  // 100, a zero count, a minimum RSSI above the maximum, and one device given for both boards. No
  // simulator is needed.
  const std::vector<std::vector<std::string>> bad = {
      {"rftest", "-d", "/dev/null"},  // no golden
      {"rftest", "-d", "/dev/null", "--golden", "/dev/zero", "-ch", "11,11"},
      {"rftest", "-d", "/dev/null", "--golden", "/dev/zero", "-ch", "300"},
      {"rftest", "-d", "/dev/null", "--golden", "/dev/zero", "--max-per", "101"},
      {"rftest", "-d", "/dev/null", "--golden", "/dev/zero", "-n", "0"},
      {"rftest", "-d", "/dev/null", "--golden", "/dev/zero", "--min-rssi", "-20", "--max-rssi",
       "-80"},
      {"rftest", "-d", "/dev/null", "--golden", "/dev/null"},
  };
  for (const auto& args : bad) {
    const ToolRun run = runQvoZigbee(args);
    EXPECT_EQ(run.exit_status, 2) << args.back() << "\n" << run.err;
  }
}

}  // namespace
}  // namespace qvo::e2e
