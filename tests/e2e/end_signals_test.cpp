// How the tool and fleet runs end on what a bench sends them: SIGTERM (CI timeouts, systemctl
// stop), SIGHUP (a closed terminal), a closed output (`| head`), Ctrl+C, and a runner that dies
// without warning. Every end leaves the line usable and, for a fleet run, a complete journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "e2e/background_process.hpp"
#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

namespace fs = std::filesystem;

// The terminal's exclusive flag as a later run finds it (root's open passes through it), or
// nothing where the system does not tell it (qemu-user answers TIOCGEXCL with ENOSYS).
std::optional<int> exclusiveFlagOf(const std::string& line) {
  const int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int on = -1;
  if (::ioctl(fd, TIOCGEXCL, &on) != 0 && (errno == ENOSYS || errno == ENOTTY)) {
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  return on;
}

// The line was let go: its exclusive flag is clear, wherever the system can tell.
void expectLineLetGo(const std::string& line) {
  if (const auto flag = exclusiveFlagOf(line)) {
    EXPECT_EQ(*flag, 0) << line;
  }
}

Bytes endSignalsImage(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  return b;
}

// A run that stops at the next safe point ends with 128 + N; one that ends at once is ended by
// the signal itself after letting the line go (128 + N to a shell either way).
int shellStatus(const ToolRun& run) {
  return run.term_signal ? 128 + run.term_signal : run.exit_status;
}

// Whichever way the tool ends on a signal, the line's exclusive flag is cleared. The line is
// held open outside any exchange (radiotest's wait), answered (info into a closed pipe), or
// written to (update, which finishes its piece and reports the partial image).
TEST(EndSignalsE2E, TheToolLetsTheLineGoOnEverySignalItCanCatch) {
  // radiotest's wait follows its second "Openning port".
  const std::string held_open = "Openning port";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string after;
    int signal;  // 0: the output is closed instead
    int status;
  } cases[] = {
      {"SIGTERM while held open", {"radiotest", "-t", "30000"}, held_open, SIGTERM, 128 + SIGTERM},
      {"SIGHUP while held open", {"radiotest", "-t", "30000"}, held_open, SIGHUP, 128 + SIGHUP},
      {"SIGINT while held open", {"radiotest", "-t", "30000"}, held_open, SIGINT, 128 + SIGINT},
      {"info into a closed pipe", {"info"}, "Openning port", 0, 128 + SIGPIPE},
      {"SIGTERM while writing",
       {"update", "app.bin", "--json"},
       "\"percent\":2",
       SIGTERM,
       128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim({"--line-rate", "115200"});
    ASSERT_TRUE(sim.started());
    sim.writeFile("app.bin", endSignalsImage(20000));
    std::vector<std::string> args = c.args;
    if (args[0] == "update") args[1] = sim.path("app.bin");
    RunOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    if (c.signal) {
      options.sigint_after = c.after;
      options.sigint_after_count = args[0] == "radiotest" ? 2 : 1;
      options.signal = c.signal;
    } else {
      options.close_output_after = c.after;
    }
    const ToolRun run = sim.runTool(args, options);
    EXPECT_TRUE(run.sigint_sent || run.output_closed) << run.out;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(shellStatus(run), c.status) << run.out << run.err;
    expectLineLetGo(sim.ptyPath());
    if (args[0] == "update") {
      EXPECT_EQ(run.term_signal, 0) << "stopped between two pieces, not ended at once";
      EXPECT_NE(run.out.find("\"event\":\"partial_image\""), std::string::npos) << run.out;
    }
  }
}

// A bench's job folder: the image and the job over two paced boards.
class SignalBench {
 public:
  SignalBench() {
    char templ[] = "/tmp/qvo_signals_e2e_XXXXXX";
    if (::mkdtemp(templ)) dir_ = templ;
  }
  ~SignalBench() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // An update of `image_size` bytes on each simulator.
  std::string updateJob(const std::vector<const SimProcess*>& sims, size_t image_size) const {
    const Bytes image = endSignalsImage(image_size);
    std::ofstream(path("app.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    std::string job;
    for (size_t i = 0; i < sims.size(); ++i)
      job += "[[board]]\nname = \"p" + std::to_string(i + 1) + "\"\ndevice = \"" +
             sims[i]->ptyPath() + "\"\n";
    job += "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n";
    std::ofstream(path("job.toml")) << job;
    return path("job.toml");
  }

 private:
  std::string dir_;
};

std::vector<nlohmann::json> journalOf(const std::string& run_dir) {
  std::vector<nlohmann::json> events;
  std::ifstream in(run_dir + "/journal.jsonl");
  for (std::string line; std::getline(in, line);)
    events.push_back(nlohmann::json::parse(line, nullptr, false));
  return events;
}

bool hasEvent(const std::vector<nlohmann::json>& events, const std::string& kind,
              const std::string& board = "") {
  for (const auto& e : events)
    if (e.is_object() && e["event"] == kind && (board.empty() || e["board"] == board)) return true;
  return false;
}

// SIGTERM, SIGHUP and a closed output end a fleet run as Ctrl+C does: the running step is
// interrupted and reports its partial image, every board gets its result, named by the end's
// cause, the journal its summary, and the run ends with 128 + the signal's number.
TEST(EndSignalsE2E, FleetRunRecordsEveryBoardOnEachEnd) {
  const struct {
    const char* name;
    int signal;  // 0: the output is closed instead
    const char* cause;
  } cases[] = {{"SIGTERM", SIGTERM, "the run was stopped (SIGTERM)"},
               {"SIGHUP", SIGHUP, "the terminal was closed (SIGHUP)"},
               {"closed output", 0, "the output was closed (SIGPIPE)"},
               {"Ctrl+C", SIGINT, "stopped by the user (Ctrl+C)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignalBench bench;
    SimProcess first({"--line-rate", "115200"}), second({"--line-rate", "115200"});
    ASSERT_TRUE(first.started() && second.started());
    const std::string job = bench.updateJob({&first, &second}, 20000);
    RunOptions midway;
    midway.timeout = std::chrono::milliseconds(60000);
    if (c.signal) {
      midway.sigint_after = "\"percent\":2";
      midway.signal = c.signal;
    } else {
      midway.close_output_after = "\"percent\":2";
    }
    const std::string run_dir = bench.path("run");
    const ToolRun run =
        runQvoZigbee({"fleet", job, "--jobs", "1", "--json", "--run-dir", run_dir}, midway);
    ASSERT_TRUE(run.sigint_sent || run.output_closed) << run.out;
    EXPECT_EQ(run.term_signal, 0) << run.err;
    EXPECT_EQ(run.exit_status, 128 + (c.signal ? c.signal : SIGPIPE)) << run.err;
    const auto events = journalOf(run_dir);
    std::map<std::string, std::string> results;
    std::string error;
    for (const auto& e : events)
      if (e.is_object() && e["event"] == "fleet_result") {
        results[e["board"]] = e["status"];
        if (e["board"] == "p1") error = e["error"];
      }
    EXPECT_EQ(results,
              (std::map<std::string, std::string>{{"p1", "interrupted"}, {"p2", "not_run"}}));
    EXPECT_TRUE(error.starts_with(std::string(c.cause) + ": writing ")) << error;
    EXPECT_TRUE(hasEvent(events, "partial_image", "p1"));
    EXPECT_TRUE(hasEvent(events, "fleet_summary"));
    expectLineLetGo(first.ptyPath());
  }
}

// A board whose step reported the image's rise ("UPDATE OK") before the signal came keeps its
// result: what is left, the line's closing, changes nothing of it.
TEST(EndSignalsE2E, AStepThatReportedItsOutcomeKeepsIt) {
  SignalBench bench;
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const std::string job = bench.updateJob({&sim}, 2000);
  RunOptions at_the_end;
  at_the_end.sigint_after = "\"step\":\"UPDATE\",\"result\":\"OK\"";
  at_the_end.signal = SIGTERM;
  const std::string run_dir = bench.path("run");
  const ToolRun run = runQvoZigbee({"fleet", job, "--json", "--run-dir", run_dir}, at_the_end);
  ASSERT_TRUE(run.sigint_sent) << run.out;
  EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.err;
  std::map<std::string, std::string> results;
  for (const auto& e : journalOf(run_dir))
    if (e.is_object() && e["event"] == "fleet_result") results[e["board"]] = e["status"];
  EXPECT_EQ(results, (std::map<std::string, std::string>{{"p1", "passed"}})) << run.out;
  expectLineLetGo(sim.ptyPath());
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) continue;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent)
      children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return children;
}

// Whether process `pid` (not ours to reap) ends within `wait`.
bool endsWithin(pid_t pid, std::chrono::milliseconds wait) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  ::close(fd);
  return ended;
}

// A runner killed outright takes its step with it: the step stops between two pieces, long
// before its image (some 70 s of line time) would be written, logs where, and lets the line go.
// (Without the runner's death as its end, the step died of its closed output, mid-exchange,
// leaving the line's exclusive flag set.)
TEST(EndSignalsE2E, StepEndsAtOnceWhenItsRunnerDies) {
  SignalBench bench;
  SimProcess sim({"--line-rate", "115200"});
  ASSERT_TRUE(sim.started());
  const std::string job = bench.updateJob({&sim}, 200000);
  BackgroundProcess runner(QVO_ZIGBEE_BIN,
                           {"fleet", job, "--json", "--run-dir", bench.path("run")});
  ASSERT_TRUE(runner.running());
  ASSERT_TRUE(runner.waitForOutput("\"percent\":", std::chrono::milliseconds(30000)))
      << runner.output();
  const std::vector<pid_t> steps = childrenOf(runner.pid());
  ASSERT_EQ(steps.size(), 1u);
  runner.signal(SIGKILL);
  EXPECT_TRUE(endsWithin(steps[0], std::chrono::milliseconds(5000)));
  expectLineLetGo(sim.ptyPath());
  std::ifstream log(bench.path("run") + "/p1.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Writing data interrupted at 0x"), std::string::npos) << text;
}

}  // namespace
}  // namespace qvo::e2e
