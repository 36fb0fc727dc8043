// Fleet runs recorded into the results store and found again with qvo_zigbee history.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "e2e/background_process.hpp"
#include "e2e/sim_fixture.hpp"
#include "store/sql_connection.hpp"

namespace qvo::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Owns one scratch directory per test, which holds the job files, stores and run directories.
// Every test declares its bench first, so it is destroyed last, after the simulators and
// background runs declared below it; keep that order, or the directory goes while they still
// exist.
class HistoryBench {
 public:
  HistoryBench() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a string literal.
    char templ[] = "/tmp/qvo_history_e2e_XXXXXX";
    if (mkdtemp(templ)) dir_ = templ;
  }
  ~HistoryBench() {
    // With an error_code, remove_all reports a failed removal there instead of throwing
    // filesystem_error out of a destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a tool is started on it. An existing file of that name is replaced.
    std::ofstream(path(name), std::ios::binary) << text;
  }

 private:
  std::string dir_;
};

std::string tomlString(const std::string& text) {
  std::string out = "\"";
  // The loop variable must be unsigned: with a signed char, bytes from 0x80 up would be negative,
  // pass the < 0x20 test and be escaped.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      out += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c == 0x7f)
      out += strfmt("\\u%04X", c);
    else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

// The entry ends in a newline, so entries and the [[step]] tables after them can simply be
// concatenated.
std::string boardEntryOf(const std::string& name, const SimProcess& sim) {
  return "[[board]]\nname = " + tomlString(name) + "\ndevice = \"" + sim.ptyPath() + "\"\n";
}

// Appends the serial to any other simulator options. The parent number here and the one written
// out in serialOf have to stay the same, or lookups by serial find nothing.
std::vector<std::string> snArgs(uint32_t sequence, std::vector<std::string> more = {}) {
  more.insert(more.end(), {"--sn", serialRecordHex(0xCAFE0001, sequence)});
  return more;
}

// The serial as the tool prints it: 16 lower-case hex digits, a dash and the sequence padded to
// six decimal digits, so 10 gives 00000000cafe0001-000010.
std::string serialOf(uint32_t sequence) {
  return strfmt("00000000cafe0001-%06u", sequence);
}

// Parses one JSON value per newline-terminated line. Empty output gives no values, text after the
// last newline is ignored, and a line that is not JSON makes parse throw, which fails the test.
std::vector<Json> jsonLines(const std::string& out) {
  std::vector<Json> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(Json::parse(out.substr(start, end - start)));
  return lines;
}

// RFC 4180: fields quoted when they hold a comma, a quote or a line break; records end in CRLF.
std::vector<std::vector<std::string>> csvRecords(const std::string& text) {
  // Starts with one record holding one empty field, so back().back() is valid from the first
  // character on. Each CRLF outside quotes opens another such record; the last one is therefore
  // always surplus and is dropped at the end.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, so this has to be tested before the closing
      // quote. The field "a ""b"", c" reads as a "b", c.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        records.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Commas and line breaks within quotes are data and end neither field nor record.
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      records.emplace_back(1);
      ++i;
    } else {
      // A lone CR or LF outside quotes lands here as data, so output with bare LF endings would
      // give too few records and fail the counts.
      records.back().back() += c;
    }
  }
  records.pop_back();  // after the last CRLF
  return records;
}

// Takes the id from the journal's first line. Without a run_id key there the result is empty; a
// missing or empty journal makes parse throw.
std::string runIdOf(const std::string& run_dir) {
  std::ifstream in(run_dir + "/journal.jsonl");
  std::string first;
  std::getline(in, first);
  return Json::parse(first).value("run_id", "");
}

// Three boards get an info, an update and an info; one refuses the image. The default store
// beside the run directory holds every step, found by serial, run, failure and last state, and
// an import of the journal into another store gives the same records, once.
TEST(HistoryE2E, AFleetRunIsRecordedAndFoundAgain) {
  HistoryBench bench;
  // Only b1 gets --refuse-write. Its failed update is what the exit status 1, the single failed
  // row and the shorter record count below rest on.
  SimProcess b0(snArgs(10)), b1(snArgs(11, {"--refuse-write", "0x7E060"})), b2(snArgs(12));
  ASSERT_TRUE(b0.started() && b1.started() && b2.started());
  bench.write("app.bin", std::string(5000, '\x5A'));
  bench.write("job.toml", boardEntryOf("b0", b0) + boardEntryOf("b1", b1) + boardEntryOf("b2", b2) +
                              "[[step]]\ncommand = \"info\"\n"
                              "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n"
                              "expect_version = \"07.03.01.01\"\n"
                              "[[step]]\ncommand = \"info\"\n");
  fs::create_directory(bench.path("runs"));
  const std::string run_dir = bench.path("runs/r1");
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", run_dir});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  const std::string store = bench.path("runs/qvo_results.sqlite");
  ASSERT_TRUE(fs::exists(store));
  const std::string run_id = runIdOf(run_dir);

  // Callers pass only the filter; the lambda puts the subcommand in front and the store and --json
  // behind, and expects each query to exit with 0.
  const auto history = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "history");
    args.insert(args.end(), {"--store", store, "--json"});
    const ToolRun r = runQvoZigbee(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return jsonLines(r.out);
  };
  // The rows come in step order (info, update, info), so index 1 is the update.
  const auto by_serial = history({"board:" + serialOf(10)});
  ASSERT_EQ(by_serial.size(), 3u);
  EXPECT_EQ(by_serial[1]["kind"], "update");
  EXPECT_EQ(by_serial[1]["app_before"], "07.03.01.00");
  EXPECT_EQ(by_serial[1]["app_after"], "07.03.01.01");
  EXPECT_EQ(by_serial[1]["image_name"], "app.bin");
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(by_serial[1]["image_sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(by_serial[1]["run_id"], run_id);
  // b0 and b2 give three records each and b1 two: 3 + 2 + 3 = 8.
  EXPECT_EQ(history({"--run", run_id}).size(), 8u);  // b1 stops at its update

  const auto failed = history({"--failed"});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["board"], "b1");
  EXPECT_EQ(failed[0]["serial"], serialOf(11));
  EXPECT_NE(failed[0]["error"].get<std::string>().find("refused"), std::string::npos);

  // One row per board remains of the eight. b1 still shows the old version because its update was
  // refused.
  const auto latest = history({"--latest"});
  ASSERT_EQ(latest.size(), 3u);
  std::map<std::string, std::string> app;
  for (const auto& row : latest) app[row["serial"]] = row["app_after"];
  EXPECT_EQ(app[serialOf(10)], "07.03.01.01");
  EXPECT_EQ(app[serialOf(11)], "07.03.01.00");

  const ToolRun table = runQvoZigbee({"history", "b2", "--store", store});
  EXPECT_EQ(table.exit_status, 0);
  // rfind with position 0 can match only at the start, so this checks that the output begins with
  // the header.
  EXPECT_EQ(table.out.rfind("TIME ", 0), 0u) << table.out;
  EXPECT_NE(table.out.find(serialOf(12)), std::string::npos);

  const std::string other = bench.path("imported.sqlite");
  // The second pass imports the same journal again and must report the same eight results; the CSV
  // count below then shows that no rows were added.
  for (int pass = 0; pass < 2; ++pass) {
    const ToolRun imported = runQvoZigbee({"history", "--import", run_dir, "--store", other});
    EXPECT_EQ(imported.exit_status, 0) << imported.err;
    EXPECT_NE(imported.out.find("as run " + run_id + ": 8 board results"), std::string::npos)
        << imported.out;
  }
  const ToolRun all = runQvoZigbee({"history", "--store", other, "--csv"});
  EXPECT_EQ(csvRecords(all.out).size(), 9u);  // the header and 8 steps, none twice
}

// Names that would break a line, a CSV field or an SQL statement come back exactly.
TEST(HistoryE2E, HostileNamesRoundTripThroughCsvAndJson) {
  HistoryBench bench;
  const std::vector<std::string> names = {"a \"quoted\", comma", "line\nbreak\r\nx",
                                          "'); DROP TABLE runs; --", "esc\x1b[2J\x07 t"};
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::string job;
  for (size_t i = 0; i < names.size(); ++i) {
    sims.push_back(std::make_unique<SimProcess>(snArgs(static_cast<uint32_t>(20 + i))));
    ASSERT_TRUE(sims.back()->started());
    job += boardEntryOf(names[i], *sims.back());
  }
  bench.write("job.toml", job + "[[step]]\ncommand = \"info\"\n");
  const std::string store = bench.path("s.sqlite");
  const ToolRun run = runQvoZigbee(
      {"fleet", bench.path("job.toml"), "--run-dir", bench.path("r"), "--store", store});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  const ToolRun csv = runQvoZigbee({"history", "--store", store, "--csv"});
  const auto records = csvRecords(csv.out);
  ASSERT_EQ(records.size(), names.size() + 1) << csv.out;
  // The loop reads the name by position, so this pins column 2 before it is used.
  ASSERT_EQ(records[0][2], "board");
  // Sets make the comparison independent of row order. They would also hide duplicates, which the
  // record count above and the one-row query per name below rule out.
  std::set<std::string> from_csv, from_json;
  for (size_t i = 1; i < records.size(); ++i) {
    // A wrongly quoted comma or line break would change the number of fields; the check also keeps
    // the index below in range.
    ASSERT_EQ(records[i].size(), records[0].size());
    from_csv.insert(records[i][2]);
  }
  for (const Json& row : jsonLines(runQvoZigbee({"history", "--store", store, "--json"}).out))
    from_json.insert(row["board"].get<std::string>());
  const std::set<std::string> expected(names.begin(), names.end());
  EXPECT_EQ(from_csv, expected);
  EXPECT_EQ(from_json, expected);
  for (const std::string& name : names)
    EXPECT_EQ(jsonLines(runQvoZigbee({"history", name, "--store", store, "--json"}).out).size(), 1u)
        << name;
  // The table shows them escaped, one line each.
  const ToolRun table = runQvoZigbee({"history", "--store", store});
  // The name's LF, CR and LF appear as \x0A, \x0D and \x0A.
  EXPECT_NE(table.out.find("line\\x0Abreak\\x0D\\x0Ax"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
}

// Four runs of one station record into one SQLite file at once: no "database is locked", no
// record lost.
TEST(HistoryE2E, FourRunsAtOnceIntoOneFile) {
  HistoryBench bench;
  constexpr int kRuns = 4;
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < kRuns; ++i) {
    sims.push_back(std::make_unique<SimProcess>(snArgs(static_cast<uint32_t>(30 + i))));
    ASSERT_TRUE(sims.back()->started());
    // Every job calls its board "b"; the serials, 30 to 33, differ.
    bench.write("job" + std::to_string(i) + ".toml",
                boardEntryOf("b", *sims.back()) +
                    "[[step]]\ncommand = \"info\"\n[[step]]\ncommand = \"info\"\n");
  }
  const std::string store = bench.path("station.sqlite");
  std::vector<std::unique_ptr<BackgroundProcess>> runs;
  // All runs are started before any is waited for, so that they overlap. Each has its own job, run
  // directory and error file; the store is all they share here.
  for (int i = 0; i < kRuns; ++i)
    runs.push_back(std::make_unique<BackgroundProcess>(
        QVO_ZIGBEE_BIN,
        std::vector<std::string>{"fleet", bench.path("job" + std::to_string(i) + ".toml"),
                                 "--run-dir", bench.path("run" + std::to_string(i)), "--store",
                                 store, "--json"},
        bench.path("err" + std::to_string(i))));
  // Every run must have ended before the store is read, or the count could miss records still to
  // come.
  for (auto& run : runs) EXPECT_EQ(run->waitForExit(std::chrono::seconds(120)), 0);
  const ToolRun all = runQvoZigbee({"history", "--store", store, "--json"});
  EXPECT_EQ(jsonLines(all.out).size(), size_t{kRuns * 2}) << all.err;
}

// A store that cannot take the results (here: a schema newer than this tool's) stops no board:
// the cause is told at once and in the summary, and the run ends with 1.
TEST(HistoryE2E, AStoreOfANewerSchemaCostsTheRecordNotTheBoards) {
  HistoryBench bench;
  SimProcess sim(snArgs(40));
  ASSERT_TRUE(sim.started());
  const std::string store = bench.path("new.sqlite");
  {
    // The inner block ends the connection's scope before the tool opens the same file.
    auto c = store::openConnection(store);
    c->exec("CREATE TABLE qvo_schema (version INTEGER NOT NULL)");
    c->exec("INSERT INTO qvo_schema (version) VALUES (7)");
  }
  bench.write("job.toml", boardEntryOf("b", sim) + "[[step]]\ncommand = \"info\"\n");
  const ToolRun run = runQvoZigbee(
      {"fleet", bench.path("job.toml"), "--run-dir", bench.path("r"), "--store", store});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find("1 passed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 results not stored: "), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("has schema version 7; this qvo_zigbee knows versions up to 2"),
            std::string::npos)
      << run.err;
  const ToolRun history = runQvoZigbee({"history", "--store", store});
  EXPECT_EQ(history.exit_status, 1);
  EXPECT_NE(history.err.find("schema version 7"), std::string::npos);
}

// A board command records itself with --store; with QVO_STORE a fleet run records each step
// once (its steps, children of the run, do not record themselves as well).
TEST(HistoryE2E, SingleCommandsRecordWhenAskedAndFleetStepsOnlyOnce) {
  HistoryBench bench;
  SimProcess sim(snArgs(50));
  ASSERT_TRUE(sim.started());
  const std::string store = bench.path("s.sqlite");
  const ToolRun info = sim.runTool({"info", "--store", store});
  EXPECT_EQ(info.exit_status, 0) << info.err;
  // The same command without --store gives the output to compare with. The single row found
  // afterwards also shows that this call recorded nothing.
  const ToolRun plain = sim.runTool({"info"});
  EXPECT_EQ(info.out, plain.out);  // the command's own output is the same
  auto rows = jsonLines(runQvoZigbee({"history", "--store", store, "--json"}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["kind"], "info");
  EXPECT_EQ(rows[0]["serial"], serialOf(50));
  EXPECT_EQ(rows[0]["line"], sim.ptyPath());

  bench.write("job.toml", boardEntryOf("b", sim) +
                              "[[step]]\ncommand = \"info\"\n[[step]]\ncommand = \"info\"\n");
  ::setenv("QVO_STORE", store.c_str(), 1);
  // No --store is given: the run inherits QVO_STORE from this process. The variable is removed
  // straight afterwards so that it cannot reach later commands or tests.
  const ToolRun run = runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", bench.path("r")});
  ::unsetenv("QVO_STORE");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // One record from the info above and two from the fleet steps; steps that also recorded
  // themselves would make it five.
  EXPECT_EQ(jsonLines(runQvoZigbee({"history", "--store", store, "--json"}).out).size(), 3u);
}

// Settings refused as wrong usage end with 2, while a missing store or a failed board ends with 1.
TEST(HistoryE2E, StoreSettingsThatCannotBeUsed) {
  HistoryBench bench;
  bench.write("job.toml",
              "[[board]]\nname = \"b\"\ndevice = \"/dev/null\"\n"
              "[[step]]\ncommand = \"info\"\n");
  const ToolRun both = runQvoZigbee(
      {"fleet", bench.path("job.toml"), "--store", bench.path("s.sqlite"), "--no-store"});
  EXPECT_EQ(both.exit_status, 2);
  const ToolRun secret = runQvoZigbee(
      {"fleet", bench.path("job.toml"), "--store", "postgresql://line:s3cret@db/results"});
  EXPECT_EQ(secret.exit_status, 2);
  EXPECT_NE(secret.err.find("~/.pgpass"), std::string::npos) << secret.err;
  // Both streams are searched, since the password from the URL must not be echoed in either.
  EXPECT_EQ((secret.out + secret.err).find("s3cret"), std::string::npos);
  const ToolRun missing = runQvoZigbee({"history", "--store", bench.path("none.sqlite")});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("no results store at"), std::string::npos);
  const ToolRun bad_time = runQvoZigbee({"history", "--since", "yesterday"});
  EXPECT_EQ(bad_time.exit_status, 2);
  // --no-store records nothing, and the run still runs.
  const ToolRun none =
      runQvoZigbee({"fleet", bench.path("job.toml"), "--run-dir", bench.path("r"), "--no-store"});
  EXPECT_EQ(none.exit_status, 1);  // /dev/null is no board
  // The run directory is r, so a default store would have appeared beside it under this name.
  EXPECT_FALSE(fs::exists(bench.path("qvo_results.sqlite")));
  EXPECT_TRUE(fs::exists(bench.path("r/journal.jsonl")));
}

}  // namespace
}  // namespace qvo::e2e
