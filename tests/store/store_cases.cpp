// What both engines must do alike: find what was written, write nothing twice, keep every value
// as it was given, migrate an older schema and refuse a newer one, and let several writers and
// creators work on one store at once.
#include <set>
#include <thread>

#include "store/sql_connection.hpp"
#include "store/store.hpp"
#include "store/store_cases.hpp"

namespace qvo::test {
namespace {

using store::HistoryRow;
using store::RunRecord;
using store::Selection;
using store::StepRecord;

// The texts that no test varies are fixed here. The hash is 64 characters, the length of a SHA-256
// in hex.
RunRecord runOf(const std::string& id, const std::string& station, const std::string& start) {
  return RunRecord{.run_id = id,
                   .job_name = "job.toml",
                   .job_sha256 = std::string(64, 'a'),
                   .station = station,
                   .os_user = "line",
                   .tool_version = "0.0.0.4",
                   .run_dir = "/runs/" + id,
                   .started_at = start};
}

// Fields not set here, such as error, hint and the versions, stay empty, so a test can check that
// they come back as missing. A serial is always set, even when it is "": a test that wants none
// must reset it.
StepRecord stepOf(const std::string& run, const std::string& board, int64_t index,
                  const std::string& kind, const std::string& result, const std::string& serial,
                  const std::string& start) {
  StepRecord s;
  s.run_id = run;
  s.board = board;
  s.step_index = index;
  s.kind = kind;
  s.result = result;
  s.serial = serial;
  s.started_at = start;
  s.ended_at = start;
  // 1.25 has an exact binary form, so it can be compared for equality after its way through the
  // database.
  s.seconds = 1.25;
  return s;
}

// Two runs on two stations: a1 passes twice, b2 fails its update in the second run.
void fillTwoRuns(store::Store& st) {
  // Both runs are begun before any of their steps is added; the station of a selected row comes
  // from the run, not from the step.
  st.beginRun(runOf("r1", "station-1", "2026-12-01T08:00:00.000Z"));
  st.beginRun(runOf("r2", "station-2", "2026-12-07T09:00:00.000Z"));
  st.addStep(stepOf("r1", "a1", 1, "info", "passed", "SN-A", "2026-12-01T08:00:01.000Z"));
  st.addStep(stepOf("r1", "b2", 1, "info", "passed", "SN-B", "2026-12-01T08:00:02.000Z"));
  st.addStep(stepOf("r2", "a1", 1, "update", "passed", "SN-A", "2026-12-07T09:00:01.000Z"));
  // Starts in the last millisecond of its day, so a selection until 2026-12-07 finds it only if
  // the whole day is taken.
  StepRecord failed = stepOf("r2", "b2", 1, "update", "failed", "SN-B", "2026-12-07T23:59:59.999Z");
  failed.error = "the board refused the write";
  st.addStep(failed);
}

// Lets a selection be compared without regard to row order. A multiset, and not a set, so that a
// row returned twice shows up as a difference.
std::multiset<std::string> keysOf(const std::vector<HistoryRow>& rows) {
  std::multiset<std::string> keys;
  for (const auto& r : rows) keys.insert(r.step.run_id + "/" + r.step.board);
  return keys;
}

TEST_P(StoreCases, SelectionsFindTheirRecords) {
  auto st = store::openStore(newStore());
  fillTwoRuns(*st);
  struct Case {
    const char* what;
    Selection selection;
    std::multiset<std::string> expected;
  };
  // Fields left out do not narrow the selection, and those given must all hold: SN-A with failed
  // finds nothing, because a1 passed both times. An until covers the whole unit it names:
  // 2026-12-07T09:00 still takes r2/a1, started one second into that minute, but not r2/b2 late
  // that evening. The serial that looks like SQL is plain text and matches no record; were it run
  // as SQL, it would match all four.
  const Case cases[] = {
      {"all", {}, {"r1/a1", "r1/b2", "r2/a1", "r2/b2"}},
      {"by serial", {.serial = "SN-B"}, {"r1/b2", "r2/b2"}},
      {"by name", {.board = "a1"}, {"r1/a1", "r2/a1"}},
      {"by run", {.run = "r2"}, {"r2/a1", "r2/b2"}},
      {"by station", {.station = "station-1"}, {"r1/a1", "r1/b2"}},
      {"by kind", {.kind = "update"}, {"r2/a1", "r2/b2"}},
      {"failed", {.failed = true}, {"r2/b2"}},
      {"since a day", {.since = "2026-12-07"}, {"r2/a1", "r2/b2"}},
      {"until a day takes all of it",
       {.until = "2026-12-07"},
       {"r1/a1", "r1/b2", "r2/a1", "r2/b2"}},
      {"until a minute", {.until = "2026-12-07T09:00"}, {"r1/a1", "r1/b2", "r2/a1"}},
      {"until before all", {.until = "2026-11-30"}, {}},
      {"serial and failed", {.serial = "SN-A", .failed = true}, {}},
      {"no such serial", {.serial = "' OR '1'='1"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keysOf(st->select(c.selection)), c.expected) << c.what;
  const auto rows = st->select({.run = "r2", .failed = true});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].station, "station-2");
  EXPECT_EQ(rows[0].step.error, "the board refused the write");
  EXPECT_EQ(rows[0].step.seconds, 1.25);
  // A value that was not written comes back as missing, not as an empty text.
  EXPECT_EQ(rows[0].step.app_after, std::nullopt);
}

TEST_P(StoreCases, WritingARecordAgainAddsNothing) {
  const std::string location = newStore();
  // Each pass closes its store at the end, so the second one meets the records as stored and not
  // as something an open store remembers.
  for (int pass = 0; pass < 2; ++pass) {
    auto st = store::openStore(location);  // a second import opens the store anew
    fillTwoRuns(*st);
    st->endRun("r1", "2026-12-01T08:10:00.000Z", 1);
  }
  auto st = store::openStore(location);
  // Four and not eight: the second pass wrote the same runs, boards and step indexes.
  EXPECT_EQ(st->select({}).size(), 4u);
  EXPECT_TRUE(st->hasRun("r1"));
  EXPECT_FALSE(st->hasRun("r3"));
}

// Texts as boards, job files and errors may bring them, SQL-looking ones included.
TEST_P(StoreCases, EveryValueComesBackAsItWasGiven) {
  // Quotes, line breaks, terminal escapes, UTF-8, placeholder marks and a written-out \x00 must
  // all pass through unchanged. The empty text is last: it must come back as an empty text and not
  // as missing.
  const std::string hostile[] = {
      "'); DROP TABLE board_steps; --",
      "quote \" and 'single' and , comma",
      "line\nbreak\r\nand\ttab",
      "\x1b[2J\x1b]0;title\x07 \x7f",
      "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xa1",
      "? $1 %s \\x00",
      "",
  };
  auto st = store::openStore(newStore());
  st->beginRun(runOf("r1", hostile[0], "2026-12-01T08:00:00.000Z"));
  // Counts from 1 and numbers the steps in the order of the texts, so a row can find its text
  // again whatever order the rows come in.
  int64_t index = 1;
  for (const std::string& text : hostile) {
    StepRecord s = stepOf("r1", text, index++, text, text, text, "2026-12-01T08:00:01.000Z");
    s.error = s.hint = s.options = s.rf = s.board_name = text;
    st->addStep(s);
  }
  const auto rows = st->select({});
  ASSERT_EQ(rows.size(), std::size(hostile));
  for (const auto& row : rows) {
    // Step index 1 belongs to the first text, hence the minus one.
    const std::string& text = hostile[row.step.step_index - 1];
    EXPECT_EQ(row.step.board, text);
    EXPECT_EQ(row.step.kind, text);
    EXPECT_EQ(row.step.result, text);
    EXPECT_EQ(row.step.error, text);
    EXPECT_EQ(row.step.rf, text);
    EXPECT_EQ(row.station, hostile[0]);
  }
  // The same text must also work as a search value and find just the step that carries it.
  EXPECT_EQ(st->select({.serial = hostile[0]}).size(), 1u);
}

TEST_P(StoreCases, ABoardsSerialFoundLateFillsOnlyWhatIsMissing) {
  auto st = store::openStore(newStore());
  st->beginRun(runOf("r1", "s", "2026-12-01T08:00:00.000Z"));
  StepRecord first = stepOf("r1", "a1", 1, "update", "passed", "", "2026-12-01T08:00:01.000Z");
  // The empty serial passed above would count as a value and not be filled in, so it is taken
  // away.
  first.serial.reset();
  st->addStep(first);
  st->addStep(stepOf("r1", "a1", 2, "info", "passed", "SN-OWN", "2026-12-01T08:00:02.000Z"));
  st->completeBoard("r1", "a1", std::string("SN-A"), std::string("Pomelo"));
  const auto rows = st->select({.run = "r1"});
  ASSERT_EQ(rows.size(), 2u);
  // Relies on the steps of one run and board coming back in the order of their indexes.
  EXPECT_EQ(rows[0].step.serial, "SN-A");
  EXPECT_EQ(rows[1].step.serial, "SN-OWN");
  EXPECT_EQ(rows[0].step.board_name, "Pomelo");
}

TEST_P(StoreCases, AnOlderStoreIsMigratedWithItsRecords) {
  const std::string location = newStore();
  {
    // Builds a store with the first schema and writes through it, so the migration has real
    // records to carry. The block closes it before the store is opened again.
    auto old = store::openStoreAtVersion(location, 1);
    EXPECT_EQ(old->schemaVersion(), 1);
    fillTwoRuns(*old);
  }
  auto st = store::openStore(location);
  EXPECT_EQ(st->schemaVersion(), store::kSchemaVersion);
  // Found by a search after the migration, so b2's steps from both runs are still there and can
  // still be selected.
  EXPECT_EQ(st->select({.serial = "SN-B"}).size(), 2u);
}

TEST_P(StoreCases, ANewerStoreIsRefusedNamingBothVersions) {
  const std::string location = newStore();
  store::openStore(location);
  // The store has no call to set its version, so the number is changed through a plain connection
  // after openStore has made the table.
  store::openConnection(location)->exec("UPDATE qvo_schema SET version = 99");
  try {
    store::openStore(location);
    FAIL() << "a store of schema 99 was opened";
  } catch (const store::StoreError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("schema version 99"), std::string::npos) << message;
    // The message must tell both the version found and the highest one this program can read, so a
    // user can see which side is older.
    EXPECT_NE(message.find("up to " + std::to_string(store::kSchemaVersion)), std::string::npos)
        << message;
  }
}

// Several tools create the same new store at the same moment and then write into it side by
// side: none fails, no record is lost.
TEST_P(StoreCases, WritersAndCreatorsAtOnceLoseNothing) {
  // Asked for once, before the threads start: all of them must meet at the same new store.
  const std::string location = newStore();
  constexpr int kWriters = 6;
  constexpr int kSteps = 20;
  // Sized beforehand, and each writer sets only its own element, so no lock is needed.
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> writers;
  // The number is captured by value because the loop changes it; the rest is captured by reference
  // and lives until the threads are joined.
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // An exception that left the thread would end the whole program, so its text is kept for the
      // main thread to check.
      try {
        auto st = store::openStore(location);
        const std::string run = "run-" + std::to_string(w);
        st->beginRun(runOf(run, "s", "2026-12-01T08:00:00.000Z"));
        for (int i = 1; i <= kSteps; ++i)
          st->addStep(stepOf(run, "b", i, "info", "passed", "SN", "2026-12-01T08:00:01.000Z"));
      } catch (const std::exception& e) {
        errors[static_cast<size_t>(w)] = e.what();
      }
    });
  // All writers must be done before the errors are read and the records counted.
  for (auto& t : writers) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // Six writers with 20 steps each make 120. Every writer has its own run id, so no step can be
  // taken for a repeat of another's.
  EXPECT_EQ(store::openStore(location)->select({}).size(), size_t{kWriters * kSteps});
}

}  // namespace
}  // namespace qvo::test
