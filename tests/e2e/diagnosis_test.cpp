// Each known cause of a failed run, met for real: one ERROR record after every record of
// today, naming the object, the reason and the likely fix, and the same words in the result
// event of --json.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "e2e/service_process.hpp"
#include "e2e/sim_fixture.hpp"
#include "programmer/package_builder.hpp"
#include "programmer/sign.hpp"

namespace qvo::e2e {
namespace {

// What a case sets up and keeps alive while the tool runs.
struct Scene {
  // Declared before the service, so it is destroyed after it: members go in reverse order.
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ServiceProcess> service;
  int held_fd = -1;  // a line that another program holds
  // Passed to the tool's run; a case changes it when the tool must run under other conditions,
  // such as another user.
  RunOptions options;
  // Closing the descriptor also drops the lock taken on it. This body runs before the members are
  // destroyed, so the line is released while its simulator still exists.
  ~Scene() {
    if (held_fd >= 0) close(held_fd);
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result; a failed start is
  // recorded and the case goes on. A second call would replace the first simulator and leave
  // earlier references dangling.
  SimProcess& startSim(const std::vector<std::string>& args = {}) {
    sim = std::make_unique<SimProcess>(args);
    EXPECT_TRUE(sim->started());
    return *sim;
  }
};

// One cause of failure: how to provoke it and what the diagnosis must say about it.
struct CauseCase {
  const char* name;
  // Sets the scene up and returns the tool's arguments; empty when the case cannot run here.
  std::function<std::vector<std::string>(Scene&)> setup;
  // Each entry must occur somewhere in the result's "error", in any order; hint_words are sought
  // in "hint" the same way. An empty list checks nothing.
  std::vector<std::string> error_words;
  std::vector<std::string> hint_words;
  std::string secret{};  // must appear nowhere in the output
};

// A repeatable pattern that wraps at 256: it starts 3, 10, 17, and index 37 gives 262, stored as
// 6.
Bytes diagnosisImage(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

Bytes damagedPackage() {
  pkqvo::PackageRecipe recipe;
  recipe.family = 1;
  recipe.chip = 4;
  Bytes data = pkqvo::buildPackage(diagnosisImage(3000), recipe).data;
  // Flips the lowest bit of the tenth byte from the end, so the length stays that of the built
  // package.
  data[data.size() - 10] ^= 0x01;
  return data;
}

// The decoder's own words for `data`, which the diagnosis must carry.
std::string decoderMessage(const Bytes& data) {
  // Asked of the decoder at run time, so the expected words follow its wording instead of a copy
  // kept here.
  return QVOProgSign::decoder(data, QVOProgMessageLanguage{}).error_str;
}

// Empty unless the test runs as root and the account exists, since only root can start the tool
// under another user's identity.
std::optional<RunOptions::Identity> nobody() {
  const passwd* pw = getpwnam("nobody");
  if (!pw || getuid() != 0) return std::nullopt;
  return RunOptions::Identity{pw->pw_uid, pw->pw_gid};
}

// The last line that is not blank, without its newline. For "a\nb\n", end is 2 and start is 1,
// giving "b". With a single line, start is npos and end - start wraps to end + 1, which is exactly
// the line's length.
std::string lastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

std::vector<CauseCase> causes() {
  const Bytes damaged = damagedPackage();
  return {
      {"device missing",
       [](Scene&) {
         return std::vector<std::string>{"info", "-d", "/dev/ttyQVO404"};
       },
       {"cannot open /dev/ttyQVO404", "No such file or directory"},
       {"/dev/serial/by-id"}},
      {"permission denied",
       [](Scene& s) -> std::vector<std::string> {
         const auto who = nobody();
         if (!who) return {};
         s.options.as_user = who;
         return {"info", "-d", s.startSim().ptyPath()};
       },
       {"cannot open /dev/pts/", "Permission denied"},
       {"dialout"}},
      {"device in use",
       [](Scene& s) -> std::vector<std::string> {
         const std::string pty = s.startSim().ptyPath();
         // O_NOCTTY keeps the terminal from becoming the test's controlling one. O_CLOEXEC keeps
         // started programs from inheriting the descriptor, and with it a share of the lock.
         s.held_fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
         // LOCK_NB fails at once if the line is already locked, where a plain request would hang
         // the test.
         EXPECT_EQ(flock(s.held_fd, LOCK_EX | LOCK_NB), 0);
         return {"info", "-d", pty};
       },
       {"cannot open /dev/pts/", "in use by another program"},
       {"close the other program"}},
      {"board silent after the ASH reset",
       [](Scene& s) {
         return std::vector<std::string>{"info", "-d", s.startSim({"--never-answer"}).ptyPath()};
       },
       {"did not answer the ASH reset at 115200 bit/s"},
       {"-b", "cable", "modem mode"}},
      {"protocol version mismatch",
       [](Scene& s) {
         // Asks for 12 while the simulator is expected to report 13, the version the hint must
         // then suggest.
         return std::vector<std::string>{"info", "-pv", "12", "-d", s.startSim().ptyPath()};
       },
       {"speaks EZSP protocol version 13, not the 12 asked for"},
       {"-pv 13"}},
      {"image too large",
       [](Scene& s) {
         // The area is 0x44000 - 0x40000 = 16384 bytes and the image 0x4001 = 16385, one byte
         // over. The expected 24576 fits pages of 8192 bytes: two hold 16384, so the extra byte
         // takes a third.
         SimProcess& sim =
             s.startSim({"--image-base-min", "0x40000", "--image-base-max", "0x44000"});
         return std::vector<std::string>{"update", sim.writeFile("app.bin", diagnosisImage(0x4001)),
                                         "-d", sim.ptyPath()};
       },
       {"app.bin is too large: 16385 bytes (24576 in whole pages)", "image area of 16384 bytes"},
       {"qvo_zigbee info"}},
      {"package that does not decode",
       [damaged](Scene& s) {
         // Captures the damaged bytes by value, because the lambda runs after causes() has
         // returned.
         SimProcess& sim = s.startSim();
         return std::vector<std::string>{"bootloader", sim.writeFile("boot.pkqvo", damaged), "-d",
                                         sim.ptyPath()};
       },
       {"Invalid pkqvo file", "boot.pkqvo", decoderMessage(damaged)},
       {}},
      {"service token missing",
       [](Scene& s) {
         s.service =
             std::make_unique<ServiceProcess>(std::vector<std::string>{"--token", "s3cret"});
         EXPECT_TRUE(s.service->started());
         // The device is written as line@host:port with no token after it, which this service has
         // to refuse.
         return std::vector<std::string>{"info", "-d",
                                         s.startSim().ptyPath() + "@" + s.service->host()};
       },
       {"refused the connection", "HTTP 403"},
       {"requires a token", "@host:port/TOKEN"}},
      {"service token wrong",
       [](Scene& s) {
         s.service =
             std::make_unique<ServiceProcess>(std::vector<std::string>{"--token", "s3cret"});
         EXPECT_TRUE(s.service->started());
         // Here a token is given but is not the service's. The error must show the path masked,
         // and the case's last field has the test search the whole output for the token itself.
         return std::vector<std::string>{
             "info", "-d", s.startSim().ptyPath() + "@" + s.service->host() + "/n0tit"};
       },
       {"HTTP 403", "/***"},
       {"token in the path is wrong", "@host:port/TOKEN"},
       "n0tit"},
      {"service refuses a pseudo-terminal",
       [](Scene& s) {
         s.service = std::make_unique<ServiceProcess>(std::vector<std::string>{}, false);
         EXPECT_TRUE(s.service->started());
         return std::vector<std::string>{"info", "-d",
                                         s.startSim().ptyPath() + "@" + s.service->host()};
       },
       {"refused to open /dev/pts/", "only when started with --allow-pty"},
       {"start the service with --allow-pty"}},
      {"alias that matched nothing",
       [](Scene&) {
         // Which ports are listed depends on the machine, so only the words before the list are
         // compared.
         return std::vector<std::string>{"info", "-d", "uuid:QVO404#2"};
       },
       {"the alias uuid:QVO404#2 matched no port", "ports seen: "},
       {"serial number"}},
  };
}

TEST(DiagnosisE2E, EveryKnownCauseEndsTheLogAndTheResultWithItsWordsAndFix) {
  for (const CauseCase& c : causes()) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so simulators, services and held lines are gone before the next
    // one starts.
    Scene scene;
    std::vector<std::string> args = c.setup(scene);
    if (args.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root and a user nobody\n";
      // Moves on to the next cause; GTEST_SKIP would leave the whole test and drop the remaining
      // ones.
      continue;
    }
    args.push_back("--json");
    const ToolRun run = runQvoZigbee(args, scene.options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, kToolFailed) << run.err;

    const auto result = nlohmann::json::parse(lastLine(run.out), nullptr, false);
    // Ends the whole test, later causes included, since the checks below need a parsed result.
    ASSERT_FALSE(result.is_discarded()) << run.out;
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["status"], -1);
    const std::string error = result.value("error", ""), hint = result.value("hint", "");
    for (const auto& w : c.error_words) EXPECT_NE(error.find(w), std::string::npos) << error;
    for (const auto& w : c.hint_words) EXPECT_NE(hint.find(w), std::string::npos) << hint;

    // The log's last record is the same diagnosis, after the records of today.
    const std::string record = lastLine(run.err);
    EXPECT_EQ(record.rfind("ERROR", 0), 0u) << run.err;
    // With error "E" and hint "H" the record must end in "  E. Hint: H"; without a hint it must
    // end right after the error.
    EXPECT_TRUE(record.ends_with("  " + error + (hint.empty() ? "" : ". Hint: " + hint))) << record;
    EXPECT_NE(run.err.find("CRITICAL"), std::string::npos) << "today's records stay";
    // Searches both streams in full, not just their last lines, as an earlier record could show
    // the token too.
    if (!c.secret.empty()) {
      EXPECT_EQ(run.out.find(c.secret), std::string::npos);
      EXPECT_EQ(run.err.find(c.secret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qvo::e2e
