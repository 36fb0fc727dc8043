// radiotest, pti, uart and radio_power of the real qvo_zigbee against pomelo_sim.
#include <gtest/gtest.h>
#include "support/console_text.hpp"

#include <algorithm>
#include <sstream>

#include "common/strfmt.hpp"
#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

// The tool's exit status for arguments it refuses, distinct from kToolFailed for a run that
// started and failed.
constexpr int kUsageError = 2;
constexpr uint32_t kModemStringAddress = 0xABCD00;

using test::stepText;
// Neither text has the carriage return that precedes it in the raw output. Lists from steps()
// compare with them directly, while comparisons of raw text have to add the "\r" themselves.
const std::string kOpen = stepText("Openning port", "OK");
const std::string kClose = stepText("Close port", "OK");

// The step lines of a run, in order (notification lines left out).
std::vector<std::string> steps(const ToolRun& run) {
  // Step lines are recognised by their run of 30 dots, which the notification lines do not have.
  // The order and any repeats are kept.
  std::vector<std::string> out;
  for (const std::string& l : screen(run.out))
    if (l.find("..............................") != std::string::npos) out.push_back(l);
  return out;
}

// What follows the second "Openning port" line: the frame link's part of a radiotest run.
std::string afterLinkOpened(const ToolRun& run) {
  // The newline belongs to the marker, so the returned text starts right at the next line. With
  // fewer than two such lines the result is empty, and the caller's comparison then fails. The
  // text is raw, so a later step line still begins with its carriage return.
  const std::string marker = kOpen + "\n";
  const size_t first = run.out.find(marker);
  if (first == std::string::npos) return {};
  const size_t second = run.out.find(marker, first + marker.size());
  return second == std::string::npos ? std::string{} : run.out.substr(second + marker.size());
}

// For commands that run until Ctrl+C: the tool gets SIGINT once this text has appeared in its
// output. The 20 second limit ends a run in which the text does not come.
RunOptions interruptAfter(const std::string& text) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(20000);
  options.sigint_after = text;
  return options;
}

// One known notification as the tool prints it. The bytes each have a space before them, so the
// hex line begins with one.
const std::string kNotification =
    "Radio channelHoppingChannelIndex: 0x3\nRadio rssi: 200\n 41 88 01 CD AB FF FF 00 00\n";

// Fixes the command's defaults by what reaches the board, not by what the tool says it will send.
// The port is opened a second time for the frame link, but with the default mode nothing is
// requested over it.
TEST(RadiotestE2E, DefaultsReachTheBoardAndTheLineIsOnlyHeld) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"radiotest"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(steps(run), (std::vector<std::string>{kOpen, kClose, kOpen, kClose}));

  const nlohmann::json state = sim.stop();
  const nlohmann::json& test = state["board"]["radio_test"];
  EXPECT_EQ(test["mode"], 4);
  EXPECT_EQ(test["region"], 249);
  EXPECT_EQ(test["channel"], 11);
  EXPECT_EQ(test["power"], 180);
  EXPECT_EQ(test["time_ms"], 1000);
  EXPECT_EQ(state["board"]["soft_resets"], 1);
  EXPECT_EQ(state["board"]["modem"]["requests"], 0);  // nothing goes over the frame link
}

// The frame can be checked by hand. 19 is 25, the bytes between the leading 01 and the checksum;
// AB CD 00 is kModemStringAddress; 11 is 17, the length of the string, whose first byte is the
// channel (0B for 11, 14 for 20). The checksum is 0xFF XORed with the bytes after the leading 01.
// The two channels differ by 0B ^ 14 = 1F, and so do the checksums: 26 ^ 1F = 39.
TEST(RadiotestE2E, ModemStringFrameOnChannels11And20WithTheModemKeptOpen) {
  struct Case {
    const char* channel;
    const char* frame;  // as the tool logs its write
    const char* string_hex;
  };
  const Case cases[] = {
      {"11", " 01 19 00 2B AB CD 00 00 11 0B 0F 0E 11 22 33 44 55 0F 77 88 99 AA BB CC DD EE 26",
       "0B0F0E11223344550F778899AABBCCDDEE"},
      {"20", " 01 19 00 2B AB CD 00 00 11 14 0F 0E 11 22 33 44 55 0F 77 88 99 AA BB CC DD EE 39",
       "140F0E11223344550F778899AABBCCDDEE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    // The INFO level is needed because the written frame is looked for in the log. With
    // --opened_modem the run ends by itself, so no interrupt is set.
    const ToolRun run = sim.runTool(
        {"radiotest", "-m", "MODEM", "-c", c.channel, "--opened_modem=1", "-dbg", "INFO"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The text before the frame and the newline after it pin both ends, so extra bytes on either
    // side fail the match.
    EXPECT_NE(run.err.find(std::string("):") + c.frame + "\n"), std::string::npos) << run.err;
    // Compared in full: between the notice and the close no notification may be printed, since the
    // tool does not stay to listen.
    EXPECT_EQ(afterLinkOpened(run), "(!) KEEP MODEM OPENED\n\r" + kClose + "\n");

    const nlohmann::json state = sim.stop();
    const nlohmann::json& modem = state["board"]["modem"];
    EXPECT_EQ(modem["string_hex"], c.string_hex);
    EXPECT_EQ(modem["string_address"], kModemStringAddress);
    EXPECT_EQ(modem["requests"], 1);
    EXPECT_TRUE(modem["active"].get<bool>());  // no reset: the board stays in modem mode
    EXPECT_EQ(state["board"]["soft_resets"], 1);
  }
}

// The runs depend on each other and share one simulator: the first leaves the board in modem mode,
// the second shows that info cannot reach it, modem_exit brings it back, and the last proves it.
TEST(ModemExitE2E, BoardLeftInModemModeAnswersInfoAgainAfterModemExit) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(sim.runTool({"radiotest", "-m", "MODEM", "-om"}).exit_status, 0);
  const ToolRun stuck = sim.runTool({"info"});
  EXPECT_EQ(stuck.exit_status, kToolFailed) << "a board in modem mode does not speak ASH";

  const ToolRun exit = sim.runTool({"modem_exit"});
  EXPECT_EQ(exit.exit_status, 0) << exit.err;
  EXPECT_EQ(exit.out, "\r" + stepText("Modem exit", "OK") + "\n");
  const ToolRun info = sim.runTool({"info"});
  EXPECT_EQ(info.exit_status, 0) << info.err;
  EXPECT_NE(info.out.find("BOARD INFORMATION"), std::string::npos);

  const nlohmann::json state = sim.stop();
  EXPECT_FALSE(state["board"]["modem"]["active"].get<bool>());
  EXPECT_EQ(state["board"]["soft_resets"], 2);  // the radio test's and the serial-API one
}

// A board that answers already must not be restarted, hence zero soft resets, and the step still
// ends in OK.
TEST(ModemExitE2E, BoardThatAlreadySpeaksAshIsReachedAtOnce) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const ToolRun exit = sim.runTool({"modem_exit"});
  EXPECT_EQ(exit.exit_status, 0) << exit.err;
  EXPECT_EQ(steps(exit), (std::vector<std::string>{stepText("Modem exit", "OK")}));
  EXPECT_EQ(sim.stop()["board"]["soft_resets"], 0);
}

// The failed step is printed even though the port could not be opened, with the reason on standard
// error.
TEST(ModemExitE2E, MissingDeviceFailsAtOnce) {
  const ToolRun exit = runQvoZigbee({"modem_exit", "-d", "/dev/qvo-no-such-line"});
  EXPECT_EQ(exit.exit_status, kToolFailed);
  EXPECT_EQ(steps(exit), (std::vector<std::string>{stepText("Modem exit", "FAIL")}));
  EXPECT_NE(exit.err.find("Unable to connect to device"), std::string::npos) << exit.err;
}

TEST(RadiotestE2E, ReceiveLoopPrintsUntilInterruptedThenResetsTheBoard) {
  // Notification 2 has a bad checksum, 3 an unknown function id, 4 both.
  SimProcess sim({"--notify-unknown-every", "3", "--notify-bad-checksum-every", "2"});
  ASSERT_TRUE(sim.started());
  // The interrupt waits for the second good notification, so the unknown one between the two has
  // been printed by then.
  const ToolRun run = sim.runTool({"radiotest", "-m", "MODEM"}, interruptAfter("Radio rx ok: 2"));
  EXPECT_TRUE(run.sigint_sent);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;

  const std::string link_part = afterLinkOpened(run);
  // A frame with a bad checksum leaves nothing in this text: it is rejected on the link and
  // counted neither as ok nor as fail. An unknown notification does count as a fail, and the ok
  // counter goes on from 1 to 2 across it.
  const std::string expected_start = kNotification + "Radio rx ok: 1\n\n" +
                                     "Unknown notification\nRadio rx fail: 1\n\n" + kNotification +
                                     "Radio rx ok: 2\n\n";
  // Only the start is compared, because further notifications may be printed before the interrupt
  // takes effect.
  EXPECT_EQ(link_part.substr(0, expected_start.size()), expected_start) << run.out;
  const std::vector<std::string> lines = steps(run);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kClose);
  EXPECT_EQ(lines.size(), 4u);

  const nlohmann::json state = sim.stop();
  const nlohmann::json& modem = state["board"]["modem"];
  // A lower bound, since the number of rejected frames depends on when the interrupt arrives.
  EXPECT_GE(modem["host_naks"].get<int>(), 1);  // the bad checksum was rejected
  EXPECT_EQ(state["board"]["soft_resets"], 2);  // EZSP reset, then the frame link's
  EXPECT_FALSE(modem["active"].get<bool>());
}

// The hex line stays, empty, when a notification carries no bytes. As the simulator sends just
// one, the rest of the output is known and can be compared in full.
TEST(RadiotestE2E, NotificationWithoutFrameBytesPrintsAnEmptyHexLine) {
  SimProcess sim({"--notify-frame", "", "--notify-count", "1"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"radiotest", "-m", "MODEM"}, interruptAfter("Radio rx ok: 1"));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(afterLinkOpened(run),
            "Radio channelHoppingChannelIndex: 0x3\nRadio rssi: 200\n\nRadio rx ok: 1\n\n\r" +
                kClose + "\n");
}

TEST(RadiotestE2E, UnacknowledgedModemStringFails) {
  SimProcess sim({"--modem-no-ack"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"radiotest", "-m", "MODEM"});
  EXPECT_EQ(run.exit_status, kToolFailed);
  EXPECT_NE(run.err.find("Failed to send string over radio"), std::string::npos) << run.err;
  // The list ends with the second open: after the missing acknowledgement no close step is
  // printed. The single reset below is the one from before the frame link, so the link's own reset
  // was not made either.
  EXPECT_EQ(steps(run), (std::vector<std::string>{kOpen, kClose, kOpen}));
  EXPECT_EQ(sim.stop()["board"]["soft_resets"], 1);
}

// Any text other than "True" turns the mode off without an error, lower case "true" included.
// "True" comes first on a shared simulator, so the 0 after it shows that the mode was really
// cleared.
TEST(InterfaceE2E, PtiOnlyForTheExactTextTrue) {
  const std::pair<const char*, int> cases[] = {{"True", 1}, {"False", 0}, {"true", 0}, {"0", 0}};
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  for (const auto& [text, mode] : cases) {
    SCOPED_TRACE(text);
    const ToolRun run = sim.runTool({"pti", "-m", text});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(steps(run), (std::vector<std::string>{kOpen, kClose}));
    // state() is used here because the simulator has to go on for the next case; stop() comes
    // after the loop.
    const nlohmann::json pti = sim.state()["board"]["pti"];
    EXPECT_EQ(pti["mode"], mode);
    EXPECT_EQ(pti["rate"], 460800);
  }
  EXPECT_EQ(sim.stop()["board"]["soft_resets"], 0);
}

// The rate is compared with the board's own record of it, and the one reset shows that the command
// restarts the board after setting it.
TEST(InterfaceE2E, UartSetsTheRateAndResetsTheBoard) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"uart", "460800"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(steps(run), (std::vector<std::string>{kOpen, kClose}));
  const nlohmann::json state = sim.stop();
  EXPECT_EQ(state["board"]["uart_baudrate"], 460800);
  EXPECT_EQ(state["board"]["soft_resets"], 1);
}

// A step that printed FAIL ends the run with -1 after the close, its diagnosis last in the log
// and in --json's result; "NOT" (nothing asked for) is a success.
TEST(InterfaceE2E, RadioPowerStepLinesAndExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sim_args;
    std::vector<std::string> power_steps;
    int exit_status;
  };
  // The dBm step comes before the raw one whichever option is given first, as the fourth case
  // shows. A refused raw level does not undo the dBm step before it, but the run as a whole fails.
  const Case cases[] = {
      {{}, {}, {stepText("RADIO POWER", "NOT")}, 0},
      {{"-dbm", "-5"}, {}, {stepText("RADIO POWER DBM", "OK")}, 0},
      {{"-raw", "200"}, {}, {stepText("RADIO POWER RAW", "OK")}, 0},
      {{"-raw", "17", "-dbm", "3"},
       {},
       {stepText("RADIO POWER DBM", "OK"), stepText("RADIO POWER RAW", "OK")},
       0},
      {{"-raw", "17"},
       {"--raw-power-reply", "0"},
       {stepText("RADIO POWER RAW", "FAIL")},
       kToolFailed},
      {{"-dbm", "3", "-raw", "17"},
       {"--raw-power-reply", "0"},
       {stepText("RADIO POWER DBM", "OK"), stepText("RADIO POWER RAW", "FAIL")},
       kToolFailed},
  };
  const std::string refusal = "did not accept the raw transmit power level 17. Hint: ";
  for (const Case& c : cases) {
    SimProcess sim(c.sim_args);
    ASSERT_TRUE(sim.started());
    std::vector<std::string> args{"radio_power"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = sim.runTool(args);
    SCOPED_TRACE(run.out);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    std::vector<std::string> expected{kOpen};
    expected.insert(expected.end(), c.power_steps.begin(), c.power_steps.end());
    expected.push_back(kClose);
    EXPECT_EQ(steps(run), expected);
    // A successful run must log nothing; the checks below apply only to the refused ones.
    if (c.exit_status == 0) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_NE(run.err.find("ERROR"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("the records above say so)\n")) << "the diagnosis comes last";

    args.push_back("--json");
    // The simulator still refuses the raw level, so the same arguments fail again and the JSON
    // form can be compared with the plain one.
    const ToolRun json = sim.runTool(args);
    EXPECT_EQ(json.exit_status, kToolFailed);
    // Takes the last result event in the output; if there were none, substr would throw and the
    // test would fail.
    const std::string result = json.out.substr(json.out.rfind("{\"event\":\"result\""));
    EXPECT_NE(result.find("\"status\":-1"), std::string::npos) << result;
    // Cuts the 8 characters ". Hint: " from the end, because in JSON the error and the hint are
    // separate fields and the joining text is absent.
    EXPECT_NE(result.find(refusal.substr(0, refusal.size() - 8)), std::string::npos) << result;
  }
}

// One value is negative and the other is above 127, so a mix-up of signed and unsigned bytes on
// the way to the board would show.
TEST(InterfaceE2E, RadioPowerValuesReachTheBoard) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.runTool({"radio_power", "-dbm", "-5", "-raw", "200"}).exit_status, 0);
  const nlohmann::json state = sim.stop();
  EXPECT_EQ(state["board"]["radio_power_dbm"], -5);
  EXPECT_EQ(state["board"]["radio_power_raw"], 200);
}

TEST(InterfaceE2E, ValuesOutOfRangeAreUsageErrorsWithNothingSent) {
  // Values just past a limit: 256 for a byte, -129 and 128 for a signed byte, -1 for an unsigned
  // value, and 4294967296, which is 2^32, for a 32-bit time.
  const std::vector<std::vector<std::string>> cases = {
      {"radiotest", "-c", "256"},        {"radiotest", "-p", "-1"},
      {"radio_power", "-dbm", "-129"},   {"radio_power", "-dbm", "128"},
      {"radio_power", "-raw", "256"},    {"radiotest", "-t", "-1"},
      {"radiotest", "-t", "4294967296"},
  };
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  for (const auto& args : cases) {
    const ToolRun run = sim.runTool(args);
    EXPECT_EQ(run.exit_status, kUsageError) << args[1] << " " << args[2] << "\n" << run.err;
    EXPECT_EQ(run.out, "") << args[1] << " " << args[2];
  }
  // Read once after the whole loop, so a single byte sent by any of the cases would fail it.
  EXPECT_EQ(sim.stop()["line"]["bytes_from_host"], 0);
}

}  // namespace
}  // namespace qvo::e2e
