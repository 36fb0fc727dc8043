// list --identify and the path: and board: names of the real qvo_zigbee, against simulated boards
// whose pseudo-terminals QVO_EXTRA_PORTS adds to the port listing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/strfmt.hpp"
#include "e2e/service_process.hpp"
#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

constexpr int kToolFailed = 255;
constexpr uint64_t kParent = 0x1122334455667788;

std::vector<std::string> board(uint32_t sequence, const std::string& name) {
  return {"--sn", serialRecordHex(kParent, sequence), "--board-name", name};
}

// The table line of `device`.
std::string lineOf(const std::string& out, const std::string& device) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(device + " ", 0) == 0) return line;
  return "";
}

std::vector<nlohmann::json> events(const std::string& out) {
  std::vector<nlohmann::json> all;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) all.push_back(nlohmann::json::parse(line));
  return all;
}

nlohmann::json portEvent(const std::string& out, const std::string& device) {
  for (const auto& e : events(out))
    if (e["event"] == "port" && e["device"] == device) return e;
  return nullptr;
}

// Two boards with their own serials, then a third that repeats the first one's.
TEST(IdentifyE2E, ListIdentifyNamesEachBoardAndMarksARepeatedSerial) {
  SimProcess a(board(42, "Alpha")), b(board(43, "Beta"));
  ASSERT_TRUE(a.started() && b.started());
  {
    const ExtraPorts extra({&a, &b});
    const ToolRun run = runQvoZigbee({"list", "--identify"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "a probe's answers are not failures of the run";
    const std::string line_a = lineOf(run.out, a.ptyPath());
    EXPECT_NE(line_a.find("  1122334455667788-000042  EFR32MG21A020F1024IM32  07.03.01.00  "
                          "02.03.00.04  Alpha"),
              std::string::npos)
        << run.out;
    EXPECT_NE(lineOf(run.out, b.ptyPath()).find("1122334455667788-000043  "), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("(shared)"), std::string::npos) << run.out;
  }
  SimProcess c(board(42, "Gamma"));
  ASSERT_TRUE(c.started());
  const ExtraPorts extra({&a, &b, &c});
  const ToolRun run = runQvoZigbee({"list", "--identify", "--json"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto ea = portEvent(run.out, a.ptyPath());
  const auto eb = portEvent(run.out, b.ptyPath());
  const auto ec = portEvent(run.out, c.ptyPath());
  ASSERT_FALSE(ea.is_null() || eb.is_null() || ec.is_null()) << run.out;
  EXPECT_EQ(ea["board_serial"], "1122334455667788-000042");
  EXPECT_EQ(ea["board_serial_shared"], true);
  EXPECT_EQ(ec["board_serial_shared"], true);
  EXPECT_EQ(eb["board_serial_shared"], false);
  EXPECT_EQ(ec["board_name"], "Gamma");
  EXPECT_EQ(eb["app_version"]["text"], "07.03.01.00");
  // Each line is reported as it is probed, before the table.
  size_t probed = 0;
  for (const auto& e : events(run.out)) {
    if (e["event"] == "port") break;
    if (e["event"] == "port_probed" && e["device"] == b.ptyPath()) {
      EXPECT_EQ(e["board_serial"], "1122334455667788-000043");
      ++probed;
    }
  }
  EXPECT_EQ(probed, 1u) << run.out;
}

TEST(IdentifyE2E, BoardAndPathNamesOpenOnePortOrSayWhatTheyFound) {
  SimProcess a(board(42, "Alpha")), b(board(43, "Beta")), c(board(42, "Gamma"));
  ASSERT_TRUE(a.started() && b.started() && c.started());
  const ExtraPorts extra({&a, &b, &c});
  for (const char* name : {"board:43", "board:000043", "board:1122334455667788-000043"}) {
    const ToolRun run = runQvoZigbee({"info", "-d", name});
    EXPECT_EQ(run.exit_status, 0) << name << ": " << run.err;
    EXPECT_NE(run.out.find("\n\tMFG_BOARD_NAME:\n\t\tBeta"), std::string::npos) << run.out;
  }
  const std::string first = std::min(a.ptyPath(), c.ptyPath());
  const std::string second = std::max(a.ptyPath(), c.ptyPath());
  const ToolRun several = runQvoZigbee({"info", "-d", "board:42"});
  EXPECT_EQ(several.exit_status, kToolFailed);
  EXPECT_NE(several.err.find("the alias board:42 matched several boards: " + first + ", " + second),
            std::string::npos)
      << several.err;
  const ToolRun none = runQvoZigbee({"info", "-d", "board:44", "--json"});
  EXPECT_EQ(none.exit_status, kToolFailed);
  const auto result = events(none.out).back();
  EXPECT_NE(result["error"].get<std::string>().find("the alias board:44 matched no board; found: "),
            std::string::npos)
      << none.out;
  EXPECT_NE(result["error"].get<std::string>().find(b.ptyPath() + " 1122334455667788-000043"),
            std::string::npos)
      << none.out;
  // Pseudo-terminals sit on no USB socket: a path: name finds none of them, and says so.
  const ToolRun path = runQvoZigbee({"info", "-d", "path:1-3.2"});
  EXPECT_EQ(path.exit_status, kToolFailed);
  EXPECT_NE(path.err.find("the alias path:1-3.2 matched no port"), std::string::npos) << path.err;
}

// The service lists the lines its own QVO_EXTRA_PORTS names; probes and board: go through it.
TEST(IdentifyE2E, ThroughAServiceToo) {
  SimProcess a(board(42, "Alpha")), b(board(43, "Beta"));
  ASSERT_TRUE(a.started() && b.started());
  const ExtraPorts extra({&a, &b});
  ServiceProcess service({}, /*allow_pty=*/false);
  ASSERT_TRUE(service.started());
  const ToolRun list = runQvoZigbee({"list", "--identify", "-d", "@" + service.host()});
  ASSERT_EQ(list.exit_status, 0) << list.err;
  EXPECT_NE(lineOf(list.out, a.ptyPath()).find("1122334455667788-000042"), std::string::npos)
      << list.out;
  const ToolRun info = runQvoZigbee({"info", "-d", "board:43@" + service.host()});
  EXPECT_EQ(info.exit_status, 0) << info.err;
  EXPECT_NE(info.out.find("\t\tBeta"), std::string::npos) << info.out;
}

// A port name with escapes in it (a link to a device that is no serial line, so that its probe
// leaves a note) is shown escaped in the note under the table too, from the local listing and
// from a service's.
TEST(IdentifyE2E, PortNamesInTheNotesAreEscaped) {
  char dir[] = "/tmp/qvo-names-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string name = std::string(dir) +
                           "/ttyQVO\x1b[2J\x9b"
                           "1m";
  ASSERT_EQ(::symlink("/dev/null", name.c_str()), 0);
  ::setenv("QVO_EXTRA_PORTS", name.c_str(), 1);
  ServiceProcess service({}, /*allow_pty=*/false);
  ASSERT_TRUE(service.started());
  for (const std::string& from : {std::string(), "@" + service.host()}) {
    std::vector<std::string> args = {"list", "--identify"};
    if (!from.empty()) args.insert(args.end(), {"-d", from});
    const ToolRun list = runQvoZigbee(args);
    // The service's JSON carries the byte that is not UTF-8 as U+FFFD.
    const std::string shown = from.empty() ? "\\x9B" : "\xEF\xBF\xBD";
    EXPECT_NE(list.out.find("/ttyQVO\\x1B[2J" + shown + "1m: "), std::string::npos)
        << from << list.out;
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << from << list.out;
  }
  ::unsetenv("QVO_EXTRA_PORTS");
  ::unlink(name.c_str());
  ::rmdir(dir);
}

// A board in the middle of an update is left alone: its line is reported busy (once a second
// try, a probe's length later, finds it still held), and the update completes. The image takes
// many seconds to write, so the probe ends long before it on a slow host too (qemu).
TEST(IdentifyE2E, ProbingNeverDisturbsABoardMidUpdate) {
  SimProcess a({"--line-rate", "115200"}), b(board(43, "Beta"));
  ASSERT_TRUE(a.started() && b.started());
  const ExtraPorts extra({&a, &b});
  Bytes image(80000);
  const int pieces = static_cast<int>((image.size() + 47) / 48);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  const std::string file = a.writeFile("app.bin", image);
  ToolRun update;
  std::thread updating([&] { update = runQvoZigbee({"update", file, "-d", a.ptyPath()}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (a.state()["board"]["flash_writes"].get<int>() == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const ToolRun list = runQvoZigbee({"list", "--identify"});
  const int writes_after_probe = a.state()["board"]["flash_writes"].get<int>();
  updating.join();
  ASSERT_EQ(list.exit_status, 0) << list.err;
  EXPECT_NE(lineOf(list.out, a.ptyPath()).find("  busy  "), std::string::npos) << list.out;
  EXPECT_NE(lineOf(list.out, b.ptyPath()).find("1122334455667788-000043"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find(a.ptyPath() + ": held by another program"), std::string::npos)
      << list.out;
  EXPECT_LT(writes_after_probe, pieces) << "the probe ran while the update was writing";
  EXPECT_EQ(update.exit_status, 0) << update.err;
  EXPECT_NE(update.out.find("UPDATE"), std::string::npos) << update.out;
  EXPECT_EQ(a.stop()["board"]["handovers"].size(), 1u);
}

}  // namespace
}  // namespace qvo::e2e
