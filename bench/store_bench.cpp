// What the results store costs: the runner's CPU to record one board step (its events through
// the recorder into an SQLite file), and history's question for one board on a store of
// 1,000,000 board steps (QVO_STORE_BENCH_ROWS changes the number). Import is timed by
// bench/store.sh with the tool itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/strfmt.hpp"
#include "store/recorder.hpp"
#include "store/sql_connection.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string scratchFolder() {
  static const std::string dir = [] {
    char templ[] = "/tmp/qvo_store_bench_XXXXXX";
    return std::string(mkdtemp(templ) ? templ : "/tmp");
  }();
  return dir;
}

Json event(const char* kind, const std::string& board, Json fields) {
  Json e = {{"event", kind}, {"board", board}};
  for (const auto& [k, v] : fields.items()) e[k] = v;
  e["time"] = "2026-12-18T10:00:00.000Z";
  return e;
}

// One board step as a run's events give it: its start, the board's information, its result.
void BM_RecordOneBoardStep(benchmark::State& state) {
  const std::string path = scratchFolder() + "/record.sqlite";
  qvo::store::Recorder recorder([&] { return qvo::store::openStore(path); }, nullptr);
  recorder.onEvent({{"event", "fleet_start"},
                    {"run_id", "20261218T100000Z-0123456789abcdef"},
                    {"job", "/jobs/job.toml"},
                    {"time", "2026-12-18T10:00:00.000Z"}});
  const Json info = {{"sdk_version", {{"value", 0x07030101}, {"text", "07.03.01.01"}}},
                     {"board_name", "Pomelo"}};
  int64_t n = 0;
  for (auto _ : state) {
    const std::string board = "b" + std::to_string(n++);
    recorder.onEvent(event("fleet_step_start", board, {{"index", 1}, {"command", "info"}}));
    recorder.onEvent(event("info", board, info));
    recorder.onEvent(event("fleet_step", board, {{"index", 1}, {"status", "passed"}}));
  }
  if (recorder.notStored() != 0) state.SkipWithError(recorder.firstCause().c_str());
}
BENCHMARK(BM_RecordOneBoardStep)->Unit(benchmark::kMillisecond);

int64_t storeRows() {
  const char* rows = std::getenv("QVO_STORE_BENCH_ROWS");
  return rows ? std::atoll(rows) : 1000000;
}

// A store of `rows` board steps: 1000 runs of 1000 boards each, a board's serial in each run.
std::string bigStore(int64_t rows) {
  const std::string path = scratchFolder() + "/big.sqlite";
  if (fs::exists(path)) return path;
  qvo::store::openStore(path);
  auto c = qvo::store::openConnection(path);
  c->begin();
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t run = i / 1000, board = i % 1000;
    const std::string run_id = qvo::strfmt("run-%06lld", static_cast<long long>(run));
    if (board == 0)
      c->exec("INSERT INTO runs (run_id, station, started_at) VALUES (?, ?, ?)",
              {run_id, std::string("bench-7"), std::string("2026-01-01T00:00:00.000Z")});
    c->exec(
        "INSERT INTO board_steps (run_id, board, step_index, serial, kind, result, started_at, "
        "app_after) VALUES (?, ?, 1, ?, 'update', 'passed', ?, '07.03.01.01')",
        {run_id, qvo::strfmt("b%04lld", static_cast<long long>(board)),
         qvo::strfmt("00000000cafe0001-%06lld", static_cast<long long>(board)),
         qvo::strfmt("2026-%02lld-01T00:00:%02lld.000Z", static_cast<long long>(run % 12 + 1),
                     static_cast<long long>(board % 60))});
  }
  c->commit();
  return path;
}

// history board:SERIAL: the store opened and one board's 1000 steps read, as the command does.
void BM_HistoryOneBoard(benchmark::State& state) {
  const std::string path = bigStore(storeRows());
  size_t found = 0;
  for (auto _ : state) {
    auto st = qvo::store::openStore(path);
    found = st->select({.serial = std::string("00000000cafe0001-000421")}).size();
  }
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_HistoryOneBoard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
