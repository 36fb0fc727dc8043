// Fleet runs against what a hostile or unlucky bench does to them: a reader of the run's output
// that is gone or stuck, names that collide, a service that lists hostile names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "e2e/sim_fixture.hpp"
#include "port/remote_protocol.hpp"
#include "port/remote_script_server.hpp"
#include "support/pty.hpp"

extern char** environ;

namespace qvo::e2e {
namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

// A folder for a job and its run directories.
class AttackBench {
 public:
  AttackBench() {
    char templ[] = "/tmp/qvo_fleet_attack_XXXXXX";
    if (::mkdtemp(templ)) dir_ = templ;
  }
  ~AttackBench() {
    std::error_code ignored;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

 private:
  std::string dir_;
};

// The tool started with its standard output on `out_fd` and its errors in `err_path`; ended
// and reaped by the destructor if the test has not reaped it.
class RunnerProcess {
 public:
  RunnerProcess(const std::vector<std::string>& args, int out_fd, const std::string& err_path) {
    std::vector<std::string> words{QVO_ZIGBEE_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~RunnerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    exitWithin(Ms(5000));
  }
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  void signal(int number) const { ::kill(pid_, number); }
  // Its status as a shell sees it (128 + N for signal N) once it ended within `wait`.
  std::optional<int> exitWithin(Ms wait) {
    if (pid_ <= 0) return status_;
    pollfd fd{pidfd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(pidfd_);
    pid_ = -1;
    status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

std::vector<nlohmann::json> journalEvents(const std::string& run_dir) {
  std::vector<nlohmann::json> events;
  std::ifstream in(run_dir + "/journal.jsonl");
  for (std::string line; std::getline(in, line);)
    events.push_back(nlohmann::json::parse(line, nullptr, false));
  return events;
}

const nlohmann::json* eventOf(const std::vector<nlohmann::json>& events, const std::string& kind,
                              const std::string& board = "") {
  for (const auto& e : events)
    if (e.is_object() && e["event"] == kind && (board.empty() || e["board"] == board)) return &e;
  return nullptr;
}

// Whether the journal has its summary within `wait` (the run writes it as it ends).
bool summaryWithin(const std::string& run_dir, Ms wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (eventOf(journalEvents(run_dir), "fleet_summary")) return true;
    std::this_thread::sleep_for(Ms(100));
  }
  return false;
}

// Boards without a line fail at once, each with a result event: output enough to fill a
// reader's pipe.
std::string missingBoards(int count) {
  std::string job;
  for (int i = 0; i < count; ++i)
    job += "[[board]]\nname = \"missing" + std::to_string(i) +
           "\"\ndevice = \"/dev/qvo-no-such-line\"\n";
  return job;
}

// A reader gone before the first event (`| true`): the run ends as a signal ends it, every
// board with its result and the summary in the journal, status 141. (It died of SIGPIPE at its
// first event, leaving fleet_start alone.)
TEST(FleetOutputE2E, AReaderGoneAtOnceCostsNoRecord) {
  AttackBench bench;
  const std::string job =
      bench.write("job.toml", missingBoards(3) + "[[step]]\ncommand = \"info\"\n");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  RunnerProcess runner({"fleet", job, "--json", "--run-dir", bench.path("run")}, fds[1],
                       bench.path("err.txt"));
  ::close(fds[1]);
  EXPECT_EQ(runner.exitWithin(Ms(30000)), 128 + SIGPIPE);
  const auto events = journalEvents(bench.path("run"));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(eventOf(events, "fleet_result", "missing" + std::to_string(i))) << i;
  EXPECT_TRUE(eventOf(events, "fleet_summary"));
}

// A reader that stops reading (a full pipe) holds up nothing: the journal goes on, a step's
// timeout ends it on time, and SIGTERM ends the run at once though the reader never drains.
// (The runner wrote its events under its lock: the journal stopped, the step ran to its end
// and passed, and SIGTERM waited for the reader.)
TEST(FleetOutputE2E, AStuckReaderHoldsUpNeitherTheJournalNorTimeoutsNorSignals) {
  AttackBench bench;
  SimProcess sim({"--line-rate", "115200"});
  ASSERT_TRUE(sim.started());
  Bytes image(200000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 11 + (i >> 7));
  const std::string file = sim.writeFile("app.bin", image);
  const std::string job = bench.write(
      "job.toml", missingBoards(30) + "[[board]]\nname = \"slow\"\ndevice = \"" + sim.ptyPath() +
                      "\"\n[[step]]\ncommand = \"update\"\nfilename = \"" + file +
                      "\"\ntimeout_s = 3\n");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  RunnerProcess runner({"fleet", job, "--json", "--jobs", "1", "--run-dir", bench.path("run")},
                       fds[1], bench.path("err.txt"));
  ::close(fds[1]);
  ASSERT_TRUE(summaryWithin(bench.path("run"), Ms(60000)));
  const auto events = journalEvents(bench.path("run"));
  const auto* step = eventOf(events, "fleet_step", "slow");
  ASSERT_TRUE(step);
  EXPECT_EQ((*step)["error"], "step 1 update timed out after 3 s");
  EXPECT_LT((*step)["seconds"].get<double>(), 15.0);
  runner.signal(SIGTERM);
  EXPECT_EQ(runner.exitWithin(Ms(10000)), 128 + SIGTERM);
  ::close(fds[0]);
}

constexpr uint64_t kAttackParent = 0x1122334455667788;

// Boards named by serial with protocol_version = "auto" are probed in the board's own version,
// whichever it speaks. (The probe child was given -pv 0: every such board failed, dry run too.)
TEST(FleetNamesE2E, AutoProtocolVersionFindsBoardsByName) {
  AttackBench bench;
  SimProcess old_board({"--sn", serialRecordHex(kAttackParent, 42), "--protocol-version", "8"});
  SimProcess new_board({"--sn", serialRecordHex(kAttackParent, 43), "--protocol-version", "18"});
  ASSERT_TRUE(old_board.started() && new_board.started());
  const ExtraPorts listed({&old_board, &new_board});
  const std::string job = bench.write("job.toml",
                                      "[defaults]\nprotocol_version = \"auto\"\n"
                                      "[[board]]\nname = \"old\"\ndevice = \"board:42\"\n"
                                      "[[board]]\nname = \"new\"\ndevice = \"board:43\"\n"
                                      "[[step]]\ncommand = \"info\"\n");
  const ToolRun dry = runQvoZigbee({"fleet", job, "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.out << dry.err;
  const ToolRun run = runQvoZigbee({"fleet", job, "--run-dir", bench.path("run")});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const auto events = journalEvents(bench.path("run"));
  for (const char* board : {"old", "new"}) {
    const auto* result = eventOf(events, "fleet_result", board);
    ASSERT_TRUE(result) << board;
    EXPECT_EQ((*result)["status"], "passed") << *result;
  }
}

// Runs started at one moment with the default run directory each claim one of their own: a
// name another run took is passed over for the next. (About 2 % of such runs failed with
// "cannot claim ... File exists".)
TEST(FleetRunDirectoryE2E, RunsStartedAtOnceEachClaimADefaultDirectory) {
  AttackBench bench;
  const std::string job =
      bench.write("job.toml", missingBoards(1) + "[[step]]\ncommand = \"info\"\n");
  RunOptions in_bench;
  in_bench.working_dir = bench.path("");
  std::vector<ToolRun> runs(8);
  std::vector<std::thread> starts;
  for (ToolRun& run : runs)
    starts.emplace_back([&] { run = runQvoZigbee({"fleet", job, "--json"}, in_bench); });
  for (std::thread& t : starts) t.join();
  for (const ToolRun& run : runs) EXPECT_EQ(run.exit_status, 1) << run.err;
  size_t claimed = 0;
  for (const auto& entry : fs::directory_iterator(bench.path("qvo_runs")))
    claimed += eventOf(journalEvents(entry.path().string()), "fleet_summary") ? 1 : 0;
  EXPECT_EQ(claimed, runs.size());
}

// The folder that holds a run directory given with --run-dir is checked as qvo_runs/ is: one
// that another user owns or that others may write (sticky excepted) could have the run directory
// swapped for a link mid-run. (Only the default qvo_runs/ was checked.)
TEST(FleetRunDirectoryE2E, TheFolderOfAGivenRunDirectoryIsChecked) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  AttackBench bench;
  const std::string job =
      bench.write("job.toml", missingBoards(1) + "[[step]]\ncommand = \"info\"\n");
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    std::string error;  // empty: the run goes on (its board fails: exit 1)
  } cases[] = {
      {"another user's", 0755, nobody->pw_uid, "belongs to another user"},
      {"writable by everyone", 0777, 0, "can be written by other users"},
      {"root's and sticky, as /tmp", 01777, 0, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = bench.path("folder" + std::to_string(++n));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, 0), 0);
    const ToolRun run = runQvoZigbee({"fleet", job, "--run-dir", folder + "/run"});
    if (c.error.empty()) {
      EXPECT_EQ(run.exit_status, 1) << run.err;
      continue;
    }
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_NE(run.err.find("the folder of the run directory " + folder + " " + c.error),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(folder + "/run"));
  }
}

// Whether the journal has an event of `kind` within `wait`.
bool eventWithin(const std::string& run_dir, const std::string& kind, Ms wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (eventOf(journalEvents(run_dir), kind)) return true;
    std::this_thread::sleep_for(Ms(50));
  }
  return false;
}

// SIGTERM while a probe pass waits out lines without a board (256 lines: four rounds of the
// link's receive window) ends the pass at once, and the run with its record. (The run waited
// for the pass to end.)
TEST(FleetOutputE2E, SigtermDuringASlowProbePassEndsItAtOnce) {
  AttackBench bench;
  std::vector<std::unique_ptr<test::Pty>> lines;
  std::string extra;
  for (int i = 0; i < 256; ++i) {
    lines.push_back(std::make_unique<test::Pty>());
    extra += (extra.empty() ? "" : ":") + lines.back()->slavePath();
  }
  ::setenv("QVO_EXTRA_PORTS", extra.c_str(), 1);
  const std::string job = bench.write(
      "job.toml", "[[board]]\nname = \"b\"\ndevice = \"board:42\"\n[[step]]\ncommand = \"info\"\n");
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  RunnerProcess runner({"fleet", job, "--json", "--run-dir", bench.path("run")}, out,
                       bench.path("err.txt"));
  ::close(out);
  ::unsetenv("QVO_EXTRA_PORTS");
  ASSERT_TRUE(eventWithin(bench.path("run"), "fleet_probe", Ms(10000)));
  std::this_thread::sleep_for(Ms(500));  // the pass is under way
  runner.signal(SIGTERM);
  EXPECT_EQ(runner.exitWithin(Ms(4000)), 128 + SIGTERM);
  EXPECT_TRUE(eventOf(journalEvents(bench.path("run")), "fleet_summary"));
}

// update --done-if-version checks the image before the board's version: an image that could not
// be written fails the step even on a board that reports the version. (update /dev/null with the
// board's version passed, and so did a job's wrong image on a board already updated.)
TEST(FleetStepE2E, DoneIfVersionChecksTheImageFirst) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const std::string hex = ":00000001FF\n";
  const std::string text_image = sim.writeFile("app.hex", ByteSpan(Bytes(hex.begin(), hex.end())));
  for (const std::string& image : {std::string("/dev/null"), text_image}) {
    const ToolRun run = sim.runTool({"update", image, "--done-if-version", "07030100", "--json"});
    EXPECT_EQ(run.exit_status, kToolFailed) << image << "\n" << run.out;
    EXPECT_EQ(run.out.find("already_done"), std::string::npos) << run.out;
  }
}

// The device of each open request a service received.
std::vector<std::string> openedDevices(test::ScriptServer& service) {
  std::vector<std::string> devices;
  for (const std::string& message : service.received()) {
    const auto request = nlohmann::json::parse(message, nullptr, false);
    if (request.is_object() && request.value("action", "") == "open")
      devices.push_back(request["params"].value("device", ""));
  }
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  return devices;
}

// A service whose listing names its lines like aliases, another service and an index: each name
// is that service's own line, probed and stepped on there, shown escaped, and never resolved.
// (A listed board:42 sent list --identify into endless recursion; X@elsewhere sent the probes
// and the steps to the other service.)
TEST(FleetNamesE2E, NamesFromAListingAreThatServicesOwnLines) {
  using Client = test::ScriptServer::Client;
  const auto refuse = [](Client& c, const std::string& message) {
    const auto request = nlohmann::json::parse(message, nullptr, false);
    c.send(remote::responseMessage(request.is_object() ? request.value("action", "") : "", false));
  };
  test::ScriptServer elsewhere(refuse);
  const std::vector<std::string> names = {"X@" + elsewhere.host(), "a#1", "board:42", "vidpid:0#0"};
  nlohmann::json listing = {{"info", nlohmann::json::array()}};
  for (const std::string& name : names)
    listing["info"].push_back({{"name", name}, {"vid", 0}, {"pid", 0}, {"uuid", "-"}});
  test::ScriptServer hostile([&](Client& c, const std::string& message) {
    if (message.find("\"info\"") != std::string::npos)
      c.send(listing.dump());
    else
      refuse(c, message);
  });
  RunOptions bounded;
  bounded.timeout = Ms(60000);

  const ToolRun list =
      runQvoZigbee({"list", "--identify", "--json", "-d", "@" + hostile.host()}, bounded);
  EXPECT_FALSE(list.timed_out);
  EXPECT_EQ(list.exit_status, 0) << list.err;
  EXPECT_EQ(openedDevices(hostile), names);

  AttackBench bench;
  const std::string job =
      bench.write("job.toml", "[[board]]\nname = \"lab\"\nmatch = \"@" + hostile.host() +
                                  "\"\n[[board]]\nname = \"named\"\ndevice = \"board:42@" +
                                  hostile.host() + "\"\n[[step]]\ncommand = \"info\"\n");
  const ToolRun dry = runQvoZigbee({"fleet", job, "--dry-run"}, bounded);
  EXPECT_FALSE(dry.timed_out);
  EXPECT_NE(dry.out.find("line:X%40" + elsewhere.host() + "@" + hostile.host()), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("line:board:42@" + hostile.host()), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("the alias board:42 matched no board"), std::string::npos) << dry.out;

  const ToolRun run = runQvoZigbee({"fleet", job, "--run-dir", bench.path("run")}, bounded);
  EXPECT_FALSE(run.timed_out);
  const auto events = journalEvents(bench.path("run"));
  // No board answers on the hostile lines: the match skips them (or, had one been taken, its
  // step fails on that service's own line).
  for (int i = 0; i < 4; ++i) {
    const std::string name = "lab#" + std::to_string(i);
    const auto* result = eventOf(events, "fleet_result", name);
    const auto* skipped = eventOf(events, "fleet_skipped", name);
    ASSERT_TRUE(result || skipped) << i;
    if (result) {
      EXPECT_EQ((*result)["status"], "failed") << *result;
    }
  }
  EXPECT_EQ(openedDevices(hostile), names);
  EXPECT_EQ(elsewhere.connections(), 0);
}

}  // namespace
}  // namespace qvo::e2e
