#include "fleet/line_probe.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace qvo::fleet {
namespace {

constexpr const char* kParent = "1122334455667788";

// Lines as local names only: a line is itself.
class NamesOnly : public LineFinder {
 public:
  std::optional<std::string> resolveAlias(const std::string&,
                                          const std::optional<std::string>&) override {
    return std::nullopt;
  }
  std::vector<std::string> matchAlias(const std::string&,
                                      const std::optional<std::string>&) override {
    return {};
  }
  std::optional<std::vector<std::string>> serviceLines(const std::string&) override {
    return std::nullopt;
  }
  std::string localIdentity(const std::string& device) override { return device; }
};

// Three boards here (one on a USB socket), a line another program holds, one line empty; the
// service at 10.0.0.5 has one board; 10.0.0.6 cannot be reached. Counts the passes.
class FakeProber {
 public:
  ProbeResult operator()(const ProbePass& pass, const LineFound&) {
    {
      std::lock_guard guard(lock_);
      ++passes_[pass.host.value_or("")];
    }
    const std::string parent = kParent;
    if (!pass.host)
      return std::vector<ProbedLine>{{"/dev/pts/3", "", "board", parent + "-000042"},
                                     {"/dev/pts/4", "", "board", parent + "-000043"},
                                     {"/dev/pts/5", "", "busy", {}},
                                     {"/dev/ttyUSB0", "1-3.2:1.0", "board", parent + "-000044"},
                                     {"/dev/ttyUSB1", "1-3.3:1.0", "no board", {}}};
    if (pass.host->starts_with("10.0.0.5"))
      return std::vector<ProbedLine>{{"/dev/ttyACM0", "", "board", parent + "-000050"}};
    return std::string("probing the lines failed: no port list from ws://10.0.0.6:8765");
  }
  std::map<std::string, int> passes() const { return passes_; }

 private:
  std::mutex lock_;
  std::map<std::string, int> passes_;
};

PlannedBoard named(const std::string& name, const std::string& device) {
  return {.name = name, .given = device, .device = device};
}

TEST(FleetLineProbe, EachNameGetsItsLineOrSaysWhatWasFound) {
  struct Case {
    std::string device;
    std::string line;  // the resolved line, or "? problem"
    std::optional<std::string> serial;
  };
  const std::string parent = kParent;
  const std::vector<Case> cases = {
      {"board:" + parent + "-000042", "/dev/pts/3", parent + "-000042"},
      {"board:43", "/dev/pts/4", parent + "-000043"},
      {"board:" + parent.substr(0, 8) + "AABBCCDD-000043",
       "? the alias board:11223344AABBCCDD-000043 matched no board; found: /dev/pts/4 " + parent +
           "-000043, /dev/pts/3 " + parent + "-000042, /dev/ttyUSB0 " + parent +
           "-000044 and 2 more lines (qvo_zigbee list --identify shows them)",
       {}},
      {"board:4x2",
       "? the alias board:4x2 is not a board serial: give it as list --identify shows it "
       "(1122334455667788-000042) or its sequence alone (000042 or 42)",
       {}},
      {"path:1-3.2", "/dev/ttyUSB0", parent + "-000044"},
      {"path:1-3.3:1.0", "/dev/ttyUSB1", {}},
      {"path:1-9",
       "? the alias path:1-9 matched no port; USB paths seen: /dev/ttyUSB0 at 1-3.2:1.0, "
       "/dev/ttyUSB1 at 1-3.3:1.0",
       {}},
      {"board:50@10.0.0.5:8765/SECRET", "/dev/ttyACM0@10.0.0.5:8765/SECRET", parent + "-000050"},
      {"board:50@10.0.0.6:8765",
       "? probing the lines failed: no port list from ws://10.0.0.6:8765",
       {}},
  };
  std::vector<PlannedBoard> boards;
  for (size_t i = 0; i < cases.size(); ++i)
    boards.push_back(named("b" + std::to_string(i), cases[i].device));
  FakeProber prober;
  NamesOnly finder;
  resolveProbedNames(boards, std::ref(prober), finder);
  for (size_t i = 0; i < cases.size(); ++i) {
    const PlannedBoard& b = boards[i];
    EXPECT_EQ(b.problem ? "? " + *b.problem : b.device, cases[i].line) << cases[i].device;
    EXPECT_EQ(b.serial, cases[i].serial) << cases[i].device;
    EXPECT_FALSE(resolvedByProbe(b)) << cases[i].device;
  }
  // One pass per machine or service, whatever the number of names.
  EXPECT_EQ(prober.passes(), (std::map<std::string, int>{
                                 {"", 1}, {"10.0.0.5:8765/SECRET", 1}, {"10.0.0.6:8765", 1}}));
}

// Two names of one line, or a name and a line given directly: the later board is refused,
// naming the earlier one.
TEST(FleetLineProbe, ALineFoundForTwoBoardsIsRefusedAtTheLaterOne) {
  FakeProber prober;
  NamesOnly finder;
  std::vector<PlannedBoard> boards = {named("direct", "/dev/pts/4"), named("short", "board:42"),
                                      named("whole", "board:1122334455667788-000042"),
                                      named("by-serial", "board:43"), named("other", "/dev/pts/9")};
  resolveProbedNames(boards, std::ref(prober), finder);
  EXPECT_EQ(boards[1].device, "/dev/pts/3");
  EXPECT_FALSE(boards[1].problem);
  EXPECT_EQ(boards[2].problem, "boards 'short' and 'whole' are on one line (/dev/pts/3)");
  EXPECT_EQ(boards[3].problem, "boards 'direct' and 'by-serial' are on one line (/dev/pts/4)");
  EXPECT_FALSE(boards[0].problem || boards[4].problem);
}

TEST(FleetLineProbe, ReadsWhatListIdentifyPrints) {
  const std::string out =
      R"({"event":"port","device":"/dev/pts/3","path":null,"board":"board","board_serial":"1122334455667788-000042"})"
      "\n"
      R"({"event":"port","device":"/dev/ttyUSB0","path":"1-3.2:1.0","board":"busy","board_serial":null})"
      "\n"
      R"({"event":"result","status":0,"error":"","hint":""})"
      "\n";
  const auto lines = std::get<std::vector<ProbedLine>>(parseProbeOutput(out, 0));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].serial, "1122334455667788-000042");
  EXPECT_EQ(lines[0].location, "");
  EXPECT_EQ(lines[1].location, "1-3.2:1.0");
  EXPECT_EQ(lines[1].answer, "busy");
  EXPECT_FALSE(lines[1].serial);
  const auto failed = parseProbeOutput(
      R"({"event":"result","status":-1,"error":"no port list from ws://h:1","hint":""})", 255);
  EXPECT_EQ(std::get<std::string>(failed), "probing the lines failed: no port list from ws://h:1");
  EXPECT_EQ(std::get<std::string>(parseProbeOutput("", 134)),
            "probing the lines failed: list --identify ended with exit status 134");
  // The line reported as soon as it is probed; the table's own lines are not.
  const auto probed = parseProbedLine(
      R"({"event":"port_probed","device":"/dev/pts/3","path":"1-3.2:1.0","board":"board","board_serial":"1122334455667788-000042"})");
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->device, "/dev/pts/3");
  EXPECT_EQ(probed->location, "1-3.2:1.0");
  EXPECT_EQ(probed->serial, "1122334455667788-000042");
  EXPECT_FALSE(parseProbedLine(out.substr(0, out.find('\n'))));
}

// A user without access to the lines learns it, and its fix, from a board: name's refusal:
// the probe's reason reaches the problem, and the dialout group its hint.
TEST(FleetLineProbe, ALineThatCannotBeOpenedSaysWhyAndTheFix) {
  const auto parsed = parseProbedLine(
      R"({"event":"port_probed","device":"/dev/pts/1","path":null,"board":"error","board_serial":null,"detail":"cannot open: Permission denied"})");
  ASSERT_TRUE(parsed);
  const LineProber prober = [&](const ProbePass& pass, const LineFound&) -> ProbeResult {
    if (pass.host) return std::vector<ProbedLine>{*parsed};
    return std::vector<ProbedLine>{*parsed, {"/dev/pts/2", "", "no board", {}, "no answer"}};
  };
  std::vector<PlannedBoard> boards = {named("here", "board:42"),
                                      named("there", "board:42@10.0.0.5:8765")};
  NamesOnly finder;
  resolveProbedNames(boards, prober, finder);
  EXPECT_EQ(boards[0].problem,
            "the alias board:42 matched no board; found: /dev/pts/1 error (cannot open: "
            "Permission denied), /dev/pts/2 no board");
  EXPECT_EQ(boards[0].hint,
            "add your user to the dialout group (sudo usermod -aG dialout \"$USER\", then log "
            "out and in again)");
  EXPECT_EQ(boards[1].hint, "the service's user on its host needs the dialout group");
}

// A match over a service's lines takes the lines where a board answers: the service's own
// terminal and a busy line are skipped, naming why; a line named by its own alias is kept.
TEST(FleetLineProbe, AServiceMatchSkipsTheLinesWithoutABoard) {
  std::vector<PlannedBoard> boards = {
      named("lab#0", "/dev/ttyS0@10.0.0.5:8765/T"), named("lab#1", "/dev/ttyUSB0@10.0.0.5:8765/T"),
      named("lab#2", "/dev/ttyUSB1@10.0.0.5:8765/T"), named("hub#0", "/dev/ttyACM0")};
  for (size_t i = 0; i < 3; ++i) boards[i].needs_board = true;
  int passes = 0;
  const LineProber prober = [&](const ProbePass& pass, const LineFound&) -> ProbeResult {
    ++passes;
    EXPECT_EQ(pass.host, "10.0.0.5:8765/T");
    return std::vector<ProbedLine>{{"/dev/ttyS0", "", "no board", {}, "no answer"},
                                   {"/dev/ttyUSB0", "", "board", std::string(kParent) + "-000042"},
                                   {"/dev/ttyUSB1", "", "busy", {}, "held by another program"}};
  };
  const std::vector<SkippedBoard> skipped = skipLinesWithoutBoard(boards, prober);
  EXPECT_EQ(passes, 1) << "one pass for the service";
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].name, "lab#1");
  EXPECT_EQ(boards[0].serial, std::string(kParent) + "-000042") << "its step checks it";
  EXPECT_EQ(boards[1].name, "hub#0");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].name, "lab#0");
  EXPECT_EQ(skipped[0].device, "/dev/ttyS0@10.0.0.5:8765/***");
  EXPECT_EQ(skipped[0].reason, "no board answers there (/dev/ttyS0 no board)");
  EXPECT_EQ(skipped[1].reason,
            "no board answers there (/dev/ttyUSB1 busy (held by another program))");
}

ProbedLine boardLine(const std::string& device, int sequence) {
  return {device, "", "board", std::string(kParent) + "-0000" + std::to_string(sequence)};
}

// The boards that may start now, by name; a board with a problem starts to fail at once.
std::map<std::string, std::string> readyNow(const EarlyNames& names,
                                            const std::vector<PlannedBoard>& boards) {
  std::map<std::string, std::string> ready;
  const auto plans = names.ready();
  for (size_t i = 0; i < boards.size(); ++i)
    if (plans[i]) ready[boards[i].name] = plans[i]->problem ? "problem" : plans[i]->device;
  return ready;
}

// A board starts once its name is found on one line and no pass may still open that line: a
// line named directly waits for the passes of its machine to have probed it, a line of another
// machine does not wait, and two passes of one machine (two line settings) must both be past it.
TEST(FleetEarlyNames, ABoardIsReadyOnceItsLineIsFoundAndNoPassStillProbesIt) {
  NamesOnly finder;
  PlannedBoard fast = named("fast", "board:45");
  fast.baudrate = 460800;
  PlannedBoard broken = named("broken", "/dev/gone");
  broken.problem = "no such device";
  const std::vector<PlannedBoard> boards = {named("a", "board:42"), fast,
                                            named("direct", "/dev/pts/9"),
                                            named("far", "/dev/ttyACM0@10.0.0.7:8765"), broken};
  EarlyNames names(boards, finder);
  const ProbePass slow_pass{{}, 115200, 13}, fast_pass{{}, 460800, 13};
  ASSERT_EQ(names.passes().size(), 2u);
  EXPECT_EQ(readyNow(names, boards),
            (std::map<std::string, std::string>{{"far", "/dev/ttyACM0@10.0.0.7:8765"},
                                                {"broken", "problem"}}));

  names.lineFound(slow_pass, boardLine("/dev/pts/3", 42));
  names.lineFound(fast_pass, boardLine("/dev/pts/5", 45));  // the slow pass may still open it
  names.lineFound(slow_pass, {"/dev/pts/9", "", "no board", {}});
  auto ready = readyNow(names, boards);
  EXPECT_EQ(ready.count("a"), 0u) << "the pass at 460800 has not probed /dev/pts/3 yet";
  EXPECT_EQ(ready.count("fast"), 0u);
  EXPECT_EQ(ready.count("direct"), 0u);

  names.lineFound(fast_pass, {"/dev/pts/3", "", "board", {}});
  names.lineFound(fast_pass, {"/dev/pts/9", "", "no board", {}});
  names.lineFound(slow_pass, boardLine("/dev/pts/5", 45));
  ready = readyNow(names, boards);
  EXPECT_EQ(ready["a"], "/dev/pts/3");
  EXPECT_EQ(ready["fast"], "/dev/pts/5");
  EXPECT_EQ(ready["direct"], "/dev/pts/9");
  EXPECT_EQ(names.ready()[0]->serial, std::string(kParent) + "-000042");
  EXPECT_FALSE(names.ended());
}

// A serial on two lines, or two names of one line, holds the boards back; one found once so
// far may start, and a second line found later refuses it when the passes end, as it refuses a
// board that never started.
TEST(FleetEarlyNames, ANameFoundTwiceIsNeverReadyAndTheEndRefusesIt) {
  NamesOnly finder;
  const std::vector<PlannedBoard> boards = {named("twice", "board:44"),
                                            named("short", "board:43"),
                                            named("whole", "board:1122334455667788-000043"),
                                            named("late", "board:46"),
                                            named("direct", "/dev/pts/7"),
                                            named("socket", "path:1-3.2")};
  EarlyNames names(boards, finder);
  const ProbePass pass{};
  names.lineFound(pass, boardLine("/dev/pts/3", 44));
  names.lineFound(pass, boardLine("/dev/pts/4", 44));
  names.lineFound(pass, boardLine("/dev/pts/5", 43));
  names.lineFound(pass, boardLine("/dev/pts/6", 46));
  names.lineFound(pass, {"/dev/pts/7", "1-3.2:1.0", "no board", {}});
  EXPECT_EQ(readyNow(names, boards), (std::map<std::string, std::string>{{"late", "/dev/pts/6"}}))
      << "twice is on two lines; short and whole, direct and socket each share one line";

  names.lineFound(pass, boardLine("/dev/pts/8", 46));
  EXPECT_TRUE(readyNow(names, boards).empty());
  names.passEnded(pass, std::vector<ProbedLine>{boardLine("/dev/pts/3", 44),
                                                boardLine("/dev/pts/4", 44),
                                                boardLine("/dev/pts/5", 43),
                                                boardLine("/dev/pts/6", 46),
                                                {"/dev/pts/7", "1-3.2:1.0", "no board", {}},
                                                boardLine("/dev/pts/8", 46)});
  ASSERT_TRUE(names.ended());
  const auto resolved = names.resolved();
  EXPECT_EQ(resolved[0].problem,
            "the alias board:44 matched several boards: /dev/pts/3, /dev/pts/4");
  EXPECT_EQ(resolved[1].device, "/dev/pts/5");
  EXPECT_EQ(resolved[2].problem, "boards 'short' and 'whole' are on one line (/dev/pts/5)");
  EXPECT_EQ(resolved[3].problem,
            "the alias board:46 matched several boards: /dev/pts/6, /dev/pts/8");
  EXPECT_FALSE(resolved[4].problem);
  EXPECT_EQ(resolved[5].problem, "boards 'direct' and 'socket' are on one line (/dev/pts/7)");
}

}  // namespace
}  // namespace qvo::fleet
