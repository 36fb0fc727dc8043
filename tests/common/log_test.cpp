/*
 * Checks the log from pattern to destination. The first tests call formatRecord and validPattern
 * directly with fixed records, so the expected texts are exact. The LogDestination tests go
 * through configure and the level functions and read back a file or a string stream. Level,
 * pattern, destination and the holding of traffic are state shared by the whole process, so that
 * fixture resets them after each test.
 */
#include "common/log.hpp"
#include "common/log_system.hpp"
#include "common/strfmt.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include "support/console_text.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvo::log {
namespace {

// Local-time fields are checked in UTC so the expected texts do not depend on the machine.
using test::UtcZone;

// 2023-05-17 14:03:22.25 UTC: a quarter second is exact in binary, so msecs is 250.
constexpr double kCreated = 1684332202.25;

struct FormatCase {
  const char* pattern;
  int level;
  const char* message;
  const char* expected;
};

// GoogleTest finds this by its name and argument types and shows the pattern for a failed case
// instead of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << '"' << c.pattern << '"';
}

// UtcZone already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class FormatRecordTest : public UtcZone, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatRecordTest, RendersLikePythonLogging) {
  const FormatCase& c = GetParam();
  const auto text = formatRecord(c.pattern, RecordView{c.level, c.message, kCreated});
  ASSERT_TRUE(text.has_value()) << c.pattern;
  EXPECT_EQ(*text, c.expected);
}

// Widths, precisions and conversions act as in Python's % operator: level 30 with 03d gives 030,
// 8s pads WARNING on the left to eight characters, and .3s cuts it to WAR. A level without a name
// shows as Level 25, and r switches to double quotes when the text holds a single one.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FormatRecordTest,
    ::testing::Values(
        FormatCase{kDefaultFormat, ERROR, "boom", "ERROR    [2023-05-17 14:03:22,250]  boom"},
        FormatCase{kDefaultFormat, CRITICAL, "x", "CRITICAL [2023-05-17 14:03:22,250]  x"},
        FormatCase{"%(levelname)s", WARNING, "", "WARNING"},
        FormatCase{"%(levelname)s", DEBUG, "", "DEBUG"},
        FormatCase{"%(levelname)s", 25, "", "Level 25"},
        FormatCase{"%(levelno)03d|%(levelname)8s|%(levelname).3s", WARNING, "", "030| WARNING|WAR"},
        FormatCase{"%(msecs)03d %(msecs)s", INFO, "", "250 250.0"},
        FormatCase{"%(created)f %(created)s", INFO, "", "1684332202.250000 1684332202.25"},
        FormatCase{"%(message)r", INFO, "it's", "\"it's\""},
        FormatCase{"%(message)r", INFO, "a\tb", "'a\\tb'"},
        FormatCase{"100%% %(message)s %%", INFO, "done", "100% done %"},
        FormatCase{"%(name)s %(threadName)s: %(msg)s", INFO, "m", "root MainThread: m"}));

TEST_F(UtcZone, FloatFieldsFollowPythonRepr) {
  // Round values once came out in exponent form ("1.7e+09", "5e+02").
  auto created = [](double t) { return *formatRecord("%(created)s", RecordView{INFO, "", t}); };
  // msecs is the fraction of the second times 1000, still a float, so .5 gives 500.0 and a whole
  // second 0.0.
  auto msecs = [](double t) { return *formatRecord("%(msecs)s", RecordView{INFO, "", t}); };
  EXPECT_EQ(created(1700000000.0), "1700000000.0");
  EXPECT_EQ(msecs(1700000000.5), "500.0");
  EXPECT_EQ(msecs(1700000000.0), "0.0");
}

TEST(LogFormat, ProcessAndThreadAreNumbers) {
  const auto text = formatRecord("%(process)d %(thread)d", RecordView{INFO, "", kCreated});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::to_string(processId()) + " " + std::to_string(threadId()));
}

TEST(LogFormat, RefusesMalformedPatterns) {
  for (const char* pattern :
       {"%(message)", "%(message", "%()s", "%(nosuch)s", "%(message)d", "%(message)*s",
        "%(message)s %", "%s", "no field at all", "%(message)q",
        // widths and precisions above 4096: one once allocated gigabytes per record
        "%(message)2147483647s", "%(message)4097s", "%(message).4097s", "%(levelno)-04097d",
        "%(created).99999999999999999999f"}) {
    // Both entry points must agree, since configure can only turn down a bad pattern before a
    // record is written if the check is as strict as the formatting.
    EXPECT_FALSE(validPattern(pattern)) << pattern;
    EXPECT_FALSE(formatRecord(pattern, RecordView{INFO, "m", kCreated})) << pattern;
  }
}

TEST(LogFormat, WidthAndPrecisionUpTo4096AreKept) {
  const auto text = formatRecord("%(levelname)4096s|%(created).4096f", RecordView{INFO, "", 0.5});
  ASSERT_TRUE(text);
  // INFO takes 4 of the 4096 columns, leaving 4092 spaces; 0.5 with 4096 decimals is a 5 and 4095
  // zeros.
  EXPECT_EQ(*text, std::string(4092, ' ') + "INFO|0." + "5" + std::string(4095, '0'));
}

TEST(LogLevels, NamesAreCaseSensitiveAndAliasesShareNumbers) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"CRITICAL", 50}, {"FATAL", 50},   {"ERROR", 40}, {"WARN", 30},
      {"WARNING", 30},  {"INFO", 20},    {"DEBUG", 10}, {"NOTSET", 0},
      {"info", {}},     {"Warning", {}}, {"", {}},      {"ERROR ", {}}};
  for (const auto& [name, level] : cases) EXPECT_EQ(levelFromName(name), level) << name;
}

class LogDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and tests out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("qvo_log_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The tests point the log at a stream that is a local variable, gone by now, so the pointer is
    // dropped before anything else can log.
    setStream(nullptr);
    reset();
    std::filesystem::remove_all(dir_);
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_;
};

TEST_F(LogDestination, FileIsCreatedThenAppendedAndLevelFilters) {
  const auto file = dir_ / "run.log";
  ASSERT_TRUE(configure(WARNING, file.string(), "%(levelname)s:%(message)s"));
  info("dropped");
  warning("first");
  // A second configure on the same file must add to it, so the first record is still there under
  // its old pattern.
  ASSERT_TRUE(configure(DEBUG, file.string(), "%(message)s"));
  debug("second");
  EXPECT_EQ(read(file), "WARNING:first\nsecond\n");
}

TEST_F(LogDestination, FailedSetUpKeepsThePreviousConfiguration) {
  std::ostringstream out;
  setStream(&out);
  ASSERT_TRUE(configure(INFO, std::nullopt, "%(message)s"));
  // The log does not create missing parent directories, so this open fails; the next call fails on
  // its pattern. Neither may change the level, pattern or stream set above.
  EXPECT_FALSE(configure(DEBUG, (dir_ / "missing" / "run.log").string(), "%(message)s"));
  EXPECT_FALSE(configure(DEBUG, std::nullopt, "%(bogus)s"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  debug("still filtered");
  info("kept");
  EXPECT_EQ(out.str(), "kept\n");
}

TEST_F(LogDestination, DirectoryAsFileIsRefused) {
  EXPECT_FALSE(configure(ERROR, dir_.string(), kDefaultFormat));
}

// A transfer's frames held: a transfer that passes leaves its step records and a count; one
// that fails leaves the latest frames before the failure, within the limit; at DEBUG, or with
// holding off, every frame is written as it comes.
TEST_F(LogDestination, TrafficHeldIsWrittenOnlyOnFailure) {
  const struct {
    const char* what;
    int level;
    bool hold;
    bool fails;
  } cases[] = {{"passes at INFO", INFO, true, false},
               {"fails at INFO", INFO, true, true},
               {"fails, written by the transfer", INFO, true, false},
               {"at DEBUG", DEBUG, true, false},
               {"holding off", INFO, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    setStream(&out);
    ASSERT_TRUE(configure(c.level, std::nullopt, "%(levelname)s %(message)s"));
    holdTraffic(c.hold);
    const std::string frame(3 * 16, 'a');  // about 100 bytes per record
    {
      // The end of this block ends the hold, and the count of dropped records is written then, so
      // the text is read only after it.
      TrafficHoldScope scope;
      info("Writing data");
      for (int i = 0; i < 1000; ++i) recordWithDump(INFO, "SerialPort.Write(/dev/x):", frame);
      recordWithDump(INFO, "SerialPort.Write(/dev/x):", "last");
      if (c.fails) critical("the board refused the write");
      // This case has fails set to false and is picked by its name: the held frames must come out
      // through writeHeld alone, without a critical record.
      if (std::string(c.what).find("by the transfer") != std::string::npos) scope.writeHeld();
    }
    holdTraffic(false);
    const std::string text = out.str();
    const auto frames = [&text] {
      size_t n = 0;
      for (size_t at = 0; (at = text.find("SerialPort.Write", at)) != std::string::npos; ++at) ++n;
      return n;
    }();
    EXPECT_NE(text.find("INFO Writing data\n"), std::string::npos);
    if (!c.hold || c.level == DEBUG) {
      // 1000 equal frames and the one marked last.
      EXPECT_EQ(frames, 1001u);
      continue;
    }
    const bool written =
        c.fails || std::string(c.what).find("by the transfer") != std::string::npos;
    if (!written) {
      EXPECT_EQ(frames, 0u) << text;
      EXPECT_NE(text.find("INFO 1001 traffic records not kept (-dbg DEBUG keeps them)"),
                std::string::npos)
          << text;
      continue;
    }
    EXPECT_GT(frames, 50u);
    // The held frames stay within the limit; the extra 1024 bytes leave room for the step, heading
    // and failure lines.
    EXPECT_LT(text.size(), kHeldTrafficBytes + 1024);
    EXPECT_NE(text.find(strfmt("earlier ones not kept; -dbg DEBUG keeps them all):\n")),
              std::string::npos)
        << text.substr(0, 400);
    // The last frame is the one before the failure, whole.
    const std::string last_frame = "INFO SerialPort.Write(/dev/x):last\n";
    const size_t last = text.find(last_frame);
    ASSERT_NE(last, std::string::npos);
    // The held frames are written ahead of the critical record that released them, so the log
    // keeps the order of events and ends with the failure.
    if (c.fails) {
      EXPECT_EQ(text.substr(last + last_frame.size()), "CRITICAL the board refused the write\n");
    }
    EXPECT_EQ(text.find("not kept (-dbg DEBUG keeps them)"), std::string::npos)
        << "nothing left to count at the end";
  }
}

}  // namespace
}  // namespace qvo::log
