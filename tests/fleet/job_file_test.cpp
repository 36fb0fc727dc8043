/*
 * Turns TOML job texts into a Job or a JobError and checks the parsed fields or the exact error
 * text. The fixture gives each test a temporary folder with an image in it, and parse hands that
 * folder to parseJob as the place where relative filenames start. Accepted jobs are checked field
 * by field, and refused ones mostly through a table of texts and expected messages. The last tests
 * cover the nesting limit, the version format and what readJobFile accepts from disk.
 */
#include "fleet/job_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/line_rates.hpp"
#include "qvo_zigbee/arguments.hpp"

namespace qvo::fleet {
namespace {

namespace fs = std::filesystem;

// A folder with an image beside the job, as a user keeps them.
class JobFileTest : public ::testing::Test {
 protected:
  // The folder carries the test's name, so tests running at the same time don't share one. A
  // parameterized test's name holds a slash, as in "NamesThePlaceAndWhatWasExpected/syntax", which
  // makes a nested path; create_directories makes the parent too, where create_directory would
  // fail.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("qvo_job_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the image is on disk before a
    // test parses a job that names it.
    std::ofstream(dir_ / "app.bin") << "image";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // "job.toml" is only the name that error messages begin with. The text comes from memory and no
  // such file is written; dir_ is what relative filenames are resolved against.
  std::variant<Job, JobError> parse(const std::string& text) {
    return parseJob(text, "job.toml", dir_);
  }

  fs::path dir_;
};

// The job of the documentation, as written.
TEST_F(JobFileTest, ReadsTheDocumentedJob) {
  const auto result = parse(R"(
[defaults]
baudrate = 115200

[[board]]
name = "bench-1"
device = "/dev/ttyUSB0"

[[board]]
name = "lab-2"
device = "/dev/ttyUSB0@10.0.0.5:8765/TOKEN"
baudrate = 460800

[[step]]
command = "update"
filename = "app.bin"          # relative to the job file's folder
expect_version = "07.03.01.01" # as info's VERSION line prints it

[[step]]
command = "radio_power"
dbm = 10
timeout_s = 30
)");
  // The streamed message is evaluated only when the assertion fails. Otherwise std::get<JobError>
  // would throw on a variant that holds a Job.
  ASSERT_TRUE(std::holds_alternative<Job>(result)) << std::get<JobError>(result).text();
  const Job& job = std::get<Job>(result);
  ASSERT_EQ(job.boards.size(), 2u);
  EXPECT_EQ(job.boards[0].name, "bench-1");
  // bench-1 gives no rate and takes the one of [defaults]; lab-2 sets its own, which wins.
  EXPECT_EQ(job.boards[0].baudrate, 115200);
  EXPECT_EQ(*job.boards[1].device, "/dev/ttyUSB0@10.0.0.5:8765/TOKEN");
  EXPECT_EQ(job.boards[1].baudrate, 460800);
  ASSERT_EQ(job.steps.size(), 2u);
  // The expected path is normalized so that it compares equal as text. "app.bin" in the job comes
  // back joined to the job's folder.
  const std::string image = (dir_ / "app.bin").lexically_normal().string();
  EXPECT_EQ(job.steps[0].words, std::vector<std::string>{image});
  EXPECT_EQ(job.steps[0].image, image);
  EXPECT_EQ(job.steps[0].expect_version, 0x07030101u);
  // An option becomes one command-line word, --name=value. timeout_s adds no word and is kept in
  // its own field, as expect_version is for the step before.
  EXPECT_EQ(job.steps[1].words, std::vector<std::string>{"--dbm=10"});
  EXPECT_EQ(job.steps[1].timeout_s, 30.0);
}

TEST_F(JobFileTest, FlagsAndMatchEntries) {
  const auto result = parse(R"(
[[board]]
name = "hub"
match = "vidpid:0x10C4EA60"
[[step]]
command = "update"
filename = "app.bin"
force = true
[[step]]
command = "uart"
new = 460800
)");
  ASSERT_TRUE(std::holds_alternative<Job>(result)) << std::get<JobError>(result).text();
  const Job& job = std::get<Job>(result);
  EXPECT_EQ(*job.boards[0].match, "vidpid:0x10C4EA60");
  EXPECT_TRUE(job.steps[0].force);
  // A true flag becomes a bare word without "=true", placed after the image. The step also keeps
  // it as a field of its own.
  EXPECT_EQ(job.steps[0].words.back(), "--force");
  // "new" is a positional argument of uart, so only its value appears among the words, as
  // filename's does for update.
  EXPECT_EQ(job.steps[1].words, std::vector<std::string>{"460800"});
}

// "auto" follows each board's own protocol version (boards on newer firmware speak above 13).
TEST_F(JobFileTest, ProtocolVersionAutoInDefaultsOrPerBoard) {
  const auto result = parse(R"(
[defaults]
protocol_version = "auto"
[[board]]
name = "a"
device = "/dev/x"
[[board]]
name = "b"
device = "/dev/y"
protocol_version = 14
[[step]]
command = "info"
)");
  ASSERT_TRUE(std::holds_alternative<Job>(result)) << std::get<JobError>(result).text();
  const Job& job = std::get<Job>(result);
  // Board a has no version of its own and inherits "auto" from [defaults], held as a marker value;
  // board b's 14 overrides it.
  EXPECT_EQ(job.boards[0].protocol_version, cli::kProtocolVersionAuto);
  EXPECT_EQ(job.boards[1].protocol_version, 14);
}

// One entry of the table below. The error is a std::string rather than a literal because one entry
// appends the host's line rates at run time.
struct BadJob {
  const char* what;
  const char* text;
  std::string error;  // the whole "FILE:LINE:COLUMN: message" text
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one JobFileTest already has.
class BadJobFileTest : public JobFileTest, public ::testing::WithParamInterface<BadJob> {};

TEST_P(BadJobFileTest, NamesThePlaceAndWhatWasExpected) {
  const auto result = parse(GetParam().text);
  ASSERT_TRUE(std::holds_alternative<JobError>(result)) << GetParam().what;
  std::string error = std::get<JobError>(result).text();
  // Only messages that name the image contain the folder. The replacement covers one character
  // more than the folder, its separator, so "<folder>/nope.bin" becomes "DIR/nope.bin" with either
  // kind of slash.
  const std::string folder = dir_.lexically_normal().string();
  // The image's folder differs per run, and so does its separator per system.
  if (const size_t at = error.find(folder); at != std::string::npos)
    error.replace(at, folder.size() + 1, "DIR/");
  EXPECT_EQ(error, GetParam().error);
}

// Lines and columns count from 1, and the place depends on what is wrong. A bad value is reported
// where the value starts: in the fifth line, command = "flash", the quote is at column 11, hence
// 5:11. An unknown key is reported at the key itself. Something missing from a table is reported
// at its header, as 4:1 for the step without a filename, and a job without steps at 1:1. Moving or
// adding a line in a text shifts the expected position with it.
INSTANTIATE_TEST_SUITE_P(
    Table, BadJobFileTest,
    ::testing::Values(
        BadJob{"syntax", "[[board]\nname = \"b\"\n",
               "job.toml:1:9: Error while parsing table header: expected ']', saw '\\n'"},
        BadJob{"unknown step",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\ncommand = \"flash\"\n",
               "job.toml:5:11: unknown step command 'flash' (expected one of info, update, se, "
               "bootloader, radio_power, pti, uart)"},
        BadJob{"unknown option",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\ncommand = \"radio_power\"\n"
               "dbmx = 3\n",
               "job.toml:6:1: unknown option 'dbmx' for step radio_power (expected one of "
               "protocol_version, dbm, raw, baudrate, debug, debug_format, command, "
               "expect_version, timeout_s); did you mean 'dbm'?"},
        BadJob{"misspelt command key",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\ncomand = \"info\"\n",
               "job.toml:5:1: unknown key 'comand' in [[step]] at 4:1; did you mean 'command'?"},
        BadJob{"misspelt board key",
               "[[board]]\nname = \"b\"\ndevise = \"/dev/x\"\n[[step]]\ncommand = \"info\"\n",
               "job.toml:3:1: unknown key 'devise' in [[board]] at 1:1 (expected name, device, "
               "match, baudrate, protocol_version); did you mean 'device'?"},
        BadJob{"value out of range",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\ncommand = \"radio_power\"\n"
               "dbm = 300\n",
               "job.toml:6:7: argument -dbm/--dbm: 300 is outside -128..127, or -1 for not given"},
        BadJob{"option the board gives",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\n"
               "command = \"info\"\ndevice = \"/dev/y\"\n",
               "job.toml:6:1: unknown option 'device' for step info (expected one of baudrate, "
               "protocol_version, debug, debug_format, command, expect_version, timeout_s)"},
        BadJob{"missing image",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\n"
               "command = \"update\"\nfilename = \"nope.bin\"\n",
               "job.toml:6:12: no such file: DIR/nope.bin"},
        BadJob{"missing filename",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\n"
               "command = \"se\"\n",
               "job.toml:4:1: the following arguments are required: filename"},
        BadJob{"bad version",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\n"
               "command = \"info\"\nexpect_version = \"7.3.1\"\n",
               "job.toml:6:18: expect_version must read like 07.03.01.01"},
        BadJob{"version after a step that reads none",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\ncommand = \"pti\"\n"
               "expect_version = \"07.03.01.01\"\n",
               "job.toml:6:18: expect_version needs a step that reads a version (info, update, "
               "se, bootloader)"},
        BadJob{"bad timeout",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[step]]\n"
               "command = \"info\"\ntimeout_s = 0\n",
               "job.toml:6:13: timeout_s must be a number of seconds above 0, at most 86400"},
        BadJob{"line speed the host cannot set",
               "[defaults]\nbaudrate = 46080\n[[board]]\nname = \"b\"\n"
               "device = \"/dev/x\"\n[[step]]\ncommand = \"info\"\n",
               "job.toml:2:12: argument -b/--baudrate: 46080 is not one of the accepted rates: " +
                   rateList(hostLineRates())},
        BadJob{"protocol version word",
               "[defaults]\nprotocol_version = \"newest\"\n[[board]]\nname = \"b\"\n"
               "device = \"/dev/x\"\n[[step]]\ncommand = \"info\"\n",
               "job.toml:2:20: 'protocol_version' must be an integer or \"auto\""},
        BadJob{"protocol version beyond the range",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\nprotocol_version = 20\n"
               "[[step]]\ncommand = \"info\"\n",
               "job.toml:4:20: argument -pv/--protocol_version: 20 is outside 8..18, or auto"},
        BadJob{"board without a line", "[[board]]\nname = \"b\"\n[[step]]\ncommand = \"info\"\n",
               "job.toml:1:1: board 'b' needs exactly one of device and match"},
        BadJob{"empty device",
               "[[board]]\nname = \"b\"\ndevice = \"\"\n[[step]]\ncommand = \"info\"\n",
               "job.toml:1:1: board 'b' has an empty device or match"},
        BadJob{"two boards of one name",
               "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n[[board]]\nname = \"b\"\n"
               "device = \"/dev/y\"\n[[step]]\ncommand = \"info\"\n",
               "job.toml:4:1: a second board is named 'b'"},
        BadJob{"no step", "[[board]]\nname = \"b\"\ndevice = \"/dev/x\"\n",
               "job.toml:1:1: the job has no step (add a [[step]] table)"},
        BadJob{"unknown table", "[board]\nname = \"b\"\n",
               "job.toml:1:1: 'board' must be tables written [[board]]"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "unknown step" becomes
      // unknown_step. Names must also be unique within the suite, so two entries must not differ
      // only in punctuation or spaces.
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Nesting deep enough to exhaust the stack (dotted keys 300,000 deep crashed the tool) is refused
// at its line before the parser sees it, however it is written; the characters of strings and
// comments are no nesting.
TEST_F(JobFileTest, NestingBeyondTheLimitNamesItsLine) {
  const std::string head = "[[board]]\nname = \"b\"\n";
  std::string dotted = "a";
  // This makes 300,001 key parts in one dotted key.
  for (int i = 0; i < 300000; ++i) dotted += ".a";
  std::string inline_tables = "x = ";
  // A hundred tables are opened here and closed again below around the value 1. The text is
  // well-formed TOML, so depth alone is the reason to refuse it.
  for (int i = 0; i < 100; ++i) inline_tables += "{a = ";
  inline_tables += "1" + std::string(100, '}');
  // Six ways to nest: a dotted key, a table header, an array-of-tables header, a dotted key inside
  // an inline table, inline tables in each other, and arrays in each other. The fourth has its
  // deep key further along the line, yet the error still gives column 1, the start of the line.
  const std::string cases[] = {
      dotted + " = 1\n",      "[" + dotted + "]\n",
      "[[" + dotted + "]]\n", "x = { y = 1, " + dotted + " = 2 }\n",
      inline_tables + "\n",   "x = " + std::string(100, '[') + std::string(100, ']') + "\n",
  };
  for (const std::string& text : cases) {
    const auto result = parse(head + text);
    // The text is cut to 40 characters because the dotted cases are over 600,000 characters long
    // and would flood the test output.
    ASSERT_TRUE(std::holds_alternative<JobError>(result)) << text.substr(0, 40);
    EXPECT_EQ(std::get<JobError>(result).text(),
              "job.toml:3:1: keys, tables and arrays nest deeper than 64 levels here; a job needs "
              "a few")
        << text.substr(0, 40);
  }
  // Brackets and dots inside the quotes, and braces in the comment below, each number 100, above
  // the limit of 64. Counting any of them as nesting would refuse this job.
  const std::string quoted = "\"" + std::string(100, '[') + std::string(100, '.') + "\"";
  // head ends inside [[board]], so device completes that board; with the step added the job is
  // valid and must parse.
  const auto plain = parse(head + "device = " + quoted + "  # " + std::string(100, '{') +
                           "\n[[step]]\ncommand = \"info\"\ntimeout_s = 1.5\n");
  EXPECT_TRUE(std::holds_alternative<Job>(plain)) << std::get<JobError>(plain).text();
}

TEST(JobVersionText, AsInfoPrintsItOrAsEightDigits) {
  // Digits are hexadecimal in both forms, so 0A is a valid last pair and gives 0x0A.
  EXPECT_EQ(parseVersionText("07.03.01.01"), 0x07030101u);
  EXPECT_EQ(parseVersionText("0703010A"), 0x0703010Au);
  // Refused in turn: nothing at all, single digits, three pairs, colons for dots, a letter beyond
  // F, and nine digits.
  for (const char* bad : {"", "7.3.1.1", "07.03.01", "07:03:01:01", "0703010G", "070301011"})
    EXPECT_FALSE(parseVersionText(bad)) << bad;
}

// A job is read only from a regular file of at most 4 MiB; the error names the file and why.
TEST_F(JobFileTest, OnlyARegularFileWithinTheLimitIsRead) {
  const fs::path big = dir_ / "big.toml";
  // Two characters of "# ", the x's and one newline add up to exactly kMaxJobFileBytes. Binary
  // mode keeps the newline one byte on systems that would write two.
  std::ofstream(big, std::ios::binary) << "# " << std::string(kMaxJobFileBytes - 3, 'x') << "\n";
  const fs::path over = dir_ / "over.toml";
  fs::copy_file(big, over);
  // One more byte takes the copy just past the limit: 4194305 against 4194304.
  std::ofstream(over, std::ios::binary | std::ios::app) << "\n";
  const std::pair<fs::path, std::string> cases[] = {
      {"/nonexistent/job.toml", "cannot read the job file: No such file or directory"},
      {dir_, "cannot read the job file: not a regular file"},
      {over, "cannot read the job file: 4194305 bytes, more than the 4194304 bytes allowed"},
  };
  // These errors carry the file's path as given and no line or column, since they arise before any
  // text is parsed.
  for (const auto& [file, cause] : cases) {
    const auto result = readJobFile(file);
    ASSERT_TRUE(std::holds_alternative<JobError>(result)) << file;
    EXPECT_EQ(std::get<JobError>(result).text(), file.string() + ": " + cause);
  }
  // A file of the limit is read and parsed (it names no board, which is the error then).
  const auto at_limit = readJobFile(big);
  ASSERT_TRUE(std::holds_alternative<JobError>(at_limit));
  // The file holds nothing but a comment, so an error is certain. The check is that it comes from
  // the job's content and not from the size limit.
  EXPECT_EQ(std::get<JobError>(at_limit).text().find("cannot read"), std::string::npos)
      << std::get<JobError>(at_limit).text();
}

}  // namespace
}  // namespace qvo::fleet
