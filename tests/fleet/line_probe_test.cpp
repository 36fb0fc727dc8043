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
  ProbeResult operator()(const ProbePass& pass) {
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
       "? the alias board:11223344AABBCCDD-000043 matched no board; found: /dev/pts/3 " + parent +
           "-000042, /dev/pts/4 " + parent + "-000043, /dev/pts/5 busy, /dev/ttyUSB0 " + parent +
           "-000044, /dev/ttyUSB1 no board",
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
}

}  // namespace
}  // namespace qvo::fleet
