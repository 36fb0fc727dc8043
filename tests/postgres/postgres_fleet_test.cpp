// Fleet runs recording into one PostgreSQL server: many at once, and one whose server stops in
// the middle (its boards go on, the journal keeps everything, the results are imported later).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e/background_process.hpp"
#include "e2e/sim_fixture.hpp"
#include "store/store.hpp"
#include "support/postgres_server.hpp"

namespace qvo::test {

// Both functions are defined in postgres_store_test.cpp and declared here by hand, so the two
// files must be linked into one program and the signatures must stay the same. postgres() returns
// null when no server runs, so a test checks it before it asks for a store.
PostgresServer* postgres();
std::string newPostgresStore();

namespace {

namespace fs = std::filesystem;
using e2e::SimProcess;

// A temporary folder of its own for each test, removed with all it holds when the object goes out
// of scope. Declared before the processes that use it, it is destroyed after them.
class PgBench {
 public:
  PgBench() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/qvo_pg_fleet_XXXXXX";
    if (mkdtemp(templ)) dir_ = templ;
  }
  ~PgBench() {
    // The overload with an error code does not throw on a file system error, so a failed cleanup
    // does not end the program from inside a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before a process is started to read it.
    std::ofstream(path(name), std::ios::binary) << text;
  }

 private:
  std::string dir_;
};

// One board entry of a job file. Its device is the pseudo-terminal of the simulator, so the
// simulator has to be running before the job is written.
std::string boardOf(const std::string& name, const SimProcess& sim) {
  return "[[board]]\nname = \"" + name + "\"\ndevice = \"" + sim.ptyPath() + "\"\n";
}

std::vector<std::string> simArgs(uint32_t sequence, std::vector<std::string> more = {}) {
  // The sequence number is what tells the simulated boards apart: each gets its own serial number,
  // by which their records can be selected later.
  more.insert(more.end(), {"--sn", e2e::serialRecordHex(0xCAFE0001, sequence)});
  return more;
}

TEST(PostgresFleet, EightRunsAtOnceLoseNoRecord) {
  if (!postgres()) GTEST_SKIP() << "no PostgreSQL server";
  const std::string url = newPostgresStore();
  PgBench bench;
  constexpr int kRuns = 8;
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::unique_ptr<e2e::BackgroundProcess>> runs;
  for (int i = 0; i < kRuns; ++i) {
    sims.push_back(std::make_unique<SimProcess>(simArgs(static_cast<uint32_t>(100 + i))));
    ASSERT_TRUE(sims.back()->started());
    const std::string job = "job" + std::to_string(i) + ".toml";
    bench.write(job, boardOf("b", *sims.back()) +
                         "[[step]]\ncommand = \"info\"\n[[step]]\ncommand = \"info\"\n");
  }
  // The runs start in a loop of their own, after all simulators are up, so that they overlap. Each
  // has its own job, run folder and error file; the store is the one thing they share.
  for (int i = 0; i < kRuns; ++i)
    runs.push_back(std::make_unique<e2e::BackgroundProcess>(
        QVO_ZIGBEE_BIN,
        std::vector<std::string>{"fleet", bench.path("job" + std::to_string(i) + ".toml"),
                                 "--run-dir", bench.path("run" + std::to_string(i)), "--store", url,
                                 "--json"},
        bench.path("err" + std::to_string(i))));
  // The limit of 120 seconds holds for each wait, not for the eight together.
  for (auto& run : runs) EXPECT_EQ(run->waitForExit(std::chrono::seconds(120)), 0);
  auto st = store::openStore(url);
  // Eight runs of one board with two steps each make 16 records.
  EXPECT_EQ(st->select({}).size(), size_t{kRuns * 2});
  for (int i = 0; i < kRuns; ++i) {
    // The total alone would not show a record filed under the wrong board, so each serial is
    // counted too. Run 3 has sequence 103 and is looked up as 00000000cafe0001-000103.
    const std::string serial = strfmt("00000000cafe0001-%06d", 100 + i);
    EXPECT_EQ(st->select({.serial = serial}).size(), 2u) << serial;
  }
}

TEST(PostgresFleet, AServerStoppedMidRunCostsRecordsNotBoardsAndTheyAreImportedLater) {
  PostgresServer* server = postgres();
  if (!server) GTEST_SKIP() << "no PostgreSQL server";
  const std::string url = newPostgresStore();
  PgBench bench;
  // The line rate leaves time to stop the server during the run: at 115200 bits per second and ten
  // bits per byte, the 30000 bytes of the update alone need about 2.6 seconds.
  SimProcess a(simArgs(1, {"--line-rate", "115200"}));
  SimProcess b(simArgs(2, {"--line-rate", "115200"}));
  ASSERT_TRUE(a.started() && b.started());
  bench.write("app.bin", std::string(30000, '\x5A'));
  bench.write("job.toml", boardOf("a", a) + boardOf("b", b) +
                              "[[step]]\ncommand = \"info\"\n"
                              "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n"
                              "[[step]]\ncommand = \"info\"\n");
  const std::string run_dir = bench.path("run");
  e2e::BackgroundProcess run(
      QVO_ZIGBEE_BIN,
      {"fleet", bench.path("job.toml"), "--run-dir", run_dir, "--store", url, "--json"},
      bench.path("err"));
  // The first step event shows that the run is under way with steps still to come. Stopping the
  // server earlier would test a store that cannot be opened, which is another case.
  ASSERT_TRUE(run.waitForOutput("\"event\":\"fleet_step\"", std::chrono::seconds(60)));
  ASSERT_TRUE(server->stop());
  const auto status = run.waitForExit(std::chrono::seconds(120));
  // Status 1 comes from the store alone, since both boards are expected to pass below. The trouble
  // is reported twice, as a fleet_store event in the JSON output and as text on the error stream.
  EXPECT_EQ(status, 1) << run.output();
  const std::string out = run.output();
  EXPECT_NE(out.find("\"event\":\"fleet_store\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"passed\":2"), std::string::npos) << out;  // both boards passed
  const Bytes err = e2e::readFileBytes(bench.path("err"));
  EXPECT_NE(std::string(err.begin(), err.end()).find("results store:"), std::string::npos);

  ASSERT_TRUE(server->startAgain());
  // The second pass imports the same folder again. It must succeed and add nothing, just as the
  // first must not double a record that reached the server before it stopped.
  for (int pass = 0; pass < 2; ++pass) {
    const e2e::ToolRun imported =
        e2e::runQvoZigbee({"history", "--import", run_dir, "--store", url});
    EXPECT_EQ(imported.exit_status, 0) << imported.out << imported.err;
  }
  const auto rows = store::openStore(url)->select({});
  EXPECT_EQ(rows.size(), 6u);  // three steps of two boards, once each
  for (const auto& row : rows) EXPECT_EQ(row.step.result, "passed");
}

}  // namespace
}  // namespace qvo::test
