// A fleet run on an operator's own terminal of 80 columns and 24 rows (a tmux pane), read back
// as the operator sees it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/strfmt.hpp"
#include "e2e/service_process.hpp"
#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTmux = "/usr/bin/tmux";

// A terminal of its own: a tmux server on a private socket, ended with the object.
class TerminalPane {
 public:
  TerminalPane(int columns, int rows, const std::string& command)
      : socket_(strfmt("qvo_e2e_%d_%d", static_cast<int>(::getpid()), next_++)) {
    started_ = tmux({"new-session", "-d", "-s", "run", "-x", std::to_string(columns), "-y",
                     std::to_string(rows), command + "; echo EXIT=$?; sleep 600"})
                   .exit_status == 0;
  }
  ~TerminalPane() { tmux({"kill-server"}); }
  bool started() const { return started_; }

  // The screen, wrapped lines joined.
  std::string screen() { return tmux({"capture-pane", "-p", "-J", "-t", "run"}).out; }
  // Closes the terminal: its programs get SIGHUP.
  void close() { tmux({"kill-session", "-t", "run"}); }

  // The first screen for which `shows` holds, looked at every tenth of a second.
  template <class Test>
  std::optional<std::string> waitFor(Test shows, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::string now = screen();
      if (shows(now)) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }
  std::optional<std::string> waitForText(const std::string& text, std::chrono::seconds limit) {
    return waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, limit);
  }

 private:
  ToolRun tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", socket_});
    return runProgram(kTmux, args);
  }

  static inline std::atomic<int> next_{0};
  std::string socket_;
  bool started_ = false;
};

// A folder for the job, its image and the run directory.
class PaneBench {
 public:
  PaneBench() {
    char templ[] = "/tmp/qvo_pane_e2e_XXXXXX";
    if (::mkdtemp(templ)) dir_ = templ;
  }
  ~PaneBench() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // An update of `image_size` bytes on each simulator, the boards named bench-001, ...
  std::string updateJob(const std::vector<std::unique_ptr<SimProcess>>& sims,
                        size_t image_size) const {
    std::ofstream(path("app.bin"), std::ios::binary) << std::string(image_size, '\x5A');
    std::string job;
    for (size_t i = 0; i < sims.size(); ++i)
      job += strfmt("[[board]]\nname = \"bench-%03zu\"\ndevice = \"%s\"\n", i + 1,
                    sims[i]->ptyPath().c_str());
    job += "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n";
    std::ofstream(path("job.toml")) << job;
    return path("job.toml");
  }

  std::string fleetCommand(const std::string& run_dir) const {
    return std::string(QVO_ZIGBEE_BIN) + " fleet " + path("job.toml") + " --run-dir " + run_dir;
  }

 private:
  std::string dir_;
};

std::vector<std::string> linesOf(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::unique_ptr<SimProcess>> pacedSims(int count, int refusing) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> args = {"--line-rate", "115200"};
    if (i == refusing) args.insert(args.end(), {"--refuse-write", "0x7E060"});
    sims.push_back(std::make_unique<SimProcess>(args));
  }
  return sims;
}

#define SKIP_WITHOUT_TMUX()                                             \
  if (!fs::exists(kTmux)) GTEST_SKIP() << kTmux << " is not installed"; \
  static_assert(true)

// At 80 columns each board's line shows its activity and percent while it runs; at the end the
// table keeps the failed board last, under the passed ones, with the run directory after it.
TEST(FleetTerminalE2E, EightyColumnsShowEachBoardsStateAndTheFailureLast) {
  SKIP_WITHOUT_TMUX();
  PaneBench bench;
  const auto sims = pacedSims(3, 1);
  for (const auto& sim : sims) ASSERT_TRUE(sim->started());
  bench.updateJob(sims, 20000);
  TerminalPane pane(80, 24, bench.fleetCommand(bench.path("run")));
  ASSERT_TRUE(pane.started());
  const auto writing = pane.waitFor(
      [](const std::string& screen) {
        for (const std::string& line : linesOf(screen))
          if (line.starts_with("bench-00") && line.find("Writing data") != std::string::npos &&
              line.find('%') != std::string::npos)
            return true;
        return false;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(writing) << pane.screen();
  const auto end = pane.waitForText("EXIT=", std::chrono::seconds(90));
  ASSERT_TRUE(end) << pane.screen();
  const std::vector<std::string> lines = linesOf(*end);
  ASSERT_GE(lines.size(), 4u) << *end;
  EXPECT_EQ(lines.back(), "EXIT=1") << *end;
  EXPECT_EQ(lines[lines.size() - 2], "Run directory: " + bench.path("run")) << *end;
  EXPECT_EQ(lines[lines.size() - 3], "3 boards: 2 passed, 1 failed") << *end;
  const size_t table = end->rfind("\nBoard ");
  ASSERT_NE(table, std::string::npos) << *end;
  const std::string rows = end->substr(table);
  EXPECT_LT(rows.find("bench-003"), rows.find("bench-002")) << *end;
  EXPECT_NE(rows.find("failed", rows.find("bench-002")), std::string::npos) << *end;
}

// With the run directory on a full disk, the errors about the record stay on the screen to the
// end, after the counts, and the last line says the record is incomplete and how to go on.
TEST(FleetTerminalE2E, AFullDiskStaysOnTheScreen) {
  SKIP_WITHOUT_TMUX();
  PaneBench bench;
  const std::string disk = bench.path("disk");
  fs::create_directory(disk);
  if (::mount("qvo_pane_e2e", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};
  std::ofstream(disk + "/filler", std::ios::binary) << std::string(56 * 1024, 'f');
  const auto sims = pacedSims(2, -1);
  for (const auto& sim : sims) ASSERT_TRUE(sim->started());
  bench.updateJob(sims, 20000);
  TerminalPane pane(80, 24, bench.fleetCommand(disk + "/run"));
  ASSERT_TRUE(pane.started());
  const auto end = pane.waitForText("EXIT=", std::chrono::seconds(90));
  ASSERT_TRUE(end) << pane.screen();
  const std::vector<std::string> lines = linesOf(*end);
  ASSERT_GE(lines.size(), 4u) << *end;
  EXPECT_EQ(lines.back(), "EXIT=1") << *end;
  EXPECT_EQ(lines[lines.size() - 2],
            "The record of this run is incomplete: make room, then qvo_zigbee fleet "
            "--retry-failed " +
                disk + "/run finds the boards already done")
      << *end;
  const size_t counts = end->rfind("2 boards: 2 passed");
  ASSERT_NE(counts, std::string::npos) << *end;
  EXPECT_NE(end->find("qvo_zigbee fleet: error: cannot write " + disk + "/run/", counts),
            std::string::npos)
      << *end;
  EXPECT_NE(end->find("No space left on device", counts), std::string::npos) << *end;
}

// A closed terminal (SIGHUP) is named in the record of the board it interrupted.
TEST(FleetTerminalE2E, AClosedTerminalIsNamedInTheRecord) {
  SKIP_WITHOUT_TMUX();
  PaneBench bench;
  const auto sims = pacedSims(1, -1);
  ASSERT_TRUE(sims[0]->started());
  bench.updateJob(sims, 20000);
  const std::string run_dir = bench.path("run");
  TerminalPane pane(80, 24, bench.fleetCommand(run_dir));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForText("Writing data", std::chrono::seconds(60))) << pane.screen();
  pane.close();
  std::optional<nlohmann::json> result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!result && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(run_dir + "/journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      const auto event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_object() && event["event"] == "fleet_result") result = event;
    }
    if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(result) << "no result in the journal";
  EXPECT_EQ((*result)["status"], "interrupted") << *result;
  EXPECT_TRUE((*result)["error"].get<std::string>().starts_with("the terminal was closed (SIGHUP)"))
      << *result;
}

// An interrupted run ends with what to run next, and its boards' hints speak of the fleet's
// retry, not of running "the same command" (which would be the whole run).
TEST(FleetTerminalE2E, AnInterruptedRunSaysHowToGoOn) {
  PaneBench bench;
  const auto sims = pacedSims(1, -1);
  ASSERT_TRUE(sims[0]->started());
  bench.updateJob(sims, 20000);
  const std::string run_dir = bench.path("run");
  RunOptions midway;
  midway.sigint_after = "Writing data 25%";
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", run_dir}, midway);
  ASSERT_TRUE(run.sigint_sent) << run.out;
  EXPECT_EQ(run.exit_status, 130) << run.out << run.err;
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "Interrupted: stopped by the user (Ctrl+C); qvo_zigbee fleet "
            "--retry-failed " +
                run_dir + " runs the boards that did not pass")
      << run.out;
  EXPECT_NE(run.out.find("hint: the board holds a partial image; run qvo_zigbee fleet "
                         "--retry-failed " +
                         run_dir + " to complete it"),
            std::string::npos)
      << run.out;
}

// A user without access to the lines is told so by a dry run, with the fix, rather than that
// the board's name may be wrong.
TEST(FleetTerminalE2E, ADryRunWithoutAccessSaysWhyAndTheFix) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  PaneBench bench;
  SimProcess sim;  // its terminal is root's alone
  ASSERT_TRUE(sim.started());
  const ExtraPorts listed({&sim});
  ::chmod(bench.path("").c_str(), 0755);
  std::ofstream(bench.path("job.toml"))
      << "[[board]]\nname = \"b\"\ndevice = \"board:42\"\n[[step]]\ncommand = \"info\"\n";
  RunOptions as_nobody;
  as_nobody.as_user = RunOptions::Identity{nobody->pw_uid, nobody->pw_gid};
  const ToolRun dry = runQvoZigbee({"fleet", bench.path("job.toml"), "--dry-run"}, as_nobody);
  EXPECT_EQ(dry.exit_status, 2) << dry.out << dry.err;
  EXPECT_NE(dry.out.find(sim.ptyPath() + " error (cannot open: Permission denied)"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("\n   hint: add your user to the dialout group"), std::string::npos)
      << dry.out;
}

// A board's log at INFO is a record: a 64 KiB update that passes logs at most 64 KiB (its
// frames are counted, not written); one that fails keeps the frames before its failure.
TEST(FleetTerminalE2E, ABoardsLogKeepsTheFramesOnlyOfAFailure) {
  PaneBench bench;
  std::vector<std::unique_ptr<SimProcess>> sims;
  sims.push_back(std::make_unique<SimProcess>());
  sims.push_back(
      std::make_unique<SimProcess>(std::vector<std::string>{"--refuse-write", "0x7E060"}));
  for (const auto& sim : sims) ASSERT_TRUE(sim->started());
  bench.updateJob(sims, 64 * 1024);
  const std::string run_dir = bench.path("run");
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", run_dir});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const auto text = [&](const std::string& name) {
    const Bytes bytes = readFileBytes(run_dir + "/" + name);
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string passed = text("bench-001.log");
  EXPECT_LE(passed.size(), 64u * 1024) << passed.substr(0, 2000);
  EXPECT_NE(passed.find("traffic records not kept (-dbg DEBUG keeps them)"), std::string::npos)
      << passed.substr(0, 2000);
  const std::string failed = text("bench-002.log");
  const size_t frames = failed.find("earlier ones not kept; -dbg DEBUG keeps them all):");
  ASSERT_NE(frames, std::string::npos) << failed.substr(0, 2000);
  const size_t write = failed.find("SerialPort.Write(" + sims[1]->ptyPath(), frames);
  EXPECT_NE(write, std::string::npos) << failed.substr(frames, 2000);
  EXPECT_LE(failed.size(), 64u * 1024);
}

// A match over a service's every line takes the lines where a board answers: the dry run lists
// the others as skipped, with why, and the run passes without touching them.
TEST(FleetTerminalE2E, AServiceMatchTakesOnlyTheLinesWithABoard) {
  PaneBench bench;
  SimProcess board, silent({"--never-answer"});
  ASSERT_TRUE(board.started() && silent.started());
  const ExtraPorts listed({&board, &silent});
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  std::ofstream(bench.path("job.toml")) << "[[board]]\nname = \"lab\"\nmatch = \"@" +
                                               service.host() +
                                               "\"\n[[step]]\ncommand = \"info\"\n";
  const ToolRun dry = runQvoZigbee({"fleet", bench.path("job.toml"), "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("skipped: " + silent.ptyPath() + "@" + service.host() +
                         ": no board answers there (" + silent.ptyPath() + " no board)"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find(board.ptyPath() + "@" + service.host() + "  info"), std::string::npos)
      << dry.out;

  const std::string run_dir = bench.path("run");
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", run_dir});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  size_t results = 0, skipped = 0;
  std::ifstream in(run_dir + "/journal.jsonl");
  for (std::string line; std::getline(in, line);) {
    const auto e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_object()) continue;
    if (e["event"] == "fleet_result") {
      ++results;
      EXPECT_EQ(e["status"], "passed") << e;
      EXPECT_EQ(e["device"], board.ptyPath() + "@" + service.host()) << e;
    }
    skipped += e["event"] == "fleet_skipped";
  }
  EXPECT_EQ(results, 1u);
  EXPECT_GE(skipped, 1u);
}

}  // namespace
}  // namespace qvo::e2e
