// The command line of the real binary, without a board: banner, help, usage errors and the
// logging set-up.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

namespace fs = std::filesystem;

// A device name that no machine has: reaching it means the run got past the command line.
constexpr const char* kNoPort = "/dev/qvo-e2e-no-such-port";

// The name the banner is expected to show, asked from the system so that the test is not tied to
// one platform.
std::string sysname() {
  utsname names{};
  return ::uname(&names) == 0 ? names.sysname : "";
}

// Gives each test a scratch directory named after the process and the test, so that tests running
// at the same time do not share log files.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qvo_e2e_cli_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A file that cannot be opened reads as empty text, so a run that wrote no log fails at the
  // search for its records.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir;
};

TEST_F(CommandLine, NoArgumentsPrintTheBanner) {
  const ToolRun run = runQvoZigbee({});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "*** Platform: " + sysname() + " Version: 00.00.00.04 ***\n");
  EXPECT_EQ(run.err, "");
}

// --version and the banner show the same version: "0.0.0.4" and "00.00.00.04"; the licence
// follows on a line of its own.
TEST_F(CommandLine, VersionAgreesWithTheBannerAndNamesTheLicence) {
  const std::string banner = runQvoZigbee({}).out;
  for (const char* flag : {"-V", "--version"}) {
    const ToolRun run = runQvoZigbee({flag});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    std::smatch parts;
    // regex_match has to cover the whole output, so any additional line fails the test as well.
    ASSERT_TRUE(std::regex_match(
        run.out, parts,
        std::regex(R"(qvo_zigbee (\d+)\.(\d+)\.(\d+)\.(\d+)\n)"
                   R"(License Apache-2\.0: Apache License, Version 2\.0 <\S+>\n)")))
        << run.out;
    std::string hex;
    for (size_t i = 1; i <= 4; ++i) {
      char group[8];
      std::snprintf(group, sizeof group, "%s%02X", i > 1 ? "." : "", std::stoi(parts[i].str()));
      hex += group;
    }
    EXPECT_NE(banner.find("Version: " + hex + " ***"), std::string::npos) << banner << run.out;
  }
}

TEST_F(CommandLine, HelpAtBothLevelsEndsWithZero) {
  // Each text belongs to the help of the level asked for. The radiotest row also names a port that
  // does not exist: help has to win before the port is opened, or the status would not be 0.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-h"}, "Marqen Zigbee Serial Tool"},
      {{"--help"}, "radio_power"},
      {{"info", "-h"}, "Device file (UNIX) or COM-port (WINDOWS)"},
      {{"bootloader", "--help"}, "Logging formata"},
      {{"radiotest", "-d", kNoPort, "-h"}, "Timeout in milliseconds"},
      {{"uart", "--help"}, "Baude rate from 9600 to 921600"},
      {{"pti", "-h"}, "True (Enable) or False (Disable)"},
      {{"radio_power", "-h"}, "Power in dbm"},
  };
  for (const auto& [args, text] : cases) {
    const ToolRun run = runQvoZigbee(args);
    EXPECT_EQ(run.exit_status, 0) << args[0];
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.out.rfind("usage: qvo_zigbee", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(CommandLine, UsageErrorsEndWithTwoAndNameTheArgument) {
  // Several rows sit just beyond what is accepted: 256 is one above the range, "info" differs from
  // a level name only in case, and 46080 is a rate short of one zero. 4294967309 is 2^32 + 13 and
  // would turn into 13 if it were cut to 32 bits, so it has to be refused instead.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"info"}, "required: -d/--device"},
      {{"update", "-d", kNoPort}, "required: filename"},
      {{"frobnicate"}, "invalid choice: 'frobnicate'"},
      {{"info", "-d", kNoPort, "--debug", "info"}, "argument -dbg/--debug: invalid choice: 'info'"},
      {{"radiotest", "-d", kNoPort, "-c", "0x0B"}, "argument -c/--channel: invalid int value"},
      {{"radiotest", "-d", kNoPort, "--power=256"}, "argument -p/--power: 256 is outside 0..255"},
      {{"radio_power", "-d", kNoPort, "-dbm", "-200"}, "argument -dbm/--dbm"},
      {{"info", "-d", kNoPort, "-b"}, "argument -b/--baudrate: expected one argument"},
      {{"uart", "46080", "-d", kNoPort},
       "argument new: 46080 is not one of the accepted rates: 9600, 19200, 38400, 57600, "
       "115200, 230400, 460800, 500000, 576000, 921600"},
      {{"info", "-d", kNoPort, "-b", "250000"}, "argument -b/--baudrate: 250000 is not one of"},
      {{"pti", "-d", kNoPort, "-pti_baud", "14400"}, "argument -pti_baud/--pti_baud: 14400 is not"},
      {{"info", "-d", kNoPort, "-pv", "4294967309"}, "argument -pv/--protocol_version"},
      {{"info", "-d", kNoPort, "--bogus"}, "unrecognized arguments: --bogus"},
  };
  for (const auto& [args, text] : cases) {
    const ToolRun run = runQvoZigbee(args);
    EXPECT_EQ(run.exit_status, 2) << text;
    // Usage errors leave standard output empty, so a caller that reads results from it gets none.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: qvo_zigbee", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    // Nothing got as far as a port: the port layer would have logged its failure.
    EXPECT_EQ(run.err.find("Connect port fail"), std::string::npos) << run.err;
  }
}

TEST_F(CommandLine, LoggingSetUpFailureEndsWithMinusOneAndPrintsNothing) {
  // One log file in a directory that does not exist, one unknown field name, and two formats whose
  // field lacks its conversion letter. The list row takes no port, which shows that logging is set
  // up before the command does its work.
  const std::vector<std::string> cases[] = {
      {"info", "-d", kNoPort, "-dbgo", (dir / "missing" / "run.log").string()},
      {"info", "-d", kNoPort, "--debug_format", "%(nosuch)s"},
      {"info", "-d", kNoPort, "-dbgf=%(message)"},
      {"list", "-dbgf=%(message)"},
  };
  for (const auto& args : cases) {
    const ToolRun run = runQvoZigbee(args);
    // The system keeps the low eight bits of an exit status, so -1 is seen as 255.
    EXPECT_EQ(run.exit_status, 255) << args.back();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  // The tool must not create the missing directory to make the log path work.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(CommandLine, FailuresGoToTheLogInTheChosenFormat) {
  const ToolRun to_stderr = runQvoZigbee({"info", "-d", kNoPort});
  EXPECT_EQ(to_stderr.exit_status, 255);
  EXPECT_EQ(to_stderr.out, "");
  // The default layout: the level, a bracketed time with milliseconds after a comma, two blanks
  // and the message.
  const std::regex record(
      R"(CRITICAL \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\]  Connect port fail\n)");
  EXPECT_TRUE(std::regex_search(to_stderr.err, record)) << to_stderr.err;

  // To a file, appended, in a format of the user's choice; a second run adds to it.
  const std::string file = (dir / "run.log").string();
  for (int i = 0; i < 2; ++i) {
    // Nothing here creates fw.bin, and the failure expected in the log is still the port's. The
    // format drops the time, so both runs write the identical line that is counted below.
    const ToolRun run = runQvoZigbee(
        {"update", "fw.bin", "-d", kNoPort, "-dbgo", file, "-dbgf", "%(levelno)d|%(message)s"});
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  const std::string text = read(file);
  const std::string line = "50|Connect port fail\n";
  size_t count = 0;
  // Counts every occurrence by searching on from one character past the last hit. Two hits mean
  // that the second run appended; a truncated file would hold one.
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << text;
  EXPECT_EQ(text.find("|Port:"), std::string::npos) << "debug records below ERROR: " << text;
}

TEST_F(CommandLine, DebugLevelLetsDetailsThrough) {
  const std::string file = (dir / "run.log").string();
  const ToolRun run = runQvoZigbee({"info", "-d", kNoPort, "-dbg", "DEBUG", "-dbgo", file});
  EXPECT_EQ(run.exit_status, 255);
  const std::string text = read(file);
  // The level name is padded to 8 columns and followed by a blank, hence four blanks after DEBUG
  // and a single one after CRITICAL in the default format.
  EXPECT_NE(text.find(std::string("DEBUG    [")), std::string::npos) << text;
  EXPECT_NE(text.find(kNoPort), std::string::npos) << text;
}

// A device name that holds a newline or an escape sequence cannot forge a record or reach the
// terminal raw: every line of the log is a record of the run's own.
TEST_F(CommandLine, HostileDeviceNamesCannotForgeRecords) {
  // The first name carries a newline and then text shaped like a record in the format used below.
  // The second carries a carriage return and sequences that clear the screen and set the window
  // title. Control bytes are expected as a backslash, x and two upper-case hex digits, with the
  // printable rest unchanged.
  const struct {
    std::string suffix;
    std::string shown;
  } names[] = {
      {"\nCRITICAL|forged", "\\x0ACRITICAL|forged"},
      {"\r\x1b[2J\x1b]0;title\x07", "\\x0D\\x1B[2J\\x1B]0;title\\x07"},
  };
  // Matches the start of a record in the format passed to the run: a level name and a bar.
  const std::regex record("^(DEBUG|INFO|WARNING|ERROR|CRITICAL)\\|");
  for (const auto& n : names) {
    // DEBUG level is asked for so that the detail records, which quote the device name, are
    // checked too.
    const ToolRun run = runQvoZigbee(
        {"info", "-d", kNoPort + n.suffix, "-dbg", "DEBUG", "-dbgf", "%(levelname)s|%(message)s"});
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(kNoPort + n.shown), std::string::npos) << run.err;
    std::istringstream lines(run.err);
    // The pattern alone is not enough: a line "CRITICAL|forged" split off by a raw newline would
    // match it, so that beginning is ruled out separately.
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(std::regex_search(line, record) && line.rfind("CRITICAL|forged", 0) != 0) << line;
  }
}

}  // namespace
}  // namespace qvo::e2e
