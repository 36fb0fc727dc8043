#pragma once
// Turns a fleet run's events, the same JSON objects its journal holds, into the store's records:
// as the run goes (fed from the run's event handler), or later from the journal (import). A
// write that fails is counted and its cause told at once; the store is opened again for the next
// write (a server restarted), at most every few seconds.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "store/store.hpp"

namespace qvo::store {

using StoreOpener = std::function<std::unique_ptr<Store>()>;
using StoreFailed = std::function<void(const std::string& cause)>;

class Recorder {
 public:
  Recorder(StoreOpener open, StoreFailed failed, TimeSource& time = systemTime());
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void onEvent(const nlohmann::ordered_json& event);
  // Whether events of this kind tell the recorder anything (a run's progress events do not).
  static bool uses(const std::string& kind);
  // The run's end; an imported run without its exit status passes nullopt.
  void finishRun(const std::string& ended_at, std::optional<int64_t> exit_status);

  // From here on the writes go in one transaction, committed by endBatch (an import: ten
  // thousand steps in one commit rather than one each). A failure then costs the whole batch.
  void batch() { batched_ = true; }
  void endBatch();

  // Board results (a step's, or a board's that ran none) not written.
  size_t notStored() const { return not_stored_; }
  const std::string& firstCause() const { return first_cause_; }
  const std::string& runId() const { return run_.run_id; }
  bool started() const { return !run_.run_id.empty(); }

 private:
  struct Board;
  Board& board(const nlohmann::ordered_json& event);
  void onStart(const nlohmann::ordered_json& event);
  void onStepStart(const nlohmann::ordered_json& event);
  void onBoardEvent(const std::string& kind, const nlohmann::ordered_json& event);
  void onStepEnd(const nlohmann::ordered_json& event);
  void onBoardEnd(const nlohmann::ordered_json& event);
  // Runs `write` against the store; false (and counted when `counts`) on failure.
  bool write(const std::function<void(Store&)>& write, bool counts);
  Store* reachable();
  void failed(const std::string& cause);

  StoreOpener open_;
  StoreFailed failed_;
  TimeSource& time_;
  std::unique_ptr<Store> store_;
  std::optional<TimePoint> last_attempt_;
  RunRecord run_;
  bool run_written_ = false;
  bool batched_ = false;
  size_t in_batch_ = 0;  // results written in the open transaction
  nlohmann::ordered_json step_details_;
  std::map<std::string, std::unique_ptr<Board>> boards_;
  size_t not_stored_ = 0;
  std::string first_cause_;
};

// The run id of a journal that carries none (written before runs had one): the same for the
// same journal, so that importing it twice adds nothing twice.
std::string runIdOfJournal(const std::string& first_line);

// A new run id: the UTC time and 64 random bits, unique across stations without a counter.
std::string newRunId(const std::string& start_time);

}  // namespace qvo::store
