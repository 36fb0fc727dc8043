/*
 * Turns the event stream of a fleet run into store records: one for the run and one for each
 * finished step. onEvent routes an event to a handler, which gathers what is known in the board's
 * entry and, when a step or board ends, passes a record to write. write opens the store when
 * needed and puts the run's record in before anything that belongs to it. A StoreError does not
 * reach the sender of the event: failed drops the connection, counts what was lost, and a later
 * write tries again.
 */
#include "store/recorder.hpp"

#include <filesystem>
#include <random>

#include "common/strfmt.hpp"

namespace qvo::store {

namespace {

using Json = nlohmann::ordered_json;

// After a failed write the store is opened again no sooner than this: a server that does not
// answer costs its connect timeout once per period, not once per event.
constexpr auto kReopenPeriod = std::chrono::seconds(5);

// A value of another type counts as absent, so an odd event leaves a field empty and does not
// throw.
Text textOf(const Json& event, const char* key) {
  const auto found = event.find(key);
  if (found == event.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// An empty error or hint is no error.
Text nonEmpty(Text text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// A version as `info` shows it, "07.03.01.00", from a {"value": N, "text": ...} field.
Text versionOf(const Json& field) {
  if (!field.is_object()) return std::nullopt;
  const auto value = field.find("value");
  if (value == field.end() || !value->is_number_unsigned()) return std::nullopt;
  const auto v = value->get<uint32_t>();
  return strfmt("%02u.%02u.%02u.%02u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// "0011223344556677-000123" from an info event's serial-number record.
Text serialOf(const Json& info) {
  const auto sn = info.find("sn");
  if (sn == info.end() || !sn->is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::string {
    const auto field = sn->find(key);
    if (field == sn->end() || !field->is_object()) return "";
    const auto t = field->find("text");
    return t != field->end() && t->is_string() ? t->get<std::string>() : "";
  };
  if (text("parent_uuid").empty()) return std::nullopt;
  return text("parent_uuid") + "-" + text("sequence");
}

// The event's fields but those every event has: an rf step's figures.
std::string figuresOf(const Json& result) {
  Json figures = Json::object();
  for (const auto& [key, value] : result.items())
    if (key != "event" && key != "board" && key != "status" && key != "error" && key != "hint" &&
        key != "time")
      figures[key] = value;
  // The replace handler puts a substitute for invalid UTF-8, where the default would throw and
  // lose the step.
  return figures.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// What is known of one board during a run. Serial, names and versions outlast a step and flow into
// the next; step is set only between a step's start and its end.
struct Recorder::Board {
  std::string name;
  Text line, serial, board_name;
  Text app, se, boot;  // the last versions known
  std::optional<StepRecord> step;
  bool image_version_seen = false;  // the step's first version event is its "before"
  bool already_done = false;
  size_t steps_recorded = 0;
};

Recorder::Recorder(StoreOpener open, StoreFailed failed, TimeSource& time)
    : open_(std::move(open)), failed_(std::move(failed)), time_(time) {}

Recorder::~Recorder() = default;

// Gives the open store, or tries to open it, or returns nullptr while the period since the last
// attempt still runs. A store opened again in the middle of a batch starts a new transaction, so
// that endBatch has one to commit.
Store* Recorder::reachable() {
  if (store_) return store_.get();
  const TimePoint now = time_.now();
  if (last_attempt_ && now - *last_attempt_ < kReopenPeriod) return nullptr;
  last_attempt_ = now;
  try {
    store_ = open_();
    if (batched_) store_->beginBatch();
  } catch (const StoreError& e) {
    store_.reset();
    failed(e.what());
  }
  return store_.get();
}

// Records in the open batch were counted as written but not committed, so they move to not_stored_
// here. The run's record may have been among them, so in a batch it is marked for writing again.
void Recorder::failed(const std::string& cause) {
  if (first_cause_.empty()) first_cause_ = cause;
  if (failed_) failed_(cause);
  // The open transaction goes with the connection, and what it held with it.
  not_stored_ += in_batch_;
  in_batch_ = 0;
  if (batched_) run_written_ = false;
  store_.reset();  // opened again for a later write
  // Set again after the failure, so the period starts when the attempt ends: a connect begun at 0
  // s that times out at 10 s is tried again from 15 s, not at once.
  last_attempt_ = time_.now();
}

void Recorder::endBatch() {
  if (!batched_) return;
  if (store_) {
    try {
      store_->commitBatch();
      // Cleared only after the commit, because a failing commit leaves the count for failed to
      // move to not_stored_.
      in_batch_ = 0;
    } catch (const StoreError& e) {
      failed(e.what());
    }
  }
  // Comes last: failed reads batched_ to decide whether the run's record was lost too.
  batched_ = false;
}

// Runs the action on the store and reports whether it went through. With counts set, a miss adds
// one to not_stored_, apart from what failed adds: if three steps wait in a batch and the fourth
// fails, the total grows by four.
bool Recorder::write(const std::function<void(Store&)>& action, bool counts) {
  Store* store = reachable();
  bool ok = false;
  if (store) {
    try {
      if (!run_written_ && started()) {
        store->beginRun(run_);
        run_written_ = true;
      }
      action(*store);
      ok = true;
      if (batched_ && counts) ++in_batch_;
    } catch (const StoreError& e) {
      failed(e.what());
    }
  }
  if (!ok && counts) ++not_stored_;
  return ok;
}

// Creates the entry at first sight of a name; events without a usable name share the entry "".
// Entries are held by pointer, so a Board does not move when others are added.
Recorder::Board& Recorder::board(const Json& event) {
  const std::string name = textOf(event, "board").value_or("");
  auto& slot = boards_[name];
  if (!slot) {
    slot = std::make_unique<Board>();
    slot->name = name;
  }
  return *slot;
}

void Recorder::onEvent(const Json& event) {
  if (!event.is_object()) return;
  const std::string kind = textOf(event, "event").value_or("");
  // Must precede the started() test, since this event is the one that starts a run.
  if (kind == "fleet_start") return onStart(event);
  if (!started() || !event.contains("board")) return;
  if (kind == "fleet_step_start") return onStepStart(event);
  if (kind == "fleet_step") return onStepEnd(event);
  if (kind == "fleet_result") return onBoardEnd(event);
  if (kind == "fleet_resolved") {
    Board& b = board(event);
    if (auto device = textOf(event, "device")) b.line = device;
    if (auto serial = textOf(event, "serial")) b.serial = serial;
    return;
  }
  onBoardEvent(kind, event);
}

// Lists the kinds that onEvent and onBoardEvent act on; a kind added there belongs here too.
bool Recorder::uses(const std::string& kind) {
  static const char* const kinds[] = {"fleet_start", "fleet_resolved", "fleet_step_start",
                                      "fleet_step",  "fleet_result",   "info",
                                      "version",     "already_done",   "result"};
  for (const char* k : kinds)
    if (kind == k) return true;
  return false;
}

// Forgets the previous run's boards and versions before reading the new one, so nothing known of
// an earlier board leaks into its steps.
void Recorder::onStart(const Json& event) {
  run_ = RunRecord{};
  run_written_ = false;
  boards_.clear();
  run_.run_id = textOf(event, "run_id").value_or("");
  if (run_.run_id.empty()) run_.run_id = newRunId(textOf(event, "time").value_or(""));
  if (auto job = textOf(event, "job"))
    run_.job_name = std::filesystem::path(*job).filename().string();
  run_.job_sha256 = textOf(event, "job_sha256");
  run_.station = textOf(event, "station");
  run_.os_user = textOf(event, "user");
  run_.tool_version = textOf(event, "tool_version");
  // Where the run's journal is, wherever history is asked from.
  if (auto dir = textOf(event, "run_dir")) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(*dir, ec);
    run_.run_dir = ec ? *dir : absolute.lexically_normal().string();
  }
  run_.started_at = textOf(event, "time");
  step_details_ = event.contains("step_details") ? event["step_details"] : Json::array();
  if (event.contains("boards") && event["boards"].is_array())
    for (const Json& b : event["boards"])
      if (b.is_object()) board(b).line = textOf(b, "device");
  // The empty action leaves write with only the run's record to put in. If the store cannot be
  // reached, run_written_ stays false and the next write does it.
  write([](Store&) {}, false);  // the run's record, at once
}

void Recorder::onStepStart(const Json& event) {
  Board& b = board(event);
  StepRecord s;
  s.run_id = run_.run_id;
  s.board = b.name;
  s.step_index = event.value("index", int64_t{0});
  s.kind = textOf(event, "command");
  // Step indexes count from 1, so index 1 reads entry 0. A missing index gives 0 - 1, which wraps
  // to a huge size_t and fails the bounds test below.
  const size_t at = static_cast<size_t>(s.step_index - 1);
  if (step_details_.is_array() && at < step_details_.size() && step_details_[at].is_object()) {
    const Json& d = step_details_[at];
    s.options = textOf(d, "options");
    s.image_name = textOf(d, "image");
    s.image_sha256 = textOf(d, "image_sha256");
  }
  s.started_at = textOf(event, "time");
  // The versions known so far are a first guess; the step's own first version event replaces the
  // one it concerns.
  s.app_before = b.app;
  s.se_before = b.se;
  s.boot_before = b.boot;
  b.step = std::move(s);
  b.image_version_seen = b.already_done = false;
}

void Recorder::onBoardEvent(const std::string& kind, const Json& event) {
  Board& b = board(event);
  if (kind == "info") {
    if (auto serial = serialOf(event)) b.serial = serial;
    if (auto name = nonEmpty(textOf(event, "board_name"))) b.board_name = name;
    if (auto v = versionOf(event.value("sdk_version", Json()))) b.app = v;
    if (auto v = versionOf(event.value("se_version", Json()))) b.se = v;
    if (auto v = versionOf(event.value("bootloader_version", Json()))) b.boot = v;
    return;
  }
  // Version and result events matter only within a step, while the info event above updates the
  // board at any time.
  if (!b.step) return;
  StepRecord& s = *b.step;
  if (kind == "version" || kind == "already_done") {
    const Text v = versionOf(event.value("version", Json()));
    if (!v) return;
    // An upgrade reads the version it changes before and after its write.
    Text* known = s.kind == "se" ? &b.se : s.kind == "bootloader" ? &b.boot : &b.app;
    Text* before = s.kind == "se"           ? &s.se_before
                   : s.kind == "bootloader" ? &s.boot_before
                                            : &s.app_before;
    // If a step reads 1.0, writes and then reads 2.0, the first event sets "before" to 1.0 and the
    // second changes only the known version, which onStepEnd stores as "after".
    if (!b.image_version_seen) *before = v;
    b.image_version_seen = true;
    *known = v;
    if (kind == "already_done") b.already_done = true;
  } else if (kind == "result" && (s.kind == "rf" || s.kind == "rftest")) {
    s.rf = figuresOf(event);
  }
}

void Recorder::onStepEnd(const Json& event) {
  Board& b = board(event);
  if (!b.step) return;
  // Taken out of the board before writing, so a second end event for the same step finds nothing
  // and adds no duplicate.
  StepRecord s = std::move(*b.step);
  b.step.reset();
  s.line = b.line;
  s.serial = b.serial;
  s.board_name = b.board_name;
  s.app_after = b.app;
  s.se_after = b.se;
  s.boot_after = b.boot;
  s.result = textOf(event, "status").value_or("failed");
  // Only a passed step can become "already_done"; a failure after that event keeps its own status.
  if (s.result == "passed" && (b.already_done || event.value("already_done", false)))
    s.result = "already_done";
  s.error = nonEmpty(textOf(event, "error"));
  s.hint = nonEmpty(textOf(event, "hint"));
  s.ended_at = textOf(event, "time");
  if (event.contains("seconds") && event["seconds"].is_number())
    s.seconds = event["seconds"].get<double>();
  // Counted even when the write fails, so onBoardEnd does not add a substitute record for a board
  // that did run steps.
  ++b.steps_recorded;
  write([&](Store& store) { store.addStep(s); }, true);
}

// A board that ran no step still gets one record, so its outcome shows in the history; a board
// with steps only has its identity completed.
void Recorder::onBoardEnd(const Json& event) {
  Board& b = board(event);
  if (auto serial = textOf(event, "serial")) b.serial = serial;
  if (b.steps_recorded > 0) {
    // Steps written before the board's serial was read get it now.
    if (b.serial || b.board_name)
      write([&](Store& store) { store.completeBoard(run_.run_id, b.name, b.serial, b.board_name); },
            false);
    return;
  }
  StepRecord s;
  s.run_id = run_.run_id;
  s.board = b.name;
  s.line = nonEmpty(textOf(event, "device")).has_value() ? textOf(event, "device") : b.line;
  s.serial = b.serial;
  // The passed_in field marks a result taken over from elsewhere, and it outranks the event's
  // status.
  s.result = event.contains("passed_in") ? "carried_over" : textOf(event, "status").value_or("");
  s.error = nonEmpty(textOf(event, "error"));
  s.hint = nonEmpty(textOf(event, "hint"));
  if (auto passed_in = textOf(event, "passed_in")) s.options = "passed in " + *passed_in;
  s.started_at = s.ended_at = textOf(event, "time");
  write([&](Store& store) { store.addStep(s); }, true);
}

void Recorder::finishRun(const std::string& ended_at, std::optional<int64_t> exit_status) {
  if (!started()) return;
  run_.ended_at = ended_at;
  run_.exit_status = exit_status;
  // Called even without an exit status: endRun is then left out, but a run's record still waiting
  // to be written gets another chance.
  write(
      [&](Store& store) {
        if (exit_status) store.endRun(run_.run_id, ended_at, *exit_status);
      },
      false);
}

// Derives the same id from the same first line every time, unlike newRunId, whose tail is random.
std::string runIdOfJournal(const std::string& first_line) {
  // FNV-1a: a name that stays the same, not a secret.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : first_line) hash = (hash ^ c) * 1099511628211ull;
  const auto event = Json::parse(first_line, nullptr, false);
  const std::string time = event.is_object() ? textOf(event, "time").value_or("") : "";
  // The first 16 characters are the 15 of the stamp and its "Z"; the hash replaces the random
  // tail. A line that is not JSON gets the zero stamp.
  return newRunId(time).substr(0, 16) + strfmt("-%016llx", static_cast<unsigned long long>(hash));
}

std::string newRunId(const std::string& start_time) {
  // "2026-12-18T01:11:03.123Z" -> "20261218T011103Z"
  std::string stamp;
  for (char c : start_time.substr(0, 19))
    if (c != '-' && c != ':') stamp += c;
  // The 19 characters of date and time lose two dashes and two colons, which leaves 15. Another
  // length means the time was missing or in another form.
  if (stamp.size() != 15) stamp = "00000000T000000";
  std::random_device random;
  // One draw gives 32 bits, so two fill the 64-bit tail that keeps runs started in the same second
  // apart.
  const uint64_t bits = (uint64_t{random()} << 32) ^ random();
  return stamp + "Z" + strfmt("-%016llx", static_cast<unsigned long long>(bits));
}

}  // namespace qvo::store
