// qvo_zigbee fleet against several pomelo_sim boards at once.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "common/asio.hpp"
#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return b;
}

// A folder for the job, its image, the boards' line links and the run directories.
class Bench {
 public:
  Bench() {
    char templ[] = "/tmp/qvo_fleet_e2e_XXXXXX";
    if (mkdtemp(templ)) dir_ = templ;
  }
  ~Bench() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // A stable name for a simulator's terminal, as /dev/serial/by-id gives real boards.
  std::string link(const std::string& name, const SimProcess& sim) const {
    std::error_code ignored;
    fs::remove(path(name), ignored);
    fs::create_symlink(sim.ptyPath(), path(name));
    return path(name);
  }

 private:
  std::string dir_;
};

std::string boardEntry(const std::string& name, const std::string& device) {
  return "[[board]]\nname = \"" + name + "\"\ndevice = \"" + device + "\"\n";
}

// The journal's objects, one per line.
std::vector<nlohmann::json> readJournal(const std::string& run_dir) {
  std::vector<nlohmann::json> events;
  std::ifstream in(run_dir + "/journal.jsonl");
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

// The status of each board's fleet_result.
std::map<std::string, std::string> results(const std::vector<nlohmann::json>& events) {
  std::map<std::string, std::string> out;
  for (const auto& e : events)
    if (e["event"] == "fleet_result") out[e["board"]] = e["status"];
  return out;
}

const nlohmann::json* resultOf(const std::vector<nlohmann::json>& events,
                               const std::string& board) {
  for (const auto& e : events)
    if (e["event"] == "fleet_result" && e["board"] == board) return &e;
  return nullptr;
}

int64_t connections(const SimProcess& sim) {
  return sim.state()["board"]["ash_resets"].get<int64_t>();
}

int64_t flashWrites(const SimProcess& sim) {
  return sim.state()["board"]["flash_writes"].get<int64_t>();
}

// Six boards take an update; one refuses a flash write midway. A dry run first touches none;
// the retry opens only the board that failed, which passes on a board that takes the image.
TEST(FleetE2E, SixBoardsOneFailsAndTheRetryOpensOnlyIt) {
  Bench bench;
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::string job;
  for (int i = 0; i < 6; ++i) {
    std::vector<std::string> args;
    if (i == 3) args = {"--refuse-write", "0x7E060"};  // 5000 bytes at 0x7E000: the third piece
    sims.push_back(std::make_unique<SimProcess>(args));
    ASSERT_TRUE(sims.back()->started());
    job +=
        boardEntry("b" + std::to_string(i), bench.link("line" + std::to_string(i), *sims.back()));
  }
  bench.write("app.bin", std::string(5000, '\x5A'));
  job +=
      "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\nexpect_version = \"07.03.01.01\"\n"
      "[[step]]\ncommand = \"info\"\n";
  bench.write("job.toml", job);

  const ToolRun dry = runQvoZigbee({"fleet", bench.path("job.toml"), "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("b5  " + bench.path("line5") + "  update app.bin -> 07.03.01.01; info"),
            std::string::npos)
      << dry.out;
  for (const auto& sim : sims) EXPECT_EQ(flashWrites(*sim), 0);
  EXPECT_FALSE(fs::exists(bench.path("qvo_runs")));

  const std::string first = bench.path("run1");
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", first});
  EXPECT_EQ(run.exit_status, kFailed) << run.out << run.err;
  const auto events = readJournal(first);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 6; ++i) expected["b" + std::to_string(i)] = i == 3 ? "failed" : "passed";
  EXPECT_EQ(results(events), expected);
  const nlohmann::json* failed = resultOf(events, "b3");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ((*failed)["failed_step"], "1 update");
  EXPECT_NE((*failed)["error"].get<std::string>().find("at 0x0007E060"), std::string::npos)
      << *failed;
  EXPECT_NE(run.out.find("b3: step 1/2 update failed"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(first + "/b3.log"));
  EXPECT_TRUE(fs::exists(first + "/summary.txt"));
  EXPECT_TRUE(fs::exists(first + "/job.toml"));

  std::vector<int64_t> before;
  for (const auto& sim : sims) before.push_back(connections(*sim));
  sims[3] = std::make_unique<SimProcess>();  // the board swapped for one that takes the image
  ASSERT_TRUE(sims[3]->started());
  bench.link("line3", *sims[3]);
  const std::string second = bench.path("run2");
  const ToolRun retry = runQvoZigbee({"fleet", "--retry-failed", first, "--run-dir", second});
  EXPECT_EQ(retry.exit_status, 0) << retry.out << retry.err;
  for (int i = 0; i < 6; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(connections(*sims[i]), before[i]) << "board " << i << " was opened again";
  }
  EXPECT_GT(connections(*sims[3]), 0);
  const auto retried = readJournal(second);
  for (auto& [board, status] : expected) status = "passed";
  EXPECT_EQ(results(retried), expected);
  EXPECT_EQ((*resultOf(retried, "b0"))["passed_in"], first);
  EXPECT_EQ(retried.front()["retry_of"], first);
  // The summary says where a carried board passed, with the serial that run read.
  const std::string serial = (*resultOf(events, "b0"))["serial"];
  EXPECT_EQ((*resultOf(retried, "b0"))["serial"], serial);
  EXPECT_NE(retry.out.find(serial), std::string::npos) << retry.out;
  EXPECT_NE(retry.out.find("passed in " + first), std::string::npos) << retry.out;
}

constexpr uint64_t kBenchParent = 0x1122334455667788;

std::vector<std::string> serialNumbered(uint32_t sequence, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--sn", serialRecordHex(kBenchParent, sequence)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The text of the line of `out` that starts with `start`.
std::string lineStarting(const std::string& out, const std::string& start) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

// Boards named by serial are found once, before the first step, while no step holds a line; a
// name no board answers to, a second name of one line and a device that is not there fail their
// boards, and a dry run refuses the same, for the boards the run (or its retry) would open.
TEST(FleetE2E, BoardNamesAreFoundOnceBeforeTheSteps) {
  Bench bench;
  SimProcess s42(serialNumbered(42)), s43(serialNumbered(43)), s44(serialNumbered(44));
  ASSERT_TRUE(s42.started() && s43.started() && s44.started());
  const ExtraPorts listed({&s42, &s43, &s44});
  bench.write("job.toml", boardEntry("whole", "board:1122334455667788-000042") +
                              boardEntry("short", "board:43") + boardEntry("seq", "board:000044") +
                              boardEntry("unknown", "board:99") + boardEntry("twice", "board:42") +
                              boardEntry("gone", bench.path("no-such-line")) +
                              "[[step]]\ncommand = \"info\"\n[[step]]\ncommand = \"info\"\n");

  const ToolRun dry = runQvoZigbee({"fleet", bench.path("job.toml"), "--dry-run"});
  EXPECT_EQ(dry.exit_status, kUsage) << dry.out << dry.err;
  EXPECT_NE(lineStarting(dry.out, "short ").find(s43.ptyPath() + " (board:43)"), std::string::npos)
      << dry.out;
  EXPECT_NE(
      lineStarting(dry.out, "unknown ").find("UNRESOLVED: the alias board:99 matched no board"),
      std::string::npos)
      << dry.out;
  EXPECT_NE(lineStarting(dry.out, "twice ").find("boards 'whole' and 'twice' are on one line"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(lineStarting(dry.out, "gone ").find("UNRESOLVED: no such device"), std::string::npos)
      << dry.out;
  EXPECT_FALSE(fs::exists(bench.path("qvo_runs")));

  const std::string run_dir = bench.path("run1");
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", run_dir});
  EXPECT_EQ(run.exit_status, kFailed) << run.out << run.err;
  const auto events = readJournal(run_dir);
  EXPECT_EQ(results(events), (std::map<std::string, std::string>{{"whole", "passed"},
                                                                 {"short", "passed"},
                                                                 {"seq", "passed"},
                                                                 {"unknown", "failed"},
                                                                 {"twice", "failed"},
                                                                 {"gone", "failed"}}));
  EXPECT_EQ((*resultOf(events, "short"))["serial"], "1122334455667788-000043");
  EXPECT_EQ((*resultOf(events, "seq"))["device"], s44.ptyPath());
  // The probes' own records are kept: which line answered what, and how.
  std::ifstream probe_log(run_dir + "/probe.log");
  const std::string probed(std::istreambuf_iterator<char>(probe_log), {});
  EXPECT_NE(probed.find(s43.ptyPath()), std::string::npos) << probed;
  // Each board was opened by the dry run's probe pass, the run's one pass and its two steps, and
  // never probed again by a step.
  EXPECT_EQ(connections(s43), 4);

  const ToolRun retry = runQvoZigbee({"fleet", "--retry-failed", run_dir, "--dry-run"});
  EXPECT_EQ(retry.exit_status, kUsage) << retry.out << retry.err;
  EXPECT_EQ(lineStarting(retry.out, "whole "), "") << retry.out;
  EXPECT_NE(lineStarting(retry.out, "unknown "), "") << retry.out;
  EXPECT_NE(retry.out.find("(3 boards that passed in " + run_dir + " are not run again)"),
            std::string::npos)
      << retry.out;
}

// Two jobs started a moment apart probe the same lines: the second waits out the first's probe
// of a line rather than calling it busy, and both find their board.
TEST(FleetE2E, TwoJobsProbingAtOnceBothFindTheirBoard) {
  Bench bench;
  SimProcess s42(serialNumbered(42, {"--line-rate", "2400"}));  // a probe holds it about a second
  ASSERT_TRUE(s42.started());
  const ExtraPorts listed({&s42});
  bench.write("job.toml", boardEntry("b", "board:42") + "[[step]]\ncommand = \"info\"\n");
  ToolRun first;
  std::thread probing([&] {
    first = runQvoZigbee({"fleet", bench.path("job.toml"), "--dry-run"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const ToolRun second = runQvoZigbee({"fleet", bench.path("job.toml"), "--dry-run"});
  probing.join();
  for (const ToolRun* run : std::vector<const ToolRun*>{&first, &second}) {
    EXPECT_EQ(run->exit_status, 0) << run->out << run->err;
    EXPECT_NE(run->out.find(s42.ptyPath() + " (board:42)"), std::string::npos) << run->out;
  }
}

// A board starts as soon as its own line is found, while a line without a board is still being
// waited out; a serial that a slower line answers with too refuses its board even though it has
// started (its step is interrupted), as it would have refused it before.
TEST(FleetE2E, BoardsStartAsTheirNamesAreFoundAndALateSecondLineRefusesOne) {
  Bench bench;
  // At 115200 the update takes about 2 s: it is under way when the line paced at 1200 answers.
  SimProcess s42(serialNumbered(42)), s44(serialNumbered(44, {"--line-rate", "115200"})),
      slow44(serialNumbered(44, {"--line-rate", "1200"})), silent({"--never-answer"});
  ASSERT_TRUE(s42.started() && s44.started() && slow44.started() && silent.started());
  const ExtraPorts listed({&s42, &s44, &slow44, &silent});
  const auto image = pattern(20000);
  bench.write("app.bin", std::string(image.begin(), image.end()));
  bench.write("job.toml", boardEntry("found", "board:42") + boardEntry("twice", "board:44") +
                              boardEntry("unknown", "board:99") +
                              "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n");
  const std::string run_dir = bench.path("run");
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", run_dir});
  EXPECT_EQ(run.exit_status, kFailed) << run.out << run.err;
  const auto events = readJournal(run_dir);
  EXPECT_EQ(results(events), (std::map<std::string, std::string>{
                                 {"found", "passed"}, {"twice", "failed"}, {"unknown", "failed"}}));
  // An update reads no serial of its own: the one its name was found by is shown.
  EXPECT_NE(lineStarting(run.out, "found ").find("1122334455667788-000042"), std::string::npos)
      << run.out;
  const auto first = [&](const std::string& kind, const std::string& board) {
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i]["event"] == kind && events[i]["board"] == board) return i;
    return events.size();
  };
  // The unknown name is known only when the pass has ended.
  const size_t pass_end = first("fleet_resolved", "unknown");
  EXPECT_LT(first("fleet_step_start", "found"), pass_end);
  EXPECT_LT(first("fleet_step_start", "twice"), pass_end);
  const nlohmann::json* twice = resultOf(events, "twice");
  ASSERT_NE(twice, nullptr);
  EXPECT_NE(
      (*twice)["error"].get<std::string>().find("the alias board:44 matched several boards: "),
      std::string::npos)
      << *twice;
}

// A board swapped for another on its line after the boards were found is refused by its step,
// naming both serials, and nothing is written to it.
TEST(FleetE2E, ABoardMovedAfterItWasFoundIsNeverFlashed) {
  Bench bench;
  // The moved board's line answers slowly (paced at 1200): the first board, found at once,
  // holds the one slot while the other's name is still being found.
  SimProcess paced({"--line-rate", "115200"}), s43(serialNumbered(43, {"--line-rate", "1200"})),
      s44(serialNumbered(44));
  ASSERT_TRUE(paced.started() && s43.started() && s44.started());
  const std::string line = bench.link("line", s43);
  const ExtraPorts listed({line, paced.ptyPath()});
  const auto image = pattern(20000);
  bench.write("app.bin", std::string(image.begin(), image.end()));
  bench.write("job.toml", boardEntry("first", paced.ptyPath()) + boardEntry("moved", "board:43") +
                              "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n");
  const std::string run_dir = bench.path("run");
  // Once the first board's step is under way and the other's name is found, the line gets
  // another board.
  std::thread swap([&] {
    for (int i = 0; i < 1500; ++i) {
      std::ifstream journal(run_dir + "/journal.jsonl");
      std::stringstream text;
      text << journal.rdbuf();
      if (text.str().find("\"fleet_step_start\",\"board\":\"first\"") != std::string::npos &&
          text.str().find("\"fleet_resolved\",\"board\":\"moved\"") != std::string::npos) {
        bench.link("line", s44);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const ToolRun run =
      runQvoZigbee({"fleet", bench.path("job.toml"), "--jobs", "1", "--run-dir", run_dir});
  swap.join();
  EXPECT_EQ(run.exit_status, kFailed) << run.out << run.err;
  const auto events = readJournal(run_dir);
  EXPECT_EQ(results(events),
            (std::map<std::string, std::string>{{"first", "passed"}, {"moved", "failed"}}));
  const std::string error = (*resultOf(events, "moved"))["error"];
  EXPECT_NE(error.find("answers with board serial 1122334455667788-000044, not "
                       "1122334455667788-000043"),
            std::string::npos)
      << error;
  EXPECT_EQ(flashWrites(s44), 0);
  EXPECT_EQ(flashWrites(s43), 0);
}

// A board that already reports the version an update leads to passes that step as done: the
// version read is recorded and nothing is written.
TEST(FleetE2E, AnUpdateToTheVersionTheBoardHasIsAlreadyDone) {
  Bench bench;
  SimProcess sim;  // reports 07.03.01.00
  ASSERT_TRUE(sim.started());
  bench.write("app.bin", std::string(5000, '\x5A'));
  bench.write("job.toml", boardEntry("a", sim.ptyPath()) +
                              "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n"
                              "expect_version = \"07.03.01.00\"\n");
  const ToolRun run =
      runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", bench.path("run")});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  nlohmann::json step;
  for (const auto& e : readJournal(bench.path("run")))
    if (e["event"] == "fleet_step") step = e;
  EXPECT_EQ(step["status"], "passed") << step;
  EXPECT_EQ(step["already_done"], true) << step;
  EXPECT_EQ(step["version"], "07.03.01.00") << step;
  EXPECT_EQ(flashWrites(sim), 0);
  // The operator reads it too, in the step's line and in the table.
  EXPECT_NE(run.out.find("a: step 1/1 update passed: already at 07.03.01.00: nothing written"),
            std::string::npos)
      << run.out;
  EXPECT_NE(lineStarting(run.out, "a  ").find("already at 07.03.01.00: nothing written"),
            std::string::npos)
      << run.out;
}

class BadJobE2E : public ::testing::Test {
 protected:
  Bench bench_;
};

TEST_F(BadJobE2E, EachEndsWithStatusTwoBeforeAnyBoardIsTouched) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  bench_.write("app.bin", "image");
  const std::string board = boardEntry("a", sim.ptyPath());
  const std::string twin = boardEntry("b", bench_.link("same-line", sim));
  const std::string info = "[[step]]\ncommand = \"info\"\n";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"syntax", board + "[[step]\n", "job.toml:4:8: Error while parsing table header"},
      {"unknown step", board + "[[step]]\ncommand = \"erase\"\n",
       "job.toml:5:11: unknown step command 'erase'"},
      {"unknown option",
       board + "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\nspeed = 1\n",
       "job.toml:7:1: unknown option 'speed' for step update"},
      {"missing file", board + "[[step]]\ncommand = \"update\"\nfilename = \"gone.bin\"\n",
       "job.toml:6:12: no such file: " + bench_.path("gone.bin")},
      {"two boards on one line", board + twin + info,
       "job.toml:4:1: boards 'a' and 'b' are on one line (" + bench_.path("same-line") + ")"},
      {"names with escapes in an error",
       boardEntry("a\\u001B[2J\\u009B", sim.ptyPath()) +
           boardEntry("b\\r\\nERROR forged", bench_.link("same-line", sim)) + info,
       "job.toml:4:1: boards 'a\\x1B[2J\\xC2\\x9B' and 'b\\x0D\\x0AERROR forged' are on one "
       "line (" +
           bench_.path("same-line") + ")"},
  };
  for (const Case& c : cases) {
    bench_.write("job.toml", c.text);
    RunOptions in_bench;
    in_bench.working_dir = bench_.path("");
    const ToolRun run = runQvoZigbee({"fleet", bench_.path("job.toml")}, in_bench);
    EXPECT_EQ(run.exit_status, kUsage) << c.what;
    const std::string expected =
        "qvo_zigbee fleet: error: " + bench_.path("job.toml") + c.error.substr(c.error.find(':'));
    EXPECT_NE(run.err.find(expected), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(bench_.path("qvo_runs"))) << c.what;
  }
  const ToolRun missing = runQvoZigbee({"fleet", bench_.path("nowhere.toml")});
  EXPECT_EQ(missing.exit_status, kUsage);
  EXPECT_NE(missing.err.find("nowhere.toml: cannot read the job file"), std::string::npos)
      << missing.err;
  EXPECT_EQ(connections(sim), 0);
}

// No input ends the runner abnormally: job files and journals that are not regular files or
// too large, damaged journals and names that are not UTF-8 each get a clear error and status 2.
TEST_F(BadJobE2E, InputsThatCannotBeTakenEndWithStatusTwo) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  bench_.write("job.toml", boardEntry("a", sim.ptyPath()) + "[[step]]\ncommand = \"info\"\n");
  ASSERT_EQ(::mkfifo(bench_.path("fifo.toml").c_str(), 0600), 0);
  bench_.write("big.toml", "# " + std::string(4 << 20, 'x') + "\n");
  const std::string start = R"({"event":"fleet_start","job":"j.toml","job_dir":"/"})";
  const std::string deep(200000, '[');
  // An earlier run's directory holding `journal` (and no job copy).
  const auto past = [&](const std::string& name, const std::string& journal) {
    fs::create_directory(bench_.path(name));
    bench_.write(name + "/journal.jsonl", journal);
    return bench_.path(name);
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"a device as the job file",
       {"/dev/zero"},
       "/dev/zero: cannot read the job file: not a regular file"},
      {"a FIFO as the job file", {bench_.path("fifo.toml")}, "not a regular file"},
      {"a job file over 4 MiB", {bench_.path("big.toml")}, "more than the 4194304 bytes allowed"},
      {"a job file name that is not UTF-8",
       {bench_.path("job\xff.toml")},
       "the job file " + bench_.path("job\\xFF.toml") + ": the name is not UTF-8"},
      {"a run directory that is not UTF-8",
       {bench_.path("job.toml"), "--run-dir", bench_.path("run\x9b")},
       "--run-dir " + bench_.path("run\\x9B") + ": the name is not UTF-8"},
      {"an empty journal", {"--retry-failed", past("empty", "")}, "no fleet_start event"},
      {"fields of the wrong type",
       {"--retry-failed",
        past("types", std::string(R"({"event":"fleet_start","job":7})") + "\n" + R"({"event":5})" +
                          "\n" + R"({"event":"fleet_start","job":"j.toml","job_dir":5})" + "\n" +
                          R"({"event":"fleet_result","board":"a","status":[1]})" + "\n" +
                          R"({"event":"fleet_result","board":{},"status":"passed"})" + "\n")},
       "cannot read the job file"},
      {"a truncated line and a line nested too deep",
       {"--retry-failed", past("cut", deep + "\n" + start + "\n" + R"({"event":"fleet_res)")},
       "cannot read the job file"},
      {"nothing but a line nested too deep",
       {"--retry-failed", past("deep", deep)},
       "no fleet_start event"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"fleet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runQvoZigbee(args);
    EXPECT_EQ(run.exit_status, kUsage) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.what << ": " << run.err;
  }
  // A journal that is a FIFO, or larger than a run writes (sparse here: nothing is read).
  fs::create_directory(bench_.path("fifo"));
  ASSERT_EQ(::mkfifo(bench_.path("fifo/journal.jsonl").c_str(), 0600), 0);
  fs::create_directory(bench_.path("huge"));
  bench_.write("huge/journal.jsonl", start + "\n");
  fs::resize_file(bench_.path("huge/journal.jsonl"), (uint64_t{256} << 20) + 1);
  const std::pair<const char*, std::string> journals[] = {
      {"fifo", "not a regular file"},
      {"huge", "268435457 bytes, more than the 268435456 bytes allowed"}};
  for (const auto& [dir, error] : journals) {
    const ToolRun run = runQvoZigbee({"fleet", "--retry-failed", bench_.path(dir)});
    EXPECT_EQ(run.exit_status, kUsage) << dir << ": " << run.err;
    EXPECT_NE(run.err.find(error), std::string::npos) << dir << ": " << run.err;
  }
  EXPECT_EQ(connections(sim), 0);
}

// A run directory, or the default folder of the runs, that another user owns or may write is
// refused before any board is touched, and nothing is written into it.
TEST_F(BadJobE2E, RunDirectoriesThatAreNotTheRunsOwnAreRefused) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  const uid_t other = nobody->pw_uid;
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  bench_.write("job.toml", boardEntry("a", sim.ptyPath()) + "[[step]]\ncommand = \"info\"\n");
  const auto made = [](const std::string& dir, mode_t mode, uid_t owner) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    ASSERT_EQ(::chown(dir.c_str(), owner, 0), 0);
  };
  const std::string uid = std::to_string(other);
  const struct {
    const char* what;
    bool default_dir;  // the case makes qvo_runs/ in the working folder rather than --run-dir
    std::function<void(const std::string&)> make;
    std::string error;
  } cases[] = {
      {"owned by another user", false, [&](const std::string& d) { made(d, 0755, other); },
       "belongs to another user (uid " + uid + "), not to this one (uid 0)"},
      {"ours but writable by everyone", false, [&](const std::string& d) { made(d, 0777, 0); },
       "can be written by other users"},
      {"sticky but another user's", false, [&](const std::string& d) { made(d, 01777, other); },
       "belongs to another user"},
      {"a link to a directory of ours", false,
       [&](const std::string& d) {
         made(d + ".real", 0755, 0);
         fs::create_directory_symlink(d + ".real", d);
       },
       "is a symbolic link"},
      {"the folder of the runs another user's", true,
       [&](const std::string& d) { made(d, 0755, other); }, "belongs to another user"},
      {"the folder of the runs writable by everyone", true,
       [&](const std::string& d) { made(d, 0777, 0); }, "can be written by other users"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string place = bench_.path("case" + std::to_string(++n));
    fs::create_directory(place);
    RunOptions in_place;
    in_place.working_dir = place;
    const std::string dir = place + (c.default_dir ? "/qvo_runs" : "/run");
    c.make(dir);
    std::vector<std::string> args = {"fleet", bench_.path("job.toml")};
    if (!c.default_dir) args.insert(args.end(), {"--run-dir", dir});
    const ToolRun run = runQvoZigbee(args, in_place);
    EXPECT_EQ(run.exit_status, kUsage) << c.what << ": " << run.out << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("\nqvo_zigbee fleet: hint: give a run directory of your own with "
                           "--run-dir\n"),
              std::string::npos)
        << c.what << ": " << run.err;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(place))
      files += entry.is_regular_file();
    EXPECT_EQ(files, 0u) << c.what << ": the refused run wrote a file";
  }
  EXPECT_EQ(connections(sim), 0);

  // A folder of the runs that is ours and sticky, as a shared bench may keep it, is fine.
  const std::string shared = bench_.path("shared");
  fs::create_directory(shared);
  made(shared + "/qvo_runs", 01777, 0);
  RunOptions in_shared;
  in_shared.working_dir = shared;
  const ToolRun run = runQvoZigbee({"fleet", bench_.path("job.toml")}, in_shared);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
}

// A station page that cannot be served as asked ends the run before any board is opened, and
// leaves no run directory.
TEST_F(BadJobE2E, ServeProblemsEndWithStatusTwo) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  bench_.write("job.toml", boardEntry("a", sim.ptyPath()) + "[[step]]\ncommand = \"info\"\n");
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string busy = std::to_string(taken.local_endpoint().port());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--serve", "70000"}, "--serve 70000: the port must be a number from 0 to 65535"},
      {{"--serve", "0.0.0.0:0"}, "serving the station page on 0.0.0.0 needs --serve-token"},
      {{"--serve", "0", "--serve-token", "a/b"}, "--serve-token: a token may hold only"},
      {{"--serve-token", "abc"}, "--serve-token and --serve-linger need --serve"},
      {{"--serve-linger", "5"}, "--serve-token and --serve-linger need --serve"},
      {{"--serve", "0", "--dry-run"}, "--serve shows a run; a dry run opens nothing to show"},
      {{"--serve", "127.0.0.1:" + busy}, "cannot serve the station page on 127.0.0.1 port " + busy},
  };
  for (const auto& [options, error] : cases) {
    std::vector<std::string> args = {"fleet", bench_.path("job.toml"), "--run-dir",
                                     bench_.path("run")};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun run = runQvoZigbee(args);
    EXPECT_EQ(run.exit_status, kUsage) << error;
    EXPECT_NE(run.err.find("qvo_zigbee fleet: error: " + error), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(bench_.path("run"))) << error;
  }
  EXPECT_EQ(connections(sim), 0);
}

// After the run the page stays until Ctrl+C, still answering; the interrupt ends only the
// lingering, so the exit status is the run's own.
TEST(FleetE2E, PageLingersUntilCtrlC) {
  Bench bench;
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  bench.write("job.toml", boardEntry("a", sim.ptyPath()) + "[[step]]\ncommand = \"info\"\n");
  RunOptions after_run;
  after_run.sigint_after = "until Ctrl+C";
  after_run.timeout = std::chrono::milliseconds(30000);
  const ToolRun run = runQvoZigbee(
      {"fleet", bench.path("job.toml"), "--run-dir", bench.path("run"), "--serve", "127.0.0.1:0"},
      after_run);
  ASSERT_TRUE(run.sigint_sent) << run.out << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Station page: http://127.0.0.1:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Station page stays at http://127.0.0.1:"), std::string::npos) << run.out;

  const ToolRun brief =
      runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", bench.path("run2"), "--serve",
                    "0", "--serve-linger", "0", "--json"});
  EXPECT_EQ(brief.exit_status, 0) << brief.err;
  const auto first = nlohmann::json::parse(brief.out.substr(0, brief.out.find('\n')));
  EXPECT_EQ(first["event"], "fleet_serve");
  EXPECT_EQ(first["url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << first;
  for (const auto& e : readJournal(bench.path("run2"))) EXPECT_NE(e["event"], "fleet_serve");

  // A Ctrl+C during the run ends the run as without a page, and the page does not stay.
  SimProcess paced({"--line-rate", "115200"});
  ASSERT_TRUE(paced.started());
  const auto image = pattern(20000);
  bench.write("app.bin", std::string(image.begin(), image.end()));
  bench.write("update.toml", boardEntry("p", paced.ptyPath()) +
                                 "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n");
  RunOptions midway;
  midway.sigint_after = "Writing data";
  const ToolRun cut = runQvoZigbee(
      {"fleet", bench.path("update.toml"), "--run-dir", bench.path("run3"), "--serve", "0"},
      midway);
  ASSERT_TRUE(cut.sigint_sent) << cut.out;
  EXPECT_EQ(cut.exit_status, kInterrupted) << cut.out << cut.err;
  EXPECT_EQ(cut.out.find("Station page stays"), std::string::npos) << cut.out;
}

// Ctrl+C while images are being written: the running board reports its partial image, the
// board that did not start is recorded as not run, and the retry completes both.
TEST(FleetE2E, InterruptDuringTransferLeavesAJournalThatTheRetryCompletes) {
  Bench bench;
  SimProcess first({"--line-rate", "115200"}), second({"--line-rate", "115200"});
  ASSERT_TRUE(first.started() && second.started());
  const auto image = pattern(20000);
  bench.write("app.bin", std::string(image.begin(), image.end()));
  bench.write("job.toml", boardEntry("p1", first.ptyPath()) + boardEntry("p2", second.ptyPath()) +
                              "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n");
  const std::string run_dir = bench.path("run1");
  RunOptions midway;
  midway.sigint_after = "\"percent\":2";  // 2 % or 20 % on: the writes are under way
  const ToolRun run = runQvoZigbee(
      {"fleet", bench.path("job.toml"), "--jobs", "1", "--json", "--run-dir", run_dir}, midway);
  ASSERT_TRUE(run.sigint_sent) << run.out;
  EXPECT_EQ(run.exit_status, kInterrupted) << run.err;
  const auto events = readJournal(run_dir);
  EXPECT_EQ(results(events),
            (std::map<std::string, std::string>{{"p1", "interrupted"}, {"p2", "not_run"}}));
  bool partial = false;
  for (const auto& e : events)
    partial = partial || (e["event"] == "partial_image" && e["board"] == "p1");
  EXPECT_TRUE(partial);
  EXPECT_TRUE(first.state()["board"]["handovers"].empty());
  EXPECT_EQ(connections(second), 0);
  EXPECT_NE(run.out.find("\"event\":\"fleet_summary\""), std::string::npos);

  const ToolRun retry =
      runQvoZigbee({"fleet", "--retry-failed", run_dir, "--run-dir", bench.path("run2")});
  EXPECT_EQ(retry.exit_status, 0) << retry.out << retry.err;
  EXPECT_EQ(results(readJournal(bench.path("run2"))),
            (std::map<std::string, std::string>{{"p1", "passed"}, {"p2", "passed"}}));
  EXPECT_EQ(first.state()["board"]["handovers"].size(), 1u);
  EXPECT_EQ(second.state()["board"]["handovers"].size(), 1u);
}

// A board that never answers is ended at its step's timeout and reported as timed out; its log
// holds what the step did up to then, and every event of the journal carries its time.
TEST(FleetE2E, StepPastItsTimeoutIsEndedAndReported) {
  Bench bench;
  SimProcess silent({"--never-answer"});
  ASSERT_TRUE(silent.started());
  bench.write("job.toml", boardEntry("mute", silent.ptyPath()) +
                              "[[step]]\ncommand = \"info\"\ntimeout_s = 0.5\n");
  const ToolRun run =
      runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", bench.path("run")});
  EXPECT_EQ(run.exit_status, kFailed) << run.out << run.err;
  const auto events = readJournal(bench.path("run"));
  const nlohmann::json* result = resultOf(events, "mute");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ((*result)["error"], "step 1 info timed out after 0.5 s") << *result;
  const Bytes log = readFileBytes(bench.path("run/mute.log"));
  // Before the step was killed it had sent the link's reset, and never had an answer.
  EXPECT_NE(std::string(log.begin(), log.end()).find("SerialPort.Write(" + silent.ptyPath()),
            std::string::npos)
      << "the killed step's log: " << std::string(log.begin(), log.end());
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const auto& event : events)
    EXPECT_TRUE(event.contains("time") && std::regex_match(event["time"].get<std::string>(), stamp))
        << event;
}

// A run claims its directory: a second run on it, started while the first works, is refused
// with status 2 and changes nothing there; the first goes on to its end.
TEST(FleetE2E, OneRunPerRunDirectory) {
  Bench bench;
  SimProcess paced({"--line-rate", "115200"}), other;
  ASSERT_TRUE(paced.started() && other.started());
  const auto image = pattern(20000);
  bench.write("app.bin", std::string(image.begin(), image.end()));
  const std::string first_job =
      boardEntry("p", paced.ptyPath()) + "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n";
  bench.write("first.toml", first_job);
  bench.write("second.toml", boardEntry("o", other.ptyPath()) +
                                 "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n");
  const std::string run_dir = bench.path("run");
  ToolRun first;
  std::thread running([&] {
    first = runQvoZigbee({"fleet", bench.path("first.toml"), "--run-dir", run_dir});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(run_dir + "/journal.jsonl") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const ToolRun second = runQvoZigbee({"fleet", bench.path("second.toml"), "--run-dir", run_dir});
  running.join();
  EXPECT_EQ(second.exit_status, kUsage) << second.err;
  EXPECT_NE(second.err.find("already holds files"), std::string::npos) << second.err;
  EXPECT_EQ(connections(other), 0);
  EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
  std::ifstream copy(run_dir + "/job.toml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), first_job);
  EXPECT_EQ(results(readJournal(run_dir)), (std::map<std::string, std::string>{{"p", "passed"}}));
}

// A full disk is loud: the board's work goes on to its end, the failed write is reported on
// standard error with its cause while the run goes on, and the run does not end with 0.
TEST(FleetE2E, AFullDiskIsReportedAndFailsTheRun) {
  Bench bench;
  const std::string disk = bench.path("disk");
  fs::create_directory(disk);
  if (::mount("qvo_fleet_e2e", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  const auto image = pattern(20000);
  bench.write("app.bin", std::string(image.begin(), image.end()));
  bench.write("job.toml", boardEntry("a", sim.ptyPath()) +
                              "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n");
  // All but a few pages taken: the job's copy fits, the journal of an update does not.
  {
    std::ofstream filler(disk + "/filler", std::ios::binary);
    filler << std::string(56 * 1024, 'f');
  }
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", disk + "/run"});
  EXPECT_EQ(run.exit_status, kFailed) << run.out << run.err;
  EXPECT_NE(run.err.find("qvo_zigbee fleet: error: cannot write " + disk + "/run/"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_EQ(sim.state()["board"]["handovers"].size(), 1u) << "the update did not complete";
  EXPECT_NE(run.out.find("passed"), std::string::npos) << run.out;
}

// Board names from the job reach the live view and summary.txt with their control characters
// shown as \xNN: no name moves the cursor, clears the screen or starts a line of its own.
TEST(FleetE2E, BoardNamesAreEscapedInTheViewAndTheSummary) {
  Bench bench;
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  bench.write("job.toml", boardEntry("a\\u001B[2J\\u009B1m\\r\\npassed", sim.ptyPath()) +
                              "[[step]]\ncommand = \"info\"\n");
  const ToolRun run =
      runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", bench.path("run")});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  std::ifstream in(bench.path("run/summary.txt"));
  const std::string summary(std::istreambuf_iterator<char>(in), {});
  for (const std::string& text : {run.out, summary}) {
    EXPECT_NE(text.find("a\\x1B[2J\\xC2\\x9B1m\\x0D\\x0Apassed"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qvo::e2e
