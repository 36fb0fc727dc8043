#include "fleet/runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/strfmt.hpp"
#include "platform/child_process.hpp"
#include "platform/interrupt.hpp"
#include "qvo_zigbee/arguments.hpp"

namespace qvo::fleet {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kImageStepTimeoutS = 30 * 60;
// The statuses a shell gives each end (128 + the signal's number; Windows' console close and
// shutdown are given the same ones).
constexpr int kCtrlCStatus = 128 + 2;
constexpr int kHangUpStatus = 128 + 1;
constexpr int kClosedOutputStatus = 128 + 13;
constexpr int kTerminateStatus = 128 + 15;
constexpr double kStepTimeoutS = 2 * 60;
// The longest the watch sleeps: the interrupt is a flag it looks at, and the view redraws.
constexpr auto kWatchTick = std::chrono::milliseconds(100);

bool isImageStep(const JobStep& step) {
  return step.command == "update" || step.command == "se" || step.command == "bootloader";
}

std::string versionText(uint32_t v) {
  return strfmt("%02X.%02X.%02X.%02X", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

double secondsBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

// The number inside a {"value": ..., "text": ...} field, when there is one.
std::optional<uint32_t> numberOf(const Json& field) {
  if (field.is_object() && field.contains("value") && field["value"].is_number_unsigned())
    return field["value"].get<uint32_t>();
  return std::nullopt;
}

// A step's hint as the fleet gives it: a retry of the run is what runs the command again.
std::string fleetHint(std::string hint, const std::filesystem::path& run_dir) {
  const std::string retry = "qvo_zigbee fleet --retry-failed " + run_dir.string();
  for (const auto& [said, meant] :
       {std::pair<std::string, std::string>{"the same command again", retry},
        {"the command again", "the run again"}})
    for (size_t at; (at = hint.find(said)) != std::string::npos;)
      hint.replace(at, said.size(), meant);
  return hint;
}

// The fix for a board whose line was not found.
std::string problemHint(const PlannedBoard& plan) {
  if (!plan.hint.empty()) return plan.hint;
  return plan.given.starts_with("board:") || plan.given.starts_with("path:")
             ? "check the board's name against qvo_zigbee list --identify"
             : "check the board's device or match against qvo_zigbee list";
}

}  // namespace

// What the runner keeps of a board; guarded by the shared lock.
struct Runner::Board {
  PlannedBoard plan;
  BoardStatus status;
  TimePoint started{};
  std::thread thread;
  bool running = false;
  // The step under way.
  ChildProcess* child = nullptr;
  TimePoint deadline{};
  std::optional<TimePoint> kill_at;  // set once the step got the interrupt
  bool timed_out = false;
  bool user_interrupt = false;
  // The step's outcome reached the runner: its result, or an image's confirmed rise ("UPDATE
  // OK"), after which only the line's closing is left. The interrupt is not passed on to it.
  bool reported = false;
  bool update_confirmed = false;
  std::string failed_step;  // "2 update"
  // What the step's events said.
  std::optional<Json> result;
  std::optional<uint32_t> version;  // the last version the step reported
  bool already_done = false;        // the board had the expected version: nothing written
  // How its line is found and whether it has been started (or ended without a step).
  bool probed = false;
  size_t named_index = 0;  // in the run's names
  bool begun = false;
  bool early = false;  // started before every name was found
  // The passes, ended after the board started, refused its name (a serial on a second line).
  std::optional<std::string> refused;
};

struct Runner::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  size_t running = 0;
};

std::filesystem::path boardLogFile(const std::filesystem::path& run_dir, const std::string& board) {
  std::string name = board;
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  return run_dir / (name + ".log");
}

std::string interruptionCause(std::optional<int> end_status) {
  switch (end_status.value_or(kCtrlCStatus)) {
    case kCtrlCStatus:
      return "stopped by the user (Ctrl+C)";
    case kHangUpStatus:
      return "the terminal was closed (SIGHUP)";
    case kClosedOutputStatus:
      return "the output was closed (SIGPIPE)";
    case kTerminateStatus:
      return "the run was stopped (SIGTERM)";
    default:
      return strfmt("the run was stopped (signal %d)", *end_status - 128);
  }
}

double stepTimeoutSeconds(const JobStep& step) {
  return step.timeout_s.value_or(isImageStep(step) ? kImageStepTimeoutS : kStepTimeoutS);
}

std::optional<std::string> boardSerialOf(const nlohmann::ordered_json& info) {
  const auto sn = info.find("sn");
  if (sn == info.end() || !sn->is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::string {
    const auto field = sn->find(key);
    if (field == sn->end() || !field->is_object() || !(*field)["text"].is_string()) return "";
    return (*field)["text"].get<std::string>();
  };
  if (text("parent_uuid").empty()) return std::nullopt;
  return text("parent_uuid") + "-" + text("sequence");
}

Runner::Runner(const Job& job, const Plan& plan, RunSettings settings, EventHandler events,
               LiveView* view, TimeSource& time)
    : job_(job),
      settings_(std::move(settings)),
      events_(std::move(events)),
      view_(view),
      time_(time),
      shared_(std::make_unique<Shared>()) {
  for (const PlannedBoard& p : plan.boards) {
    auto board = std::make_unique<Board>();
    board->plan = p;
    board->status.name = p.name;
    board->status.device = shownDevice(p.device);
    board->status.step_count = static_cast<int>(job.steps.size());
    boards_.push_back(std::move(board));
  }
}

Runner::~Runner() {
  for (auto& board : boards_)
    if (board->thread.joinable()) board->thread.join();
  for (std::thread& pass : passes_) pass.join();
}

void Runner::emit(Json event) {
  events_(event);
}

void Runner::changed(const Board& board) {
  if (view_) view_->onBoardChanged(board.status);
}

// The boards named by what is on their lines are found once, all at once, by passes that run
// beside the steps: a step that probed for its own board would find the others' lines held by
// their steps. A board starts as soon as its own line is known and no pass may still open it.
void Runner::startPasses() {
  std::lock_guard lock(shared_->mutex);
  std::vector<PlannedBoard> plans;
  bool any = false;
  for (size_t i = 0; i < boards_.size(); ++i) {
    Board& board = *boards_[i];
    if (settings_.carried.contains(board.plan.name)) continue;
    board.named_index = named_.size();
    named_.push_back(i);
    plans.push_back(board.plan);
    if (!resolvedByProbe(board.plan)) continue;
    any = board.probed = true;
    board.status.activity = "Probing";
    emit(Json{{"event", "fleet_probe"}, {"board", board.plan.name}});
    changed(board);
  }
  if (!any) return;
  if (!settings_.prober) {
    for (auto& plan : plans)
      if (resolvedByProbe(plan)) plan.problem = "nothing probes the lines for " + plan.device;
    applyResolved(plans);
    return;
  }
  names_ = std::make_unique<EarlyNames>(std::move(plans), *settings_.finder);
  names_final_ = false;
  for (const ProbePass& pass : names_->passes())
    passes_.emplace_back([this, pass] { runPass(pass); });
}

void Runner::runPass(const ProbePass& pass) {
  ProbeResult result = settings_.prober(pass, [this, &pass](const ProbedLine& line) {
    std::lock_guard lock(shared_->mutex);
    names_->lineFound(pass, line);
    shared_->changed.notify_all();
  });
  std::lock_guard lock(shared_->mutex);
  names_->passEnded(pass, std::move(result));
  if (names_->ended()) {
    names_final_ = true;
    applyResolved(names_->resolved());
  }
  shared_->changed.notify_all();
}

void Runner::emitResolved(Board& board) {
  if (board.plan.serial) board.status.serial = board.plan.serial;
  emit(Json{{"event", "fleet_resolved"},
            {"board", board.plan.name},
            {"device", board.status.device},
            {"serial", board.plan.serial ? Json(*board.plan.serial) : Json()},
            {"problem", board.plan.problem ? Json(*board.plan.problem) : Json()}});
}

// What the passes found in the end. A board started before it keeps its line unless its name
// turned out to be refused (its serial on a second line): its step is then interrupted, as a
// late step is, and the board fails with the reason.
void Runner::applyResolved(const std::vector<PlannedBoard>& plans) {
  for (size_t k = 0; k < named_.size(); ++k) {
    Board& board = *boards_[named_[k]];
    const PlannedBoard& found = plans[k];
    if (board.early) {
      if (!found.problem || found.problem == board.plan.problem) continue;
      board.refused = board.plan.problem = found.problem;
      emitResolved(board);
      if (board.child && !board.kill_at) {
        board.kill_at = time_.now() + settings_.grace;
        board.child->interrupt();
      }
      continue;
    }
    if (!board.probed && board.plan.problem == found.problem) continue;
    board.plan = found;
    board.status.device = shownDevice(board.plan.device);
    board.status.activity.clear();
    emitResolved(board);
    changed(board);
  }
}

// Starts, in plan order and as --jobs allows, every board that may start now.
void Runner::startReady() {
  if (interrupted_ || shared_->running >= static_cast<size_t>(settings_.jobs)) return;
  std::vector<std::optional<PlannedBoard>> early;
  if (!names_final_) early = names_->ready();
  for (size_t i = 0; i < boards_.size(); ++i) {
    if (shared_->running >= static_cast<size_t>(settings_.jobs)) return;
    Board& board = *boards_[i];
    if (board.begun) continue;
    if (!names_final_ && !settings_.carried.contains(board.plan.name)) {
      const auto& plan = early[board.named_index];
      if (!plan) continue;
      board.early = true;
      if (board.probed) {
        board.plan = *plan;
        board.status.device = shownDevice(board.plan.device);
        board.status.activity.clear();
        emitResolved(board);
      }
    }
    board.begun = true;
    ++begun_;
    startBoard(i);
  }
}

std::vector<BoardStatus> Runner::run() {
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& board : boards_) changed(*board);
  }
  startPasses();
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    if (!interrupted_ && interruptRequested()) {
      interrupted_ = true;
      interrupt_cause_ = interruptionCause(endSignalExitStatus());
      for (auto& board : boards_)
        if (board->child && !board->kill_at && !board->reported) {
          board->user_interrupt = true;
          board->kill_at = time_.now() + settings_.grace;
          board->child->interrupt();
        }
    }
    startReady();
    if (shared_->running == 0 && names_final_ && (interrupted_ || begun_ == boards_.size())) break;
    watch();
    if (view_) view_->tick();
    auto wait = kWatchTick;
    if (view_)
      if (const auto due = view_->redrawDue())
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::max(Duration::zero(), *due - time_.now())));
    shared_->changed.wait_for(lock, wait);
  }
  for (size_t i = 0; i < boards_.size(); ++i) {
    Board& board = *boards_[i];
    if (board.begun) continue;
    if (settings_.carried.contains(board.plan.name)) {
      startBoard(i);  // passed before: reported, never opened
      continue;
    }
    board.status.state = BoardState::NotRun;
    endBoard(board);
  }
  lock.unlock();
  for (auto& board : boards_)
    if (board->thread.joinable()) board->thread.join();
  for (std::thread& pass : passes_) pass.join();
  passes_.clear();
  std::vector<BoardStatus> statuses;
  for (auto& board : boards_) statuses.push_back(board->status);
  return statuses;
}

// Late steps get the interrupt, then, after the grace period, the kill.
void Runner::watch() {
  const TimePoint now = time_.now();
  for (auto& board : boards_) {
    if (!board->child) continue;
    if (board->kill_at && now >= *board->kill_at) {
      board->child->kill();
    } else if (!board->kill_at && now >= board->deadline) {
      board->timed_out = true;
      board->kill_at = now + settings_.grace;
      board->child->interrupt();
    }
  }
}

void Runner::startBoard(size_t index) {
  Board& board = *boards_[index];
  const auto carried = settings_.carried.find(board.plan.name);
  if (carried != settings_.carried.end()) {
    board.status.state = BoardState::Passed;
    board.status.steps_passed = board.status.step_count;
    board.status.passed_in = carried->second;
    if (const auto serial = settings_.carried_serial.find(board.plan.name);
        serial != settings_.carried_serial.end())
      board.status.serial = serial->second;
    endBoard(board);
    return;
  }
  if (board.plan.problem) {
    board.status.state = BoardState::Failed;
    board.status.error = *board.plan.problem;
    board.status.hint = problemHint(board.plan);
    endBoard(board);
    return;
  }
  board.running = true;
  board.started = time_.now();
  board.status.started = board.started;
  board.status.state = BoardState::Running;
  ++shared_->running;
  changed(board);
  board.thread = std::thread([this, index] { runBoard(index); });
}

void Runner::runBoard(size_t index) {
  Board& board = *boards_[index];
  for (size_t i = 0; i < job_.steps.size(); ++i) {
    runStep(board, i);
    std::lock_guard lock(shared_->mutex);
    if (board.status.state != BoardState::Running || board.refused) break;
  }
  std::unique_lock lock(shared_->mutex);
  // Its result waits for the names: a serial found on a second line later still refuses it.
  shared_->changed.wait(lock, [this] { return names_final_; });
  if (board.refused && board.status.state == BoardState::Running) {
    board.status.state = BoardState::Failed;
    board.status.error = *board.refused;
    board.status.hint = problemHint(board.plan);
  }
  if (board.status.state == BoardState::Running) board.status.state = BoardState::Passed;
  board.running = false;
  --shared_->running;
  endBoard(board);
  shared_->changed.notify_all();
}

namespace {

std::vector<std::string> stepCommandLine(const std::string& program, const PlannedBoard& board,
                                         const JobStep& step, const std::string& log) {
  std::vector<std::string> argv = {program, step.command,
                                   "-d",    board.device,
                                   "-b",    std::to_string(board.baudrate),
                                   "-pv",   cli::protocolVersionWord(board.protocol_version)};
  argv.insert(argv.end(), step.words.begin(), step.words.end());
  if (board.serial) argv.insert(argv.end(), {"--board-serial", *board.serial});
  if (isImageStep(step) && step.expect_version)
    argv.insert(argv.end(), {"--done-if-version", strfmt("%08X", *step.expect_version)});
  argv.insert(argv.end(), {"--json", "-dbgo", log});
  // The log is written record by record; at INFO it holds the steps, so a step killed after its
  // timeout leaves where it stopped. A step's own -dbg wins.
  const bool own_level = std::any_of(step.words.begin(), step.words.end(), [](const auto& w) {
    return w == "-dbg" || w == "--debug" || w.starts_with("--debug=");
  });
  if (!own_level) argv.insert(argv.end(), {"-dbg", "INFO"});
  // At INFO an image's frames would be most of the log (some 8 bytes of it per image byte):
  // they are written only when the transfer fails.
  if (isImageStep(step)) argv.push_back("--hold-traffic");
  return argv;
}

}  // namespace

// A step that succeeded before the interrupt reached it keeps its success: its result said so,
// or an image's rise was confirmed and only the line's closing, which the interrupt may have cut
// short, was left. (A failure that it reported after the interrupt is the interrupt's doing.)
bool Runner::succeededBeforeInterrupt(const Board& board, const Json& result) {
  return board.user_interrupt &&
         (board.update_confirmed || (board.result && result.value("status", -1) == 0));
}

void Runner::runStep(Board& board, size_t step_index) {
  const JobStep& step = job_.steps[step_index];
  const auto& dir = settings_.log_dir.empty() ? settings_.run_dir : settings_.log_dir;
  const std::string log = boardLogFile(dir, board.plan.name).string();
  const TimePoint step_start = time_.now();
  std::unique_ptr<ChildProcess> child;
  {
    std::lock_guard lock(shared_->mutex);
    // Checked under the lock the interrupt is passed on under: a step either starts before it
    // and gets it, or does not start.
    if (interrupted_) {
      board.status.state = BoardState::Interrupted;
      board.status.error = interrupt_cause_;
      return;
    }
    board.status.step_index = static_cast<int>(step_index);
    board.status.command = step.command;
    board.status.activity.clear();
    board.status.percent.reset();
    board.result.reset();
    board.version.reset();
    board.already_done = false;
    board.timed_out = board.user_interrupt = board.reported = board.update_confirmed = false;
    board.kill_at.reset();
    try {
      child = ChildProcess::start(stepCommandLine(settings_.program, board.plan, step, log), log);
    } catch (const std::exception& e) {
      board.result = Json{{"status", -1}, {"error", e.what()}, {"hint", ""}};
    }
    board.child = child.get();
    board.deadline = step_start + seconds(stepTimeoutSeconds(step));
    // The board's time so far, so that every view counts from the runner's own start.
    emit(Json{{"event", "fleet_step_start"},
              {"board", board.plan.name},
              {"index", step_index + 1},
              {"command", step.command},
              {"elapsed_s", secondsBetween(board.started, step_start)}});
    changed(board);
  }
  int exit_status = 255;
  if (child) {
    std::string pending;
    for (std::string chunk; !(chunk = child->readSome()).empty();) {
      pending += chunk;
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::lock_guard lock(shared_->mutex);
        const auto parsed = Json::parse(line, nullptr, false);
        Json event = Json{{"event", "output"}, {"board", board.plan.name}, {"text", line}};
        if (parsed.is_object() && parsed.contains("event")) {
          event = Json{{"event", parsed["event"]}, {"board", board.plan.name}};
          for (const auto& [key, value] : parsed.items())
            if (key != "event") event[key] = value;
        }
        const std::string kind =
            event["event"].is_string() ? event["event"].get<std::string>() : "";
        if (kind == "progress") {
          board.status.activity = event.value("step", std::string());
          board.status.percent = event.value("percent", 0.0);
          board.status.bytes_done = event.value("bytes", uint64_t{0});
          board.status.bytes_total = event.value("total", uint64_t{0});
        } else if (kind == "step") {
          if (isImageStep(step) && event.value("step", std::string()) == "UPDATE" &&
              event.value("result", std::string()) == "OK")
            board.reported = board.update_confirmed = true;
          board.status.activity = activityAfterStep(event.value("step", std::string()),
                                                    event.value("result", std::string()));
          board.status.percent.reset();
        } else if (kind == "status") {  // what is under way (the restart wait)
          board.status.activity = event.value("step", std::string());
          board.status.percent.reset();
        } else if (kind == "version") {
          board.version = numberOf(event["version"]);
        } else if (kind == "info") {
          if (auto serial = boardSerialOf(event)) board.status.serial = serial;
          if (auto sdk = numberOf(event["sdk_version"])) board.version = sdk;
        } else if (kind == "already_done") {
          board.already_done = true;
          board.version = numberOf(event["version"]);
        } else if (kind == "result") {
          board.result = event;
          board.reported = true;
        }
        emit(event);
        changed(board);
      }
    }
    exit_status = child->wait();
  }

  std::lock_guard lock(shared_->mutex);
  board.child = nullptr;
  const double step_seconds = secondsBetween(step_start, time_.now());
  const Json result = board.result.value_or(Json::object());
  std::string error = result.value("error", std::string());
  std::string hint = fleetHint(result.value("hint", std::string()), settings_.run_dir);
  BoardState outcome = BoardState::Passed;
  const std::string name = strfmt("%zu %s", step_index + 1, step.command.c_str());
  if (board.refused) {
    outcome = BoardState::Failed;
    error = *board.refused;
    hint = problemHint(board.plan);
  } else if (board.timed_out) {
    outcome = BoardState::Failed;
    error = strfmt("step %s timed out after %g s", name.c_str(), stepTimeoutSeconds(step));
    hint = "give the step a longer timeout_s, or look at the board's log for where it stopped";
  } else if (!succeededBeforeInterrupt(board, result) &&
             (exit_status != 0 || result.value("status", -1) != 0)) {
    outcome = board.user_interrupt ? BoardState::Interrupted : BoardState::Failed;
    if (board.user_interrupt) error = interrupt_cause_ + (error.empty() ? "" : ": " + error);
    if (error.empty())
      error = strfmt("step %s ended with exit status %d and no result", name.c_str(), exit_status);
  } else if (step.expect_version && board.version != step.expect_version) {
    outcome = BoardState::Failed;
    error = "not updated: the board reports version " +
            (board.version ? versionText(*board.version) : std::string("none")) + " after " +
            step.command + ", not " + versionText(*step.expect_version);
    hint = "the image is not the one the job expects, or the board did not take it";
  }
  Json step_event = {{"event", "fleet_step"},
                     {"board", board.plan.name},
                     {"index", step_index + 1},
                     {"command", step.command},
                     {"status", stateName(outcome)},
                     {"exit_status", exit_status},
                     {"error", outcome == BoardState::Passed ? "" : error},
                     {"hint", outcome == BoardState::Passed ? "" : hint},
                     {"seconds", step_seconds}};
  std::string note;
  if (board.already_done && outcome == BoardState::Passed) {
    step_event["already_done"] = true;
    step_event["version"] = versionText(*board.version);
    note = "already at " + versionText(*board.version) + ": nothing written";
    board.status.note = note;
  }
  if (outcome == BoardState::Passed) {
    ++board.status.steps_passed;
  } else {
    board.status.state = outcome;
    board.status.error = error;
    board.status.hint = hint;
    board.failed_step = name;
  }
  board.status.activity.clear();
  board.status.percent.reset();
  board.status.elapsed_s = secondsBetween(board.started, time_.now());
  emit(step_event);
  if (view_)
    view_->onStepResult(board.status,
                        StepOutcome{.index = static_cast<int>(step_index),
                                    .command = step.command,
                                    .result = outcome,
                                    .error = outcome == BoardState::Passed ? "" : error,
                                    .seconds = step_seconds,
                                    .note = note});
}

void Runner::endBoard(Board& board) {
  if (board.running || board.started != TimePoint{})
    board.status.elapsed_s = secondsBetween(board.started, time_.now());
  Json event = {{"event", "fleet_result"},
                {"board", board.plan.name},
                {"device", board.status.device},
                {"status", stateName(board.status.state)},
                {"failed_step", board.failed_step.empty() ? Json() : Json(board.failed_step)},
                {"error", board.status.error},
                {"hint", board.status.hint},
                {"seconds", board.status.elapsed_s}};
  if (board.status.serial) event["serial"] = *board.status.serial;
  const auto carried = settings_.carried.find(board.plan.name);
  if (carried != settings_.carried.end()) event["passed_in"] = carried->second;
  emit(event);
  changed(board);
}

}  // namespace qvo::fleet
