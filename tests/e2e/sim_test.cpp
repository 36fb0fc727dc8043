// The simulator itself as a process: its terminal, its state file, its command line and its
// robustness. What the tool does against it is tested by the command tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

// Cuts the default 60 s to 5 s for simulator runs that should end at once; if one starts serving
// by mistake, it is killed and the test goes on.
RunOptions quick() {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(5000);
  return options;
}

// Writes bytes into the line as a careless host would, then closes it again.
void writeToLine(const std::string& pty, const Bytes& bytes) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
  const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(PomeloSimProcess, PrintsItsTerminalAndServesTheToolAcrossReopens) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  // rfind() with position 0 can match just at the start, so this is a prefix check.
  EXPECT_EQ(sim.ptyPath().rfind("/dev/pts/", 0), 0u) << sim.ptyPath();
  const nlohmann::json before = sim.state();
  ASSERT_TRUE(before.is_object()) << "no state file at start";
  EXPECT_FALSE(before["final"].get<bool>());

  // Each run opens and closes the terminal anew; the second shows that the simulator outlives the
  // first close. The counters checked below add up over both runs, with one reset for each.
  for (int run = 0; run < 2; ++run) {
    const ToolRun info = sim.runTool({"info"});
    EXPECT_EQ(info.exit_status, 0) << info.err;
    EXPECT_NE(info.out.find("MFG_BOARD_NAME:"), std::string::npos) << info.out;
  }
  const nlohmann::json state = sim.stop();
  EXPECT_EQ(sim.exitStatus(), 0);
  EXPECT_TRUE(state["final"].get<bool>());
  EXPECT_EQ(state["board"]["ash_resets"], 2);
  EXPECT_EQ(state["board"]["ezsp_commands"], 8);  // version, block, two tokens; twice
  EXPECT_GT(state["line"]["bytes_to_host"].get<int>(), 0);
  EXPECT_GT(state["line"]["bytes_from_host"].get<int>(), 0);
}

// -vv shows each frame's bytes as they cross the line, both ways.
TEST(PomeloSimProcess, DebugLogShowsTheFramesBothWays) {
  // The bytes appear in sim.log, the simulator's standard error, which is read after stop() so
  // that the log is complete.
  SimProcess sim({"-vv"});
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.runTool({"info"}).exit_status, 0);
  sim.stop();
  const std::string log = sim.logText();
  EXPECT_NE(log.find("ash <- C0 38 BC 7E\n"), std::string::npos) << log;  // RST
  EXPECT_NE(log.find("ash -> C1 02 0B "), std::string::npos) << log;      // RSTACK
  // The version command with protocol version 13, and the board's reply to it.
  EXPECT_NE(log.find("ash <- 00 42 21 A8 59 7C 05 7E\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ash -> 01 "), std::string::npos) << log;
}

TEST(PomeloSimProcess, SurvivesGarbageAndStillAnswers) {
  SimProcess sim({"-v"});
  ASSERT_TRUE(sim.started());
  Bytes garbage;
  // Yields values from 0 to 250 in a fixed, repeatable order: 0, 37, 74 and so on, with i = 7
  // giving 259 % 251 = 8. The frame end byte 0x7E is replaced by 0, so none of these 3000 bytes
  // closes a frame.
  for (int i = 0; i < 3000; ++i)
    garbage.push_back(static_cast<uint8_t>(i * 37 % 251 == 0x7E ? 0 : i * 37 % 251));
  // A reset frame with zeros where the valid one, seen in the log test above, has 38 BC.
  const Bytes bad_crc_rst = {0x1A, 0xC0, 0x00, 0x00, 0x7E};
  // Has no closing 0x7E, so the line is left in the middle of a frame when the tool opens it next.
  const Bytes truncated = {0x25, 0x42, 0x21};
  garbage.insert(garbage.end(), bad_crc_rst.begin(), bad_crc_rst.end());
  garbage.insert(garbage.end(), truncated.begin(), truncated.end());
  writeToLine(sim.ptyPath(), garbage);

  const ToolRun info = sim.runTool({"info"});
  EXPECT_EQ(info.exit_status, 0) << info.err;
  const nlohmann::json state = sim.stop();
  EXPECT_EQ(sim.exitStatus(), 0) << sim.logText();
  EXPECT_GT(state["board"]["bad_frames"].get<int>(), 0);
  // At least the 3000 + 5 + 3 = 3008 bytes written here; the tool's own traffic comes on top.
  EXPECT_GE(state["line"]["bytes_from_host"].get<size_t>(), garbage.size());
}

TEST(PomeloSimProcess, InfoUnderBoardVariants) {
  // line_rate is the value expected in the state file, where 0 stands for a line that is not
  // paced. An exit_status of 255 is the tool's -1 as a shell sees it.
  struct Case {
    std::vector<std::string> options;
    int exit_status;
    int line_rate;
  };
  const Case cases[] = {
      {{"--line-rate", "57600"}, 0, 57600},
      {{"--block-length", "49"}, 0, 0},
      {{"--never-answer"}, 255, 0},
  };
  for (const auto& c : cases) {
    // A new simulator for each case, so counters and options do not carry over.
    SimProcess sim(c.options);
    ASSERT_TRUE(sim.started());
    const ToolRun info = sim.runTool({"info"});
    EXPECT_EQ(info.exit_status, c.exit_status) << c.options[0] << "\n" << info.err;
    const nlohmann::json line = sim.stop()["line"];
    EXPECT_EQ(line["line_rate"], c.line_rate);
    // Only a paced line has release times to be late for.
    EXPECT_EQ(line["release_late_us"]["count"].get<int>() > 0, c.line_rate != 0) << line.dump();
  }
}

TEST(PomeloSimProcess, ModemModeIsRecordedAndTheToolCanBeInterrupted) {
  SimProcess sim({"--notify-interval-ms", "50", "--restart-ms", "200"});
  ASSERT_TRUE(sim.started());
  RunOptions options;
  options.timeout = std::chrono::milliseconds(30000);
  // The interrupt waits for a count of 2 in the output, so reports have demonstrably reached the
  // tool before it is stopped. That is also why at least 2 notifications are expected below.
  options.sigint_after = "Radio rx ok: 2";
  const ToolRun run = sim.runTool({"radiotest", "-m", "MODEM", "-c", "20"}, options);
  EXPECT_TRUE(run.sigint_sent) << run.out << run.err;
  EXPECT_FALSE(run.timed_out);
  // A program killed by the signal would show -1 here, so 0 proves that the tool handled the
  // interrupt and exited by itself.
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const nlohmann::json state = sim.stop();
  const nlohmann::json& modem = state["board"]["modem"];
  EXPECT_EQ(modem["string_hex"], "140F0E11223344550F778899AABBCCDDEE");
  EXPECT_EQ(modem["string_address"], 0xABCD00);
  EXPECT_GE(modem["notifications_sent"].get<int>(), 2);
  EXPECT_EQ(state["board"]["radio_test"]["mode"], 5);
  EXPECT_FALSE(modem["active"].get<bool>()) << "the closing soft reset ends modem mode";
}

TEST(PomeloSimProcess, CommandLineErrorsAndHelp) {
  const ToolRun help = runProgram(POMELO_SIM_BIN, {"--help"}, quick());
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--line-rate BAUD"), std::string::npos);

  // Covers an unknown option, a missing value, numbers outside their range such as 256, 1.5 and
  // -3, words that are not accepted, and a serial record of 2 bytes where serialRecordHex() builds
  // 16. The option comes first in each entry because the loop looks for args[0] in the error text.
  const std::vector<std::vector<std::string>> bad = {
      {"--no-such-option"},  {"--restart-ms"},          {"--lock-status", "256"},
      {"--sn", "0011"},      {"--soft-reset", "later"}, {"--radio", "broken"},
      {"--air-loss", "1.5"}, {"--path-loss", "-3"}};
  for (const auto& args : bad) {
    const ToolRun run = runProgram(POMELO_SIM_BIN, args, quick());
    EXPECT_EQ(run.exit_status, 2) << args[0];
    EXPECT_NE(run.err.find(args[0]), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << "no terminal may be offered on a usage error";
  }
}

// A board in modem mode hears what another on the same air sends on its channel.
TEST(PomeloSimProcess, TwoSimulatorsOnOneAirHearEachOther) {
  // Declared before the simulators, so it is destroyed after them and the directory outlasts its
  // users.
  AirDir air;
  SimProcess listener({"--air", air.path(), "--restart-ms", "100"});
  SimProcess sender({"--air", air.path(), "--restart-ms", "100", "--path-loss", "50"});
  SimProcess elsewhere({"--air", air.path(), "--restart-ms", "100"});
  ASSERT_TRUE(listener.started() && sender.started() && elsewhere.started());
  const std::vector<std::string> modem = {"radiotest", "-m", "MODEM", "-om", "-c", "18"};
  std::vector<std::string> other_channel = modem;
  // The channel is the last argument, so replacing it is enough to move this board from 18 to 26.
  other_channel.back() = "26";
  // The order matters: runTool() returns when the tool has ended, so both receivers are set up
  // before the sender transmits. Started later, the listener would miss the one frame counted
  // below.
  ASSERT_EQ(listener.runTool(modem).exit_status, 0);
  ASSERT_EQ(elsewhere.runTool(other_channel).exit_status, 0);
  ASSERT_EQ(sender.runTool(modem).exit_status, 0);  // its test string goes out on channel 18

  const nlohmann::json heard = listener.stop()["board"]["modem"];
  EXPECT_EQ(heard["air_heard"], 1) << heard.dump();
  EXPECT_EQ(heard["notifications_sent"], 1) << "only the frame heard is reported";
  EXPECT_EQ(elsewhere.stop()["board"]["modem"]["air_heard"], 0) << "channel 26 heard nothing";
  EXPECT_EQ(sender.stop()["board"]["modem"]["air_sent"], 1);
}

TEST(PomeloSimProcess, AnAirThatOtherUsersCanWriteIsRefused) {
  AirDir air;
  // mkdtemp() makes the directory for its owner alone; this opens it to everyone to provoke the
  // refusal.
  ASSERT_EQ(chmod(air.path().c_str(), 0777), 0);
  const ToolRun run = runProgram(POMELO_SIM_BIN, {"--air", air.path()}, quick());
  // Status 1 sets this refusal apart from the usage errors above, which end with 2.
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("can be written by other users"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << "no terminal is offered";
}

TEST(PomeloSimProcess, StopsOnSigintWithAFinalState) {
  SimProcess sim({"--flash-dump", "flash.bin"});
  ASSERT_TRUE(sim.started());
  // Takes the pid from the state file, since SimProcess does not expose it, and signals directly
  // because stop() sends SIGTERM.
  ASSERT_EQ(kill(sim.state()["pid"].get<pid_t>(), SIGINT), 0);
  // Still needed to reap the process and fetch its status. If it has already ended, the extra
  // SIGTERM has no effect, as the pid stays reserved until then.
  const nlohmann::json state = sim.stop();
  EXPECT_EQ(sim.exitStatus(), 0);
  EXPECT_TRUE(state["final"].get<bool>());
  // The state holds the path as given, while the file is looked up in the private directory, which
  // is the simulator's working directory.
  EXPECT_EQ(state["flash_dump"]["path"], "flash.bin");
  EXPECT_TRUE(std::filesystem::exists(sim.path("flash.bin")));
}

}  // namespace
}  // namespace qvo::e2e
