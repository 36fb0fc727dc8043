// A fleet run's events become the store's records; a store that fails costs records, counted,
// never the run, and is opened again later.
#include <gtest/gtest.h>

#include <map>

#include "store/recorder.hpp"
#include "support/fake_port.hpp"

namespace qvo::test {
namespace {

using Json = nlohmann::ordered_json;
using store::StepRecord;

// Keeps what it is given; fails every call while `failing`.
struct MemoryStore : store::Store {
  // Owned by the test and outlives the stores made on it, so a store opened a second time adds to
  // the same records, as a real server would keep them.
  struct Shared {
    std::vector<store::RunRecord> runs;
    // One record per key: a step added again under the same board and index is dropped by emplace,
    // and the first one stays.
    std::map<std::string, StepRecord> steps;  // "board/index"
    // Empty until endRun gets through, so a run that was not closed can be told from one that
    // ended with status 0.
    std::optional<int64_t> exit_status;
    bool failing = false;
    // Counted by a test's own factory, not by MemoryStore, so that an attempt which throws counts
    // too.
    int opens = 0;
  };
  explicit MemoryStore(Shared& s) : shared(s) {}
  // The four writes call this before they touch anything, so a failed write leaves the shared
  // records as they were.
  void check() {
    if (shared.failing) throw store::StoreError("server closed the connection unexpectedly");
  }
  void beginRun(const store::RunRecord& run) override {
    check();
    shared.runs.push_back(run);
  }
  void endRun(const std::string&, const std::string&, int64_t status) override {
    check();
    shared.exit_status = status;
  }
  void addStep(const StepRecord& s) override {
    check();
    shared.steps.emplace(s.board + "/" + std::to_string(s.step_index), s);
  }
  // Fills the serial where a step has none and keeps one already there. The run id is not
  // compared, which is enough while a test writes a single run, and the board name is dropped.
  void completeBoard(const std::string&, const std::string& board, const store::Text& serial,
                     const store::Text&) override {
    check();
    for (auto& [key, s] : shared.steps)
      if (s.board == board && !s.serial) s.serial = serial;
  }
  // Batches do nothing here: writes go straight to the shared records and are not rolled back.
  // What a failed batch lost can therefore be read from the recorder's count, not from the steps
  // kept here.
  void beginBatch() override {}
  void commitBatch() override {}
  std::vector<store::HistoryRow> select(const store::Selection&) override { return {}; }
  bool hasRun(const std::string&) override { return false; }
  int schemaVersion() override { return store::kSchemaVersion; }
  Shared& shared;
};

Json version(uint32_t v) {
  return {{"value", v}, {"text", "ignored"}};
}

// Builds one board event. The fields are copied in after the kind and board and would replace them
// if they used the same names; the time is set last, so it wins over a time among the fields.
Json ev(const char* kind, const char* board, Json fields = Json::object()) {
  Json e = {{"event", kind}, {"board", board}};
  for (const auto& [k, v] : fields.items()) e[k] = v;
  e["time"] = "2026-12-18T10:00:00.000Z";
  return e;
}

// The entries of step_details stand in the order of steps, and step index 1 is the first of them:
// b1/1 gets the options and image of update, b1/2 those of info, which has no image. The boards
// array names b1 alone, so b1's line comes from here and b2's from its own result event.
Json startEvent() {
  return {{"event", "fleet_start"},
          {"run_id", "20261218T100000Z-0123456789abcdef"},
          {"job", "/jobs/line 3.toml"},
          {"run_dir", "/runs/r1"},
          {"boards", Json::array({{{"board", "b1"}, {"device", "/dev/ttyUSB0"}}})},
          {"steps", Json::array({"update", "info"})},
          {"job_sha256", "ab12"},
          {"station", "bench-7"},
          {"user", "line"},
          {"tool_version", "0.0.0.4"},
          {"step_details", Json::array({{{"command", "update"},
                                         {"options", "/fw/app.bin --force"},
                                         {"image", "app.bin"},
                                         {"image_sha256", "cd34"}},
                                        {{"command", "info"}, {"options", ""}}})},
          {"time", "2026-12-18T10:00:00.000Z"}};
}

// b1 is updated, then its info read; b2 never ran; b3 passed in an earlier run; b4 already had
// the version.
std::vector<Json> aRun() {
  // The two texts joined by a hyphen give 00000000cafe0001-000042, the serial that b1's
  // fleet_result also carries. The value 1 does not match its text, so a serial made from the
  // values would differ.
  const Json sn = {{"parent_uuid", {{"value", 1}, {"text", "00000000cafe0001"}}},
                   {"sequence", {{"value", 42}, {"text", "000042"}}}};
  // Tests below feed this list by position: 0 to 5 end with b1's first step result, 6 to 11 bring
  // b1's second step, b2 and b3, and 12 starts b4. An event put in or taken out shifts those
  // bounds and the counts expected with them.
  return {
      startEvent(),
      ev("fleet_step_start", "b1", {{"index", 1}, {"command", "update"}}),
      ev("version", "b1", {{"version", version(0x07030100)}}),
      ev("progress", "b1", {{"percent", 50}}),
      ev("version", "b1", {{"version", version(0x07030101)}}),
      ev("fleet_step", "b1", {{"index", 1}, {"status", "passed"}, {"error", ""}, {"seconds", 2.5}}),
      ev("fleet_step_start", "b1", {{"index", 2}, {"command", "info"}}),
      ev("info", "b1",
         {{"sdk_version", version(0x07030101)},
          {"se_version", version(0x00020001)},
          {"bootloader_version", version(0x02030004)},
          {"board_name", "Pomelo"},
          {"sn", sn}}),
      ev("fleet_step", "b1", {{"index", 2}, {"status", "passed"}}),
      ev("fleet_result", "b1", {{"status", "passed"}, {"serial", "00000000cafe0001-000042"}}),
      ev("fleet_result", "b2", {{"device", "/dev/ttyUSB1"}, {"status", "not_run"}, {"error", ""}}),
      ev("fleet_result", "b3", {{"status", "passed"}, {"passed_in", "/runs/r0"}}),
      ev("fleet_step_start", "b4", {{"index", 1}, {"command", "update"}}),
      ev("already_done", "b4", {{"version", version(0x07030101)}}),
      ev("fleet_step", "b4", {{"index", 1}, {"status", "passed"}, {"already_done", true}}),
      ev("fleet_step_start", "b4", {{"index", 2}, {"command", "info"}}),
      ev("fleet_step", "b4",
         {{"index", 2}, {"status", "failed"}, {"error", "no answer"}, {"hint", "check it"}})};
}

TEST(Recorder, ARunsEventsBecomeItsRecords) {
  MemoryStore::Shared shared;
  // The recorder gets a factory and not a store, since it may have to open one more than once. The
  // null second argument means that nobody is told the cause of a failure.
  store::Recorder recorder([&] { return std::make_unique<MemoryStore>(shared); }, nullptr);
  for (const Json& e : aRun()) recorder.onEvent(e);
  recorder.finishRun("2026-12-18T10:05:00.000Z", 1);

  ASSERT_EQ(shared.runs.size(), 1u);
  const store::RunRecord& run = shared.runs[0];
  EXPECT_EQ(run.run_id, "20261218T100000Z-0123456789abcdef");
  EXPECT_EQ(run.job_name, "line 3.toml");
  EXPECT_EQ(run.job_sha256, "ab12");
  EXPECT_EQ(run.station, "bench-7");
  EXPECT_EQ(run.os_user, "line");
  EXPECT_EQ(run.run_dir, "/runs/r1");
  EXPECT_EQ(shared.exit_status, 1);

  // Two steps each for b1 and b4, and one record each for b2 and b3, which ran no step in this
  // run.
  ASSERT_EQ(shared.steps.size(), 6u);
  const StepRecord& update = shared.steps.at("b1/1");
  EXPECT_EQ(update.kind, "update");
  EXPECT_EQ(update.result, "passed");
  // The first version event within the step gives the version before, and the later one the
  // version after; the progress event between them leaves no trace.
  EXPECT_EQ(update.app_before, "07.03.01.00");
  EXPECT_EQ(update.app_after, "07.03.01.01");
  EXPECT_EQ(update.options, "/fw/app.bin --force");
  EXPECT_EQ(update.image_name, "app.bin");
  EXPECT_EQ(update.image_sha256, "cd34");
  EXPECT_EQ(update.line, "/dev/ttyUSB0");
  EXPECT_EQ(update.serial, "00000000cafe0001-000042");  // read by a later step
  // The event carries an empty error text, which is stored as no error at all.
  EXPECT_EQ(update.error, std::nullopt);
  EXPECT_EQ(update.seconds, 2.5);

  const StepRecord& info = shared.steps.at("b1/2");
  // Taken over from the update step: the last version it saw is what the board had when the info
  // step began.
  EXPECT_EQ(info.app_before, "07.03.01.01");
  EXPECT_EQ(info.se_before, std::nullopt);  // not known before the info step
  EXPECT_EQ(info.se_after, "00.02.00.01");
  EXPECT_EQ(info.boot_after, "02.03.00.04");
  EXPECT_EQ(info.board_name, "Pomelo");
  EXPECT_EQ(info.image_name, std::nullopt);

  // A board with a result but no step of its own is kept under index 0, without a kind.
  EXPECT_EQ(shared.steps.at("b2/0").result, "not_run");
  EXPECT_EQ(shared.steps.at("b2/0").line, "/dev/ttyUSB1");
  EXPECT_EQ(shared.steps.at("b2/0").kind, std::nullopt);
  // The event says passed, but its passed_in names an earlier run, so the result is told apart
  // from a pass in this one.
  EXPECT_EQ(shared.steps.at("b3/0").result, "carried_over");
  // Here too the step's status is passed; its already_done flag decides the result.
  EXPECT_EQ(shared.steps.at("b4/1").result, "already_done");
  EXPECT_EQ(shared.steps.at("b4/1").app_before, "07.03.01.01");
  EXPECT_EQ(shared.steps.at("b4/2").error, "no answer");
  EXPECT_EQ(shared.steps.at("b4/2").hint, "check it");
  EXPECT_EQ(recorder.notStored(), 0u);
}

TEST(Recorder, AnRfStepKeepsItsFigures) {
  MemoryStore::Shared shared;
  store::Recorder recorder([&] { return std::make_unique<MemoryStore>(shared); }, nullptr);
  recorder.onEvent(startEvent());
  recorder.onEvent(ev("fleet_step_start", "b1", {{"index", 1}, {"command", "rf"}}));
  recorder.onEvent(ev("result", "b1", {{"status", 0}, {"per", 0.5}, {"rssi", -61}}));
  recorder.onEvent(ev("fleet_step", "b1", {{"index", 1}, {"status", "passed"}}));
  // The figures are kept as JSON text in the order they came, without the event's kind, board,
  // status and time. The comparison is by text, so the order of the keys matters.
  EXPECT_EQ(shared.steps.at("b1/1").rf, R"({"per":0.5,"rssi":-61})");
}

// The server goes away for a while: what is written then is counted and its cause told; the
// store is opened again after the pause, and the run's record comes first.
TEST(Recorder, AStoreThatFailsIsCountedAndOpenedAgainLater) {
  MemoryStore::Shared shared;
  FakeTime time;
  std::vector<std::string> told;
  // Set before the recorder exists, so that its first attempt to open the store fails.
  shared.failing = true;
  store::Recorder recorder(
      [&] {
        // The throw has to come from the factory, because building a MemoryStore does not look at
        // the failing flag.
        ++shared.opens;
        if (shared.failing) throw store::StoreError("could not connect to server");
        return std::make_unique<MemoryStore>(shared);
      },
      [&](const std::string& cause) { told.push_back(cause); }, time);
  const auto events = aRun();
  for (size_t i = 0; i < 6; ++i) recorder.onEvent(events[i]);  // to b1's first step result
  // Six events went in, but one of them was a step result, and results are what is counted; the
  // run record that could not be written is not.
  EXPECT_EQ(recorder.notStored(), 1u);
  EXPECT_EQ(shared.opens, 1);  // not again within the pause
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told[0], "could not connect to server");

  shared.failing = false;
  // Moves the fake clock past the pause without waiting. A pause longer than five seconds in the
  // recorder would make the rest of this test fail.
  time.advance(std::chrono::seconds(5));
  for (size_t i = 6; i < events.size(); ++i) recorder.onEvent(events[i]);
  EXPECT_EQ(shared.opens, 2);
  // The start event came while the store was down, so the recorder must have kept the run to write
  // it now.
  ASSERT_EQ(shared.runs.size(), 1u);
  EXPECT_EQ(shared.steps.size(), 5u);  // all but the first
  // Storing again does not reset the count or the first cause; both still tell of the outage after
  // it is over.
  EXPECT_EQ(recorder.notStored(), 1u);
  EXPECT_EQ(recorder.firstCause(), "could not connect to server");
}

// An import writes in one transaction: a failure in it loses what the transaction held, and
// all of that counts as not stored.
TEST(Recorder, AFailedBatchCountsEveryResultItHeld) {
  MemoryStore::Shared shared;
  FakeTime time;
  store::Recorder recorder([&] { return std::make_unique<MemoryStore>(shared); }, nullptr, time);
  recorder.batch();
  const auto events = aRun();
  for (size_t i = 0; i < 12; ++i) recorder.onEvent(events[i]);  // b1's two steps, b2, b3
  // Four results are already in the open batch when the store fails, and it stays failing to the
  // end. The next event only starts a step and holds no result itself.
  shared.failing = true;
  recorder.onEvent(events[12]);
  for (size_t i = 13; i < events.size(); ++i) recorder.onEvent(events[i]);  // b4's two steps
  recorder.endBatch();
  // The four results written into the batch and b4's two after the failure. The first four were
  // accepted one by one, yet they count as lost because their batch was not committed.
  EXPECT_EQ(recorder.notStored(), 6u);
  EXPECT_EQ(recorder.firstCause(), "server closed the connection unexpectedly");
}

TEST(Recorder, RunIds) {
  const std::string id = store::newRunId("2026-12-18T01:11:03.123Z");
  // The time without its punctuation and milliseconds, then a hyphen: 16 characters and one. The
  // 33 in all leave 16 for the part that tells runs apart.
  EXPECT_EQ(id.substr(0, 17), "20261218T011103Z-");
  EXPECT_EQ(id.size(), 33u);
  // Two runs started in the same millisecond must still get different ids.
  EXPECT_NE(store::newRunId("2026-12-18T01:11:03.123Z"), id);
  const std::string line = R"({"event":"fleet_start","time":"2026-12-18T01:11:03.123Z"})";
  // The id of a journal follows from its line alone, so importing the same journal again finds the
  // same run, while one added blank already makes another id.
  EXPECT_EQ(store::runIdOfJournal(line), store::runIdOfJournal(line));
  EXPECT_NE(store::runIdOfJournal(line), store::runIdOfJournal(line + " "));
  EXPECT_EQ(store::runIdOfJournal(line).substr(0, 17), "20261218T011103Z-");
}

}  // namespace
}  // namespace qvo::test
