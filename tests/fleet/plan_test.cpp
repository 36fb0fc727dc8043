/*
 * Runs makePlan on jobs built in memory, with a fake finder in place of real ports and services,
 * and compares the outcome as text. A planning call ends in one of two ways: a JobError refuses
 * the whole job and carries a file position, while a Plan keeps every board and records a problem
 * on those that cannot run. The helpers build the boards, give each one a position, and flatten a
 * plan into name and device pairs for comparison. The tests cover alias expansion, two boards on
 * one line, problems known before the run, the printed plan, and the rules for board names.
 */
#include "fleet/plan.hpp"

#include <gtest/gtest.h>

#include <map>

#include "common/asio.hpp"

namespace qvo::fleet {
namespace {

// Two USB adapters here, two lines on the service at 10.0.0.5, and /dev/serial/by-id names
// that are the same lines as /dev/ttyUSB*.
class FakeFinder : public LineFinder {
 public:
  // An absent host asks about this machine, a present one about a service, so "uuid:0002" resolves
  // only when the device is written with "@HOST:PORT". The nullopt case becomes the board's
  // "matched no port" problem.
  std::optional<std::string> resolveAlias(const std::string& alias,
                                          const std::optional<std::string>& host) override {
    if (alias == "vidpid:0x10C4EA60#1" && !host) return "/dev/ttyUSB1";
    if (alias == "uuid:0002" && host) return "/dev/ttyACM0";
    return std::nullopt;
  }
  // The order of the returned lines matters: it gives the expanded boards their numbers, so
  // /dev/ttyUSB0 becomes #0 and /dev/ttyUSB1 becomes #1.
  std::vector<std::string> matchAlias(const std::string& alias,
                                      const std::optional<std::string>& host) override {
    if (alias == "vidpid:0x10C4EA60" && !host) return {"/dev/ttyUSB0", "/dev/ttyUSB1"};
    return {};
  }
  std::optional<std::vector<std::string>> serviceLines(const std::string& host) override {
    if (host.starts_with("10.0.0.5:8765"))
      return std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1"};
    return std::nullopt;
  }
  // A name missing from the table is its own identity, so two boards clash locally only when their
  // names map to the same string.
  std::string localIdentity(const std::string& device) override {
    const std::map<std::string, std::string> links = {
        {"/dev/serial/by-id/usb-0001", "/dev/ttyUSB0"}, {"/dev/pts/./2", "/dev/pts/2"}};
    const auto link = links.find(device);
    return link == links.end() ? device : link->second;
  }
  // Every path exists but /dev/ttyUSB9, which the tests use for a missing device.
  bool localLineExists(const std::string& device) override { return device != "/dev/ttyUSB9"; }
};

Job jobOf(std::vector<JobBoard> boards) {
  Job job;
  job.file = "job.toml";
  job.boards = std::move(boards);
  for (size_t i = 0; i < job.boards.size(); ++i)
    job.boards[i].place = {static_cast<uint32_t>(i * 3 + 1), 1};
  return job;
}

JobBoard device(const std::string& name, const std::string& device) {
  JobBoard b;
  b.name = name;
  b.device = device;
  return b;
}

JobBoard match(const std::string& name, const std::string& match) {
  JobBoard b;
  b.name = name;
  b.match = match;
  return b;
}

// A problem takes the device's place behind "? ", so one comparison checks names, order, devices
// and problems together.
std::vector<std::pair<std::string, std::string>> lines(const Plan& plan) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : plan.boards)
    out.emplace_back(b.name, b.problem ? "? " + *b.problem : b.device);
  return out;
}

TEST(FleetPlan, ResolvesAliasesAndExpandsMatches) {
  FakeFinder finder;
  const auto plan =
      makePlan(jobOf({device("one", "vidpid:0x10C4EA60#1"), match("lab", "@10.0.0.5:8765/SECRET"),
                      device("far", "/dev/ttyS0@10.0.0.6:8765"), device("gone", "uuid:0009"),
                      match("hub", "vidpid:0x10C4EA61")}),
               finder);
  // The streamed std::get is evaluated only when the assertion fails, so it does not throw when a
  // Plan is held.
  ASSERT_TRUE(std::holds_alternative<Plan>(plan)) << std::get<JobError>(plan).text();
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // Five entries give six boards: "lab" expands to one board per service line, each keeping the
  // host and token, and the two that matched nothing stay in their places.
  EXPECT_EQ(lines(std::get<Plan>(plan)),
            (Lines{{"one", "/dev/ttyUSB1"},
                   {"lab#0", "/dev/ttyACM0@10.0.0.5:8765/SECRET"},
                   {"lab#1", "/dev/ttyACM1@10.0.0.5:8765/SECRET"},
                   {"far", "/dev/ttyS0@10.0.0.6:8765"},
                   {"gone", "? the alias uuid:0009 matched no port"},
                   {"hub", "? match vidpid:0x10C4EA61 selected no port"}}));
  // A service's every line is a board only where one answers; an alias names its lines.
  for (const auto& b : std::get<Plan>(plan).boards)
    EXPECT_EQ(b.needs_board, b.name.starts_with("lab#")) << b.name;
}

// One line under two names is refused at the second board, locally by the line's identity and
// through a service by host, port and line (whatever token or alias named it).
TEST(FleetPlan, RefusesTwoBoardsOnOneLine) {
  FakeFinder finder;
  struct Case {
    JobBoard first, second;
    std::string error;
  };
  // In the second case the match expands to b#0 on /dev/ttyUSB0 and b#1 on /dev/ttyUSB1, so only
  // b#1 clashes. In the third, uuid:0002 resolves to /dev/ttyACM0, the differing tokens do not
  // separate the boards, and the message prints the token as ***.
  const std::vector<Case> cases = {
      {device("a", "/dev/ttyUSB0"), device("b", "/dev/serial/by-id/usb-0001"),
       "job.toml:4:1: boards 'a' and 'b' are on one line (/dev/serial/by-id/usb-0001)"},
      {device("a", "/dev/ttyUSB1"), match("b", "vidpid:0x10C4EA60"),
       "job.toml:4:1: boards 'a' and 'b#1' are on one line (/dev/ttyUSB1)"},
      {device("a", "/dev/ttyACM0@10.0.0.5:8765/ONE"), device("b", "uuid:0002@10.0.0.5:8765/TWO"),
       "job.toml:4:1: boards 'a' and 'b' are on one line (/dev/ttyACM0@10.0.0.5:8765/***)"},
  };
  for (const Case& c : cases) {
    const auto plan = makePlan(jobOf({c.first, c.second}), finder);
    ASSERT_TRUE(std::holds_alternative<JobError>(plan)) << c.error;
    EXPECT_EQ(std::get<JobError>(plan).text(), c.error);
  }
  // The same line name on two services is two lines.
  EXPECT_TRUE(std::holds_alternative<Plan>(makePlan(
      jobOf({device("a", "/dev/ttyACM0@10.0.0.5:8765"), device("b", "/dev/ttyACM0@10.0.0.6:8765")}),
      finder)));
}

// A service's line is one line however its host, port or path is spelled, and a service on
// this machine's loopback offers this machine's lines.
TEST(FleetPlan, RefusesOneServiceLineUnderTwoSpellings) {
  FakeFinder finder;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev/ttyACM0@localhost:8765/A", "/dev/ttyACM0@127.0.0.1:8765/B"},
      {"/dev/ttyACM0@127.1:8765", "/dev/ttyACM0@127.0.0.1:8765"},
      {"/dev/ttyACM0@10.0.0.5:8765", "/dev/ttyACM0@10.0.5:8765"},
      {"/dev/ttyACM0@10.0.0.5:8765", "/dev/ttyACM0@0xA.0.0.5:08765"},
      {"/dev/pts/2@10.0.0.5:8765", "/dev/pts/./2@10.0.0.5:8765"},
      {"/dev/pts/2", "/dev/pts/./2@localhost:8765/TOKEN"},
      {"/dev/ttyACM0@Host.Example:8765", "/dev/ttyACM0@host.example:8765"},
      {"/dev/pts/2", "/dev/pts/2@0.0.0.0:8765"},
      {"/dev/pts/2", "/dev/pts/2@0:8765"},
      {"/dev/pts/2", "/dev/pts/2@[::]:8765"},
      {"/dev/pts/2", "/dev/pts/2@[::ffff:127.0.0.1]:8765"},
      {"/dev/pts/2", "/dev/pts/2@[::FFFF:7f00:1]:8765"},
      {"/dev/pts/2", "/dev/pts/2@" + boost::asio::ip::host_name() + ":8765"},
      {"/dev/ttyACM0@10.0.0.5:8765", "/dev/ttyACM0@[::ffff:10.0.0.5]:8765"},
      {"/dev/ttyACM0@[2001:db8::1]:8765", "/dev/ttyACM0@[2001:DB8:0::1]:8765"},
  };
  for (const auto& [first, second] : cases) {
    const auto plan = makePlan(jobOf({device("a", first), device("b", second)}), finder);
    ASSERT_TRUE(std::holds_alternative<JobError>(plan)) << first << " / " << second;
    EXPECT_NE(std::get<JobError>(plan).text().find("boards 'a' and 'b' are on one line"),
              std::string::npos);
  }
  EXPECT_TRUE(
      std::holds_alternative<Plan>(makePlan(jobOf({device("a", "/dev/ttyACM0@10.0.0.5:8765"),
                                                   device("b", "/dev/ttyACM0@10.0.0.50:8765")}),
                                            finder)));
  EXPECT_TRUE(
      std::holds_alternative<Plan>(makePlan(jobOf({device("a", "/dev/ttyACM0@[2001:db8::1]:8765"),
                                                   device("b", "/dev/ttyACM0@[2001:db8::2]:8765")}),
                                            finder)));
}

// What the run would fail a board for, the plan says before any board is opened.
TEST(FleetPlan, NamesTheBoardsTheRunWouldFail) {
  FakeFinder finder;
  const auto plan =
      makePlan(jobOf({device("gone", "/dev/ttyUSB9"), device("port", "/dev/ttyS0@127.0.0.1:035467"),
                      device("probed", "board:42"), device("fine", "/dev/ttyUSB0")}),
               finder);
  ASSERT_TRUE(std::holds_alternative<Plan>(plan)) << std::get<JobError>(plan).text();
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // A board with a problem does not refuse the job, and the boards after it are still planned.
  // "board:42" stays unresolved in the device field without counting as a problem.
  EXPECT_EQ(lines(std::get<Plan>(plan)),
            (Lines{{"gone", "? no such device: /dev/ttyUSB9"},
                   {"port",
                    "? the service address 127.0.0.1:035467 is not HOST:PORT[/TOKEN] with a port "
                    "from 1 to 65535"},
                   {"probed", "board:42"},
                   {"fine", "/dev/ttyUSB0"}}));
  EXPECT_TRUE(resolvedByProbe(std::get<Plan>(plan).boards[2]));
}

TEST(FleetPlan, PlanTextAlignsItsColumnsAndShowsTheExpectedVersion) {
  FakeFinder finder;
  Job job = jobOf({device("a", "/dev/ttyUSB0"), device("long-name", "/dev/ttyUSB1"),
                   device("gone", "/dev/ttyUSB9")});
  JobStep update;
  update.command = "update";
  update.words = {"/srv/fw/app.bin"};
  update.image = "/srv/fw/app.bin";
  // Printed one byte at a time, two digits each: 0x07030101 becomes 07.03.01.01.
  update.expect_version = 0x07030101;
  JobStep info;
  info.command = "info";
  job.steps = {update, info};
  auto plan = std::get<Plan>(makePlan(job, finder));
  // Changed after planning to make the device column uneven: the widest name has 9 characters and
  // the widest device 13, so with two spaces between columns the steps start at the same place in
  // both rows. The longer UNRESOLVED text does not widen the column.
  plan.boards[1].device = "/dev/ttyACM10";
  EXPECT_EQ(planText(plan, job),
            "a          /dev/ttyUSB0   update app.bin -> 07.03.01.01; info\n"
            "long-name  /dev/ttyACM10  update app.bin -> 07.03.01.01; info\n"
            "gone       UNRESOLVED: no such device: /dev/ttyUSB9\n");
}

// Each board's name is its own once the matches are expanded, and fits its log file's name; the
// error names where both boards come from.
TEST(FleetPlan, RefusesTwoBoardsOfOneNameAndNamesTooLong) {
  FakeFinder finder;
  const std::string longest(kMaxBoardNameBytes, 'n');
  struct Case {
    JobBoard first, second;
    std::string error;
  };
  // The length limit applies to the expanded name: in the last case the match name has 250 bytes,
  // and "#0" brings it to 252. The first two cases swap the entries, to show that the clash is
  // reported at the later one whether that is the match or the plain board.
  const std::vector<Case> cases = {
      {device("x#0", "/dev/ttyACM5"), match("x", "vidpid:0x10C4EA60"),
       "job.toml:4:1: two boards are named 'x#0': board 'x#0' at line 1 and match 'x' at line 4 "
       "(its line #0); give one of them another name"},
      {match("x", "vidpid:0x10C4EA60"), device("x#1", "/dev/ttyACM5"),
       "job.toml:4:1: two boards are named 'x#1': match 'x' at line 1 (its line #1) and board "
       "'x#1' at line 4; give one of them another name"},
      {device("a", "/dev/ttyACM5"), device(longest + "n", "/dev/ttyACM6"),
       "job.toml:4:1: the board name 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...' is 252 bytes long; a "
       "board name may hold at most 251 bytes (its log file is named after it)"},
      {device("a", "/dev/ttyACM5"), match(longest.substr(1), "vidpid:0x10C4EA60"),
       "job.toml:4:1: the board name 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...' is 252 bytes long"},
  };
  for (const Case& c : cases) {
    const auto plan = makePlan(jobOf({c.first, c.second}), finder);
    ASSERT_TRUE(std::holds_alternative<JobError>(plan)) << c.error;
    // Compares only as many characters as the case lists, since the last case gives just the start
    // of its message.
    EXPECT_EQ(std::get<JobError>(plan).text().substr(0, c.error.size()), c.error);
  }
  // A name of exactly kMaxBoardNameBytes is still accepted.
  EXPECT_TRUE(std::holds_alternative<Plan>(
      makePlan(jobOf({device(longest, "/dev/ttyACM5"), match("x", "vidpid:0x10C4EA60")}), finder)));
}

// An index picks a single line, which suits a device but not a match. The whole job is refused
// here, whereas a well-formed match that selects nothing only marks its own board.
TEST(FleetPlan, MatchWithAnIndexIsAJobError) {
  FakeFinder finder;
  const auto plan = makePlan(jobOf({match("hub", "vidpid:0x10C4EA60#0")}), finder);
  ASSERT_TRUE(std::holds_alternative<JobError>(plan));
  EXPECT_EQ(std::get<JobError>(plan).text(),
            "job.toml:1:1: match takes an alias without #index (vidpid:... or uuid:...) or a "
            "service's @HOST:PORT[/TOKEN], not 'vidpid:0x10C4EA60#0'");
}

}  // namespace
}  // namespace qvo::fleet
