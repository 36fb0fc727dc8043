// --json: every command's standard output parsed as JSON Lines, against pomelo_sim.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/sim_fixture.hpp"
#include "programmer/package_builder.hpp"

namespace qvo::e2e {
namespace {

using nlohmann::json;

// Every line of standard output as one JSON object; a line that is not one fails the test.
std::vector<json> events(const ToolRun& run) {
  // Parsing runs with exceptions off, so a bad line becomes a discarded value and a test failure
  // rather than a throw. It is still added to the result, which keeps one entry per output line
  // and lets callers compare counts. An empty line counts as bad; empty output gives an empty
  // vector.
  std::vector<json> out;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    json parsed = json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object() && parsed.contains("event")) << "not an event: " << line;
    out.push_back(std::move(parsed));
  }
  return out;
}

// Keeps the order of the output, so the callers' front(), back() and [0] mean first and last in
// time.
std::vector<json> ofKind(const std::vector<json>& all, const std::string& kind) {
  std::vector<json> out;
  for (const json& e : all)
    if (e["event"] == kind) out.push_back(e);
  return out;
}

// Joins name and result, as in "Close port:OK", so a whole run compares as a plain list of
// strings. Repeated steps stay repeated.
std::vector<std::string> stepsOf(const std::vector<json>& all) {
  std::vector<std::string> out;
  for (const json& e : ofKind(all, "step"))
    out.push_back(e["step"].get<std::string>() + ":" + e["result"].get<std::string>());
  return out;
}

// The run's last event is its result, with the exit status the shell saw.
void expectResult(const std::vector<json>& all, int shell_status) {
  // Guards the back() below. In a helper this assertion returns only from the helper, so the
  // calling test goes on after it.
  ASSERT_FALSE(all.empty());
  const json& last = all.back();
  EXPECT_EQ(last["event"], "result");
  // JSON carries the signed status, while the shell sees only one byte of it. kToolFailed is
  // therefore turned back into -1, and other statuses such as 0 and 2 must be equal as they are.
  EXPECT_EQ(last["status"], shell_status == kToolFailed ? -1 : shell_status);
  // Both strings have to be there on success too, so a reader of the JSON can fetch them without
  // first looking at the status.
  EXPECT_TRUE(last["error"].is_string() && last["hint"].is_string()) << last;
  EXPECT_EQ(ofKind(all, "result").size(), 1u);
}

// A fixed pattern, so a failing run can be repeated with the same bytes. The cast wraps at 256:
// index 8 gives 249, and index 9 gives 280, stored as 24.
Bytes jsonImage(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 1);
  return b;
}

// The report's numeric fields come as a pair: "value" for programs and "text" in the form of the
// plain report. The loop checks only that the pairs are there; the lines after it check sample
// contents, such as 0x07030100 shown as 07.03.01.00.
TEST(JsonE2E, InfoGivesEveryFieldAsNumberAndText) {
  SimProcess sim({"--mfg-string", "Marqen", "--board-name", "Pomelo"});
  ASSERT_TRUE(sim.started());
  const ToolRun run = sim.runTool({"info", "--json"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const auto all = events(run);
  expectResult(all, 0);
  EXPECT_EQ(stepsOf(all), (std::vector<std::string>{"Openning port:OK", "Close port:OK"}));
  const auto info = ofKind(all, "info");
  ASSERT_EQ(info.size(), 1u) << run.out;
  const json& i = info[0];
  for (const char* key :
       {"core_version", "build_seq", "build_ts", "hw_revision", "sdk_version", "chip_uuid",
        "sn_raw", "bootloader_version", "bootloader_crc32", "lock_status", "se_version",
        "image_base_min", "image_base_max", "page_size", "crc32_key_update"})
    EXPECT_TRUE(i[key].contains("value") && i[key]["text"].is_string()) << key << ": " << i;
  EXPECT_EQ(i["sdk_version"]["value"], 0x07030100);
  EXPECT_EQ(i["sdk_version"]["text"], "07.03.01.00");
  EXPECT_EQ(i["image_base_min"]["text"], "00040000");
  // The raw serial number is an array with one number per byte, not a string, so its size is 16.
  EXPECT_EQ(i["sn_raw"]["value"].size(), 16u);
  EXPECT_TRUE(i["family_name"].is_string() && i["chip_name"].is_string()) << i;
  EXPECT_TRUE(i["sn"]["is_valid"].is_boolean());
  EXPECT_EQ(i["mfg_string"], "Marqen");
  EXPECT_EQ(i["board_name"], "Pomelo");
}

// The three upgrade commands share one event contract: steps, progress from zero, then an old and
// a new version. Only the bootloader command is given a package; update and se get plain image
// bytes.
TEST(JsonE2E, UpgradesReportStepsProgressAndVersions) {
  pkqvo::PackageRecipe recipe;
  recipe.version_app = 0x02030005;
  recipe.family = 1;  // the simulated board's EFR32MG21A020F1024IM32: another family is refused
  recipe.chip = 4;
  const auto package = pkqvo::buildPackage(jsonImage(3000), recipe);
  ASSERT_TRUE(package.ok()) << package.error;
  // final_step is the step that shows the upgrade's own work was finished. It is searched for
  // anywhere in the list, because "Close port" comes last.
  struct Case {
    const char* command;
    Bytes file;
    const char* final_step;
  };
  const Case cases[] = {{"update", jsonImage(5000), "Soft update reset:OK"},
                        {"se", jsonImage(700), "Writing data:OK"},
                        {"bootloader", package.data, "Update bootloader:OK"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A new simulator for each case, so the versions and state left by one upgrade do not reach
    // the next.
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const ToolRun run = sim.runTool({c.command, sim.writeFile("image", c.file), "--json"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto all = events(run);
    expectResult(all, 0);
    const auto steps = stepsOf(all);
    EXPECT_NE(std::find(steps.begin(), steps.end(), c.final_step), steps.end()) << run.out;
    EXPECT_EQ(steps.back(), "Close port:OK");
    const auto progress = ofKind(all, "progress");
    ASSERT_FALSE(progress.empty());
    // The number of progress events is bounded whatever the size of the file, which keeps the
    // output short for a large image.
    EXPECT_LE(progress.size(), 100u);
    EXPECT_EQ(progress.front()["percent"], 0.0);
    EXPECT_EQ(progress.front()["bytes"], 0);
    EXPECT_GT(progress.back()["total"].get<uint64_t>(), 0u);
    const auto versions = ofKind(all, "version");
    // The two events are compared as numbers and must grow strictly, so a run that leaves the
    // version as it was fails here.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_LT(versions[0]["version"]["value"], versions[1]["version"]["value"]);
  }
}

// The whole list of steps is compared, so an extra or missing step fails. Radiotest opens and
// closes the port twice, once for each protocol it speaks, and modem_exit reports a single step
// without any for the port.
TEST(JsonE2E, RadioAndInterfaceCommandsEndInTheirResult) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {{"uart", "460800"}, {"Openning port:OK", "Close port:OK"}},
      {{"pti", "-m", "False"}, {"Openning port:OK", "Close port:OK"}},
      {{"radio_power", "-dbm", "5"}, {"Openning port:OK", "RADIO POWER DBM:OK", "Close port:OK"}},
      {{"radiotest", "-t", "0"},
       {"Openning port:OK", "Close port:OK", "Openning port:OK", "Close port:OK"}},
      {{"modem_exit"}, {"Modem exit:OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const ToolRun run = sim.runTool(args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto all = events(run);
    expectResult(all, 0);
    EXPECT_EQ(stepsOf(all), c.steps);
  }
}

// With every second notification unknown, the first one is known and the second is not. Modem mode
// runs until it is interrupted, so the text of that second event is what triggers the interrupt.
TEST(JsonE2E, ModemModeReportsRadioFrames) {
  SimProcess sim({"--notify-unknown-every", "2"});
  ASSERT_TRUE(sim.started());
  RunOptions options;
  options.timeout = std::chrono::milliseconds(20000);
  options.sigint_after = "\"known\":false";  // the second notification
  const ToolRun run = sim.runTool({"radiotest", "-m", "MODEM", "--json"}, options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const auto all = events(run);
  expectResult(all, 0);
  const auto frames = ofKind(all, "radio_frame");
  // At least two, because more notifications may arrive before the interrupt takes effect.
  ASSERT_GE(frames.size(), 2u) << run.out;
  EXPECT_EQ(frames[0]["known"], true);
  EXPECT_EQ(frames[0]["channel_index"], 3);
  EXPECT_EQ(frames[0]["rssi"], 200);
  // The bytes are decimal in JSON: 65 and 136 are the 41 88 that the plain output prints in
  // hexadecimal.
  EXPECT_EQ(frames[0]["frame"], json::parse("[65,136,1,205,171,255,255,0,0]"));
  EXPECT_EQ(frames[1]["known"], false);
}

TEST(JsonE2E, FailuresEndInAResultWithTheError) {
  // Runs without a simulator. A port that cannot be opened gives no step event, so the result is
  // the only line.
  const ToolRun missing = runQvoZigbee({"info", "-d", "/dev/qvo-no-such-line", "--json"});
  EXPECT_EQ(missing.exit_status, kToolFailed);
  const auto all = events(missing);
  expectResult(all, kToolFailed);
  EXPECT_EQ(all.size(), 1u) << missing.out;

  // Called directly, without the simulator's runTool, so that no device is supplied. Even a usage
  // error has to answer in JSON once --json is given.
  const ToolRun usage = runQvoZigbee({"info", "--json"});
  EXPECT_EQ(usage.exit_status, 2);
  const auto usage_events = events(usage);
  expectResult(usage_events, 2);
  EXPECT_NE(usage_events.back()["error"].get<std::string>().find("required: -d/--device"),
            std::string::npos);
}

// A run that the board or the file refuses names the refused step before its result, in JSON
// and in plain lines; the terminal's lines stay as they were, with no line for it.
TEST(JsonE2E, RefusedStepIsNamedBeforeTheResult) {
  struct Case {
    std::vector<std::string> sim_args;
    std::vector<std::string> args;
    std::string failed;
  };
  // The first three are refused by the board, through a status set in the simulator; the last one
  // fails on the host, because the file does not exist.
  const Case cases[] = {
      {{"--uart-status", "1"}, {"uart", "460800"}, "Change baudrate"},
      {{"--pti-status", "1"}, {"pti"}, "Change pti"},
      {{"--radiotest-status", "1"}, {"radiotest", "-t", "0"}, "Rail mode"},
      {{}, {"update", "no-such-image.bin"}, "Openning file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed);
    SimProcess sim(c.sim_args);
    ASSERT_TRUE(sim.started());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const ToolRun run = sim.runTool(args);
    EXPECT_EQ(run.exit_status, kToolFailed) << run.err;
    const auto all = events(run);
    expectResult(all, kToolFailed);
    const std::vector<std::string> steps = stepsOf(all);
    ASSERT_FALSE(steps.empty()) << run.out;
    EXPECT_EQ(steps.front(), "Openning port:OK");
    // The failed step is the last one, so no "Close port" step may follow it.
    EXPECT_EQ(steps.back(), c.failed + ":FAIL") << run.out;
  }

  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const ToolRun plain = sim.runTool({"update", "no-such-image.bin", "--progress", "plain"});
  EXPECT_EQ(plain.exit_status, kToolFailed);
  // The layout of a plain step line: the name padded to 41 columns (13 characters and 28 spaces),
  // 30 dots, then the result aligned right in 30 columns (26 spaces and "FAIL").
  const std::string failed_line = "Openning file" + std::string(28, ' ') + std::string(30, '.') +
                                  std::string(26, ' ') + "FAIL\n";
  EXPECT_NE(plain.out.find(failed_line), std::string::npos) << plain.out;
  // The same failure without --progress plain: the step must leave no trace on standard output,
  // neither its name nor FAIL.
  const ToolRun bar = sim.runTool({"update", "no-such-image.bin"});
  EXPECT_EQ(bar.exit_status, kToolFailed);
  EXPECT_EQ(bar.out.find("FAIL"), std::string::npos) << bar.out;
  EXPECT_EQ(bar.out.find("Openning file"), std::string::npos) << bar.out;
}

// The machine's own ports (whatever this host has) and a service that is not there.
TEST(JsonE2E, ListGivesOnlyPortEventsThenItsResult) {
  const ToolRun local = runQvoZigbee({"list", "--json"});
  EXPECT_EQ(local.exit_status, 0) << local.err;
  const auto all = events(local);
  expectResult(all, 0);
  // Ports plus the one result must account for all the lines. This holds on a host without any
  // port as well, where the result stands alone.
  EXPECT_EQ(ofKind(all, "port").size() + 1, all.size()) << local.out;

  const ToolRun remote = runQvoZigbee({"list", "-d", "@127.0.0.1:1", "--json"});
  EXPECT_EQ(remote.exit_status, kToolFailed);
  const auto failed = events(remote);
  expectResult(failed, kToolFailed);
  EXPECT_EQ(failed.size(), 1u) << remote.out;
  EXPECT_NE(failed.back()["error"].get<std::string>().find("no port list from ws://127.0.0.1:1"),
            std::string::npos)
      << remote.out;
}

}  // namespace
}  // namespace qvo::e2e
