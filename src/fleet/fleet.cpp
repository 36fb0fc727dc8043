#include "fleet/fleet.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>

#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "common/version.hpp"
#include "fleet/journal.hpp"
#include "fleet/line_probe.hpp"
#include "fleet/live_view.hpp"
#include "fleet/output_queue.hpp"
#include "fleet/plan.hpp"
#include "fleet/run_directory.hpp"
#include "fleet/runner.hpp"
#include "fleet/station_server.hpp"
#include "fleet/store_feed.hpp"
#include "platform/child_process.hpp"
#include "platform/interrupt.hpp"
#include "platform/regular_file.hpp"
#include "platform/standard_output.hpp"
#include "programmer/package_crypto.hpp"
#include "programmer/package_format.hpp"
#include "qvo_zigbee/arguments.hpp"
#include "store/location.hpp"
#include "store/recorder.hpp"
#include "store/sql_connection.hpp"
#include "store/station_identity.hpp"

namespace qvo::fleet {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;
constexpr int64_t kDefaultJobs = 8;
// How long the end of a run waits for a reader that takes none of its remaining output.
constexpr auto kOutputStall = std::chrono::seconds(30);

// Where the run's output goes: JSON Lines with --json, text otherwise.
class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  bool json() const { return json_; }

  void event(const Json& e) {
    if (json_) std::cout << jsonText(e) << std::endl;
  }

  // A usage or job error: on standard error, and as a result event for a script.
  int error(const std::string& message, const std::string& hint = "") {
    std::cerr << "qvo_zigbee fleet: error: " << message << "\n";
    if (!json_ && !hint.empty()) std::cerr << "qvo_zigbee fleet: hint: " << hint << "\n";
    event(Json{{"event", "result"}, {"status", kUsage}, {"error", message}, {"hint", hint}});
    return kUsage;
  }

 private:
  bool json_;
};

// While it lives, standard output goes through a queue that a thread of its own writes, so that
// no lock of the run waits for the reader. Its end writes out what is left for as long as the
// reader takes it.
class QueuedStandardOutput {
 public:
  explicit QueuedStandardOutput(bool json)
      : queue_([](std::string_view text) { return writeStandardOutput(text.data(), text.size()); },
               droppedNote(json)) {
    std::cout.flush();
    std::fflush(stdout);
    previous_ = std::cout.rdbuf(&queue_.buffer());
  }
  ~QueuedStandardOutput() {
    finish();
    std::cout.rdbuf(previous_);
  }
  QueuedStandardOutput(const QueuedStandardOutput&) = delete;
  QueuedStandardOutput& operator=(const QueuedStandardOutput&) = delete;

  // Notes whether the run's steps were interrupted: a signal that comes after them (SIGTERM to
  // a run whose reader is stuck) ends the wait below, even while the store still takes the
  // results.
  void stepsEnded() { interrupted_in_steps_ = interruptRequested(); }

  // Waits until the reader has taken everything, is gone, has taken nothing for a while, or an
  // interrupt comes that had not come before the steps ended; false when it stopped short of
  // the end.
  bool finish() {
    std::cout.flush();
    if (finished_) return *finished_;
    const bool interrupted_before = interrupted_in_steps_.value_or(interruptRequested());
    finished_ = queue_.drain(
        kOutputStall, [interrupted_before] { return !interrupted_before && interruptRequested(); });
    return *finished_;
  }

 private:
  // The terminal's frames are redrawn in place: a line there would only break the next frame.
  static DroppedNote droppedNote(bool json) {
    if (json)
      return [](size_t dropped) {
        return jsonText(Json{{"event", "fleet_output_dropped"}, {"dropped", dropped}}) + "\n";
      };
    if (detectViewMode() == ViewMode::Terminal) return {};
    return [](size_t dropped) {
      return strfmt("(%zu lines dropped: standard output was not read; the journal holds them)\n",
                    dropped);
    };
  }

  OutputQueue queue_;
  std::streambuf* previous_ = nullptr;
  std::optional<bool> finished_;  // what the one wait at the end gave
  std::optional<bool> interrupted_in_steps_;
};

struct LoadedJob {
  Job job;
  std::map<std::string, std::string> carried;         // boards that passed in the run retried
  std::map<std::string, std::string> carried_serial;  // their serial numbers there
  std::optional<fs::path> retry_of;
};

std::variant<LoadedJob, std::string> loadJob(const Arguments& args) {
  LoadedJob loaded;
  std::variant<Job, JobError> job;
  if (args.retry_failed) {
    const fs::path old_run = *args.retry_failed;
    std::string error;
    const auto past = readPastRun(old_run, error);
    if (!past) return error;
    job = readJobFile(old_run / "job.toml", past->job_dir);
    for (const auto& [board, status] : past->board_status)
      if (status == "passed") {
        const auto earlier = past->board_passed_in.find(board);
        loaded.carried[board] =
            earlier != past->board_passed_in.end() ? earlier->second : old_run.string();
      }
    loaded.carried_serial = past->board_serial;
    loaded.retry_of = old_run;
  } else {
    job = readJobFile(args.job);
  }
  if (const auto* error = std::get_if<JobError>(&job)) return error->text();
  loaded.job = std::move(std::get<Job>(job));
  return loaded;
}

// "qvo_runs/20261216T055700Z", or with "-2", "-3", ... from `first` on (a run of the same second
// has the name).
fs::path defaultRunDir(int first = 2) {
  namespace chrono = std::chrono;
  const auto now = chrono::floor<chrono::seconds>(chrono::system_clock::now());
  const auto day = chrono::floor<chrono::days>(now);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{now - day};
  const std::string stamp =
      strfmt("%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
             static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
             static_cast<int>(time.seconds().count()));
  const auto named = [&](int n) {
    return fs::path("qvo_runs") / (n < 2 ? stamp : strfmt("%s-%d", stamp.c_str(), n));
  };
  std::error_code ec;
  int n = first;
  while (fs::exists(named(n), ec)) ++n;
  return named(n);
}

// Reports each file of the run that could not be written at once, and remembers it for the
// exit status: a run whose record is incomplete has not passed, whatever its boards did. A
// terminal's view keeps the report where its frames do not overwrite it; otherwise it goes to
// standard error.
class WriteFailures {
 public:
  WriteFailures(fs::path run_dir, LiveView* view) : run_dir_(std::move(run_dir)), view_(view) {}
  void report(const std::string& name, const std::string& cause) {
    const std::string text = "qvo_zigbee fleet: error: cannot write " +
                             log::controlsEscaped((run_dir_ / name).string()) + ": " + cause;
    if (!view_ || !view_->onRecordError(text)) std::cerr << text << std::endl;
    any_ = true;
  }
  WriteFailed callback() {
    return [this](const std::string& name, const std::string& cause) { report(name, cause); };
  }
  bool any() const { return any_; }

 private:
  fs::path run_dir_;
  LiveView* view_;
  bool any_ = false;
};

// Writes `text` into a new file `name` of the run directory; the system's reason on failure.
std::optional<std::string> writeNewFile(RunDirectory& dir, const std::string& name,
                                        const std::string& text) {
  errno = 0;
  std::FILE* file = dir.create(name);
  if (!file) return std::strerror(errno);
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = std::fflush(file) == 0 && ok;
  const int error = errno ? errno : EIO;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) return std::strerror(errno ? errno : error);
  return std::nullopt;
}

// Runs started at one moment may pick one default name; each goes on to the next until it claims
// one.
constexpr int kClaimTries = 100;

struct ClaimedRunDirectory {
  fs::path path;
  std::unique_ptr<RunDirectory> dir;
};

// Opens the run directory and claims it with the job's copy, created exclusively: a second run
// started on it at the same moment finds it there and stops before it changes anything (or,
// with the default name, takes the next one).
std::variant<ClaimedRunDirectory, std::string> claimRunDirectory(
    const std::optional<std::string>& given, const std::string& job_text) {
  fs::path path = given ? fs::path(*given) : defaultRunDir(1);
  for (int tries = 1;; ++tries) {
    const bool last = given || tries == kClaimTries;
    auto opened = RunDirectory::open(path, !given);
    std::error_code ec;
    const bool taken = fs::exists(path / "job.toml", ec);
    if (auto* problem = std::get_if<std::string>(&opened)) {
      if (last || !taken) return *problem;
    } else {
      auto& dir = std::get<std::unique_ptr<RunDirectory>>(opened);
      const auto cause = writeNewFile(*dir, "job.toml", job_text);
      if (!cause) return ClaimedRunDirectory{path, std::move(dir)};
      if (last || errno != EEXIST)
        return "cannot claim the run directory " + log::controlsEscaped(path.string()) +
               ": job.toml: " + *cause;
    }
    path = defaultRunDir(tries + 1);
  }
}

// The plan of the boards the run would open: a retry's boards that passed are left out, the
// lines of a match without a board are skipped, and board: and path: names are found as the
// run would find them.
Plan dryRunPlan(const LoadedJob& loaded, Plan plan, const std::string& program,
                std::vector<SkippedBoard>& skipped) {
  std::erase_if(plan.boards,
                [&](const PlannedBoard& b) { return loaded.carried.contains(b.name); });
  const LineProber prober = childLineProber(program, nullDevice());
  skipped = skipLinesWithoutBoard(plan.boards, prober);
  resolveProbedNames(plan.boards, prober, systemLineFinder());
  return plan;
}

// A line a match selected where no board answers: in the plan, and on the screen.
void reportSkipped(const std::vector<SkippedBoard>& skipped, Output& out,
                   const std::function<void(const Json&)>& event) {
  for (const SkippedBoard& board : skipped) {
    event(Json{{"event", "fleet_skipped"},
               {"board", board.name},
               {"device", board.device},
               {"reason", board.reason}});
    if (!out.json())
      std::cout << log::controlsEscaped(board.name + "  skipped: " + board.device + ": " +
                                        board.reason)
                << "\n";
  }
}

int dryRun(const LoadedJob& loaded, const Plan& plan, const std::vector<SkippedBoard>& skipped,
           Output& out) {
  const Job& job = loaded.job;
  bool ok = true;
  for (const auto& board : plan.boards) {
    ok = ok && !board.problem;
    out.event(Json{{"event", "fleet_plan"},
                   {"board", board.name},
                   {"device", shownDevice(board.device)},
                   {"serial", board.serial ? Json(*board.serial) : Json()},
                   {"problem", board.problem ? Json(*board.problem) : Json()},
                   {"hint", board.hint.empty() ? Json() : Json(board.hint)}});
  }
  if (!out.json()) std::cout << planText(plan, job);
  reportSkipped(skipped, out, [&out](const Json& e) { out.event(e); });
  if (!out.json()) {
    if (!loaded.carried.empty())
      std::cout << strfmt("(%zu boards that passed in %s are not run again)\n",
                          loaded.carried.size(), loaded.retry_of->string().c_str());
  }
  for (size_t i = 0; i < job.steps.size(); ++i) {
    const auto problem = imageProblem(job.steps[i]);
    if (!problem) continue;
    ok = false;
    out.event(Json{{"event", "fleet_image"},
                   {"index", i + 1},
                   {"command", job.steps[i].command},
                   {"problem", *problem}});
    if (!out.json())
      std::cout << strfmt("step %zu %s: %s\n", i + 1, job.steps[i].command.c_str(),
                          problem->c_str());
  }
  out.event(Json{{"event", "result"},
                 {"status", ok ? kPassed : kUsage},
                 {"error", ok ? "" : "the plan has problems (above)"},
                 {"hint", ""}});
  return ok ? kPassed : kUsage;
}

// The summary table as the view draws it, kept in the run directory.
void writeSummary(RunDirectory& dir, const std::vector<BoardStatus>& boards,
                  WriteFailures& failures) {
  std::ostringstream table;
  makeLiveView(ViewMode::Plain, table)->finish(boards);
  if (auto cause = writeNewFile(dir, "summary.txt", table.str()))
    failures.report("summary.txt", *cause);
}

Json summaryEvent(const std::vector<BoardStatus>& boards, const fs::path& run_dir) {
  Json counts = {{"passed", 0}, {"failed", 0}, {"interrupted", 0}, {"not_run", 0}};
  for (const auto& b : boards)
    counts[stateName(b.state)] = counts[stateName(b.state)].get<int>() + 1;
  Json e = {{"event", "fleet_summary"}};
  for (const auto& [key, value] : counts.items()) e[key] = value;
  e["run_dir"] = run_dir.string();
  return e;
}

// What the screen says last: where the record is, and how to go on from an interrupted run or
// to complete an incomplete record.
std::vector<std::string> closingLines(const fs::path& run_dir, const std::string& interrupted,
                                      bool record_incomplete, const std::string& not_stored) {
  const std::string dir = log::controlsEscaped(run_dir.string());
  std::vector<std::string> lines;
  if (!not_stored.empty()) lines.push_back(not_stored);
  lines.push_back("Run directory: " + dir);
  if (!interrupted.empty() && !record_incomplete)
    lines.push_back("Interrupted: " + interrupted + "; qvo_zigbee fleet --retry-failed " + dir +
                    " runs the boards that did not pass");
  if (record_incomplete)
    lines.push_back(
        "The record of this run is incomplete: make room, then qvo_zigbee fleet "
        "--retry-failed " +
        dir + " finds the boards already done");
  return lines;
}

int exitStatus(const std::vector<BoardStatus>& boards, bool interrupted, bool write_failed) {
  if (interrupted) return endSignalExitStatus().value_or(kInterrupted);
  if (write_failed) return kFailed;
  for (const auto& b : boards)
    if (b.state != BoardState::Passed) return kFailed;
  return kPassed;
}

// The station page's settings from the command line, or the usage error.
std::variant<std::optional<StationSettings>, std::string> stationSettings(const Arguments& args) {
  if (!args.serve) {
    if (args.serve_token || args.serve_linger >= 0)
      return std::string("--serve-token and --serve-linger need --serve [HOST:]PORT");
    return std::optional<StationSettings>();
  }
  if (args.dry_run) return std::string("--serve shows a run; a dry run opens nothing to show");
  auto parsed = parseServeAddress(*args.serve);
  if (const auto* error = std::get_if<std::string>(&parsed)) return *error;
  auto settings = std::get<StationSettings>(std::move(parsed));
  if (args.serve_token && !validServeToken(*args.serve_token))
    return std::string("--serve-token: a token may hold only letters, digits and - . _ ~");
  settings.token = args.serve_token;
  return std::optional<StationSettings>(std::move(settings));
}

// Keeps the page up after the run: for --serve-linger seconds, or until Ctrl+C (within the
// run's interrupt scope, whose waits wake).
void linger(const Arguments& args, const StationServer& server, Output& out) {
  const bool forever = args.serve_linger < 0;
  if (args.serve_linger == 0) {
    if (!out.json()) std::cout << "Station page closed (--serve-linger 0)" << std::endl;
    return;
  }
  if (!out.json())
    std::cout << "Station page stays at " << server.shownUrl()
              << (forever ? " until Ctrl+C"
                          : strfmt(" for %lld s (Ctrl+C ends it)",
                                   static_cast<long long>(args.serve_linger)))
              << std::endl;
  const auto end = Clock::now() + std::chrono::seconds(forever ? 0 : args.serve_linger);
  while (forever || Clock::now() < end) {
    const auto left =
        forever ? std::chrono::hours(1)
                : std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (waitForInterrupt(std::chrono::duration_cast<std::chrono::milliseconds>(left))) break;
  }
}

// How long the run's end waits for the store to take what is queued.
constexpr auto kStoreDrainWait = std::chrono::seconds(60);

// The store the run records into: --store, the job's [store] url, QVO_STORE, else the default
// file beside the run directories (none in a build without SQLite); nullopt with --no-store.
struct StoreChoice {
  std::optional<std::string> location;
  bool defaulted = false;
};

std::variant<StoreChoice, std::string> chooseStore(const Arguments& args, const Job& job) {
  if (args.no_store) {
    if (args.store) return std::string("give either --store or --no-store");
    return StoreChoice{};
  }
  std::optional<std::string> given = args.store ? args.store : job.store_url;
  if (!given)
    if (const char* env = std::getenv(store::kStoreVariable); env && *env) given = env;
  if (given) {
    if (auto problem = store::passwordProblem(*given)) return *problem;
    if (auto problem = store::engineProblem(*given)) return *problem;
    return StoreChoice{given, false};
  }
  if (!store::haveSqlite()) return StoreChoice{};
  return StoreChoice{std::nullopt, true};
}

std::string hexOf(ByteSpan bytes) {
  std::string hex;
  for (uint8_t b : bytes) hex += strfmt("%02x", b);
  return hex;
}

Json sha256Field(ByteSpan bytes) {
  const auto digest = pkqvo::sha256(bytes);
  return digest ? Json(hexOf(*digest)) : Json();
}

// Each step's options and image as the store records them: the image named by its file and its
// SHA-256 as the run found it.
Json stepDetails(const Job& job) {
  Json details = Json::array();
  for (const auto& step : job.steps) {
    std::string options;
    for (const auto& word : step.words) options += (options.empty() ? "" : " ") + word;
    Json d = {{"command", step.command}, {"options", options}};
    if (step.image) {
      d["image"] = fs::path(*step.image).filename().string();
      const bool boot = step.command == "bootloader";
      const auto file = readRegularFile(*step.image, boot ? kMaxPackageFile : kMaxImageFile);
      d["image_sha256"] = file.data ? sha256Field(*file.data) : Json();
    }
    details.push_back(d);
  }
  return details;
}

// What the run tells of the store's failure: in its journal and events; the line it returns
// closes the view.
std::string reportNotStored(const StoreFeed::Outcome& stored, Journal& journal, Output& out) {
  const std::string line =
      strfmt("%zu results not stored: ", stored.not_stored) + log::controlsEscaped(stored.cause);
  Json e = {{"event", "fleet_store"},
            {"not_stored", stored.not_stored},
            {"error", stored.cause},
            {"hint", "qvo_zigbee history --import RUN_DIR adds them once the store is back"}};
  e["time"] = eventTime(std::chrono::system_clock::now());
  journal.append(jsonText(e));
  journal.sync();
  out.event(e);
  return line;
}

int runJob(const Arguments& args, const std::string& program, LoadedJob& loaded, Plan plan,
           std::optional<StationSettings> station, const StoreChoice& store_choice, Output& out) {
  const Job& job = loaded.job;
  // A Ctrl+C is noted here and passed to each running step once; no wait of the run needs it
  // to wake. With a page the same scope goes on into the lingering, whose wait it wakes, so a
  // Ctrl+C between the run's end and the lingering is caught too. It is set up before the first
  // write to standard output: a reader gone at once (`| true`) ends the run as a signal does,
  // with every board's result and the summary in the journal.
  InterruptScope scope(station ? InterruptScope::Waits::Wake : InterruptScope::Waits::RunToEnd);
  QueuedStandardOutput output(out.json());
  // Declared before the page, which reads it, so that the page goes first.
  std::unique_ptr<Journal> journal;
  std::atomic<Journal*> written{nullptr};
  // The page's port is taken first: a port in use leaves no empty run directory behind.
  std::unique_ptr<StationServer> server;
  if (station) {
    station->journal = [&written](uint64_t offset, size_t max) -> std::optional<std::string> {
      Journal* j = written.load();
      return j ? j->piece(offset, max) : std::nullopt;
    };
    try {
      server = std::make_unique<StationServer>(std::move(*station));
    } catch (const std::exception& e) {
      return out.error(e.what(), "give another port, or 0 for any free one");
    }
  }
  auto claimed = claimRunDirectory(args.run_dir, job.text);
  if (const auto* problem = std::get_if<std::string>(&claimed))
    return out.error(*problem, problem->starts_with("cannot claim")
                                   ? ""
                                   : "give a run directory of your own with --run-dir");
  const fs::path run_dir = std::get<ClaimedRunDirectory>(claimed).path;
  RunDirectory& dir = *std::get<ClaimedRunDirectory>(claimed).dir;
  if (server) {
    out.event(Json{{"event", "fleet_serve"}, {"url", server->shownUrl()}});
    if (!out.json()) std::cout << "Station page: " << server->shownUrl() << std::endl;
  }
  const std::unique_ptr<LiveView> view = out.json() ? nullptr : makeStandardOutputView();
  WriteFailures failures(run_dir, view.get());
  std::FILE* journal_file = dir.create("journal.jsonl");
  if (!journal_file)
    return out.error("cannot create " + log::controlsEscaped((run_dir / "journal.jsonl").string()) +
                     ": " + std::strerror(errno));
  journal = std::make_unique<Journal>(journal_file, "journal.jsonl", failures.callback());
  written = journal.get();
  // A match's lines where no board answers are left out before any board starts.
  const std::vector<SkippedBoard> skipped = skipLinesWithoutBoard(
      plan.boards, childLineProber(program, (dir.handlePath() / "probe.log").string()));
  // Each board's log is made here, inside the directory checked above, before a step writes
  // to it by name.
  for (const auto& b : plan.boards) {
    const std::string name = boardLogFile(fs::path(), b.name).string();
    std::FILE* log = dir.create(name);
    if (log)
      std::fclose(log);
    else if (errno != EEXIST)  // two names that map to one file share it, as before
      return out.error("cannot create " + log::controlsEscaped((run_dir / name).string()) + ": " +
                       std::strerror(errno));
  }
  std::error_code ec;
  std::unique_ptr<StoreFeed> feed;
  if (store_choice.location || store_choice.defaulted) {
    const std::string location =
        store_choice.location.value_or(store::defaultStoreFor(fs::absolute(run_dir, ec)).string());
    feed = std::make_unique<StoreFeed>([location] { return store::openStore(location); },
                                       store::shownLocation(location));
  }
  // Every event carries its time, stamped once, so the journal, --json and the page agree.
  const auto handle = [&](const Json& event) {
    Json e = event;
    e["time"] = eventTime(std::chrono::system_clock::now());
    if (server) server->publish(e);
    journal->append(jsonText(e));
    if (feed) feed->push(e);
    if (e.value("event", std::string()) == "fleet_result") journal->sync();
    out.event(e);
  };

  const std::string start_time = eventTime(std::chrono::system_clock::now());
  Json start = {{"event", "fleet_start"},
                {"run_id", store::newRunId(start_time)},
                {"job", fs::absolute(job.file, ec).string()},
                {"job_dir", job.dir.string()},
                {"run_dir", run_dir.string()},
                {"retry_of", loaded.retry_of ? Json(loaded.retry_of->string()) : Json()}};
  Json boards = Json::array();
  for (const auto& b : plan.boards)
    boards.push_back({{"board", b.name}, {"device", shownDevice(b.device)}});
  start["boards"] = boards;
  Json steps = Json::array();
  for (const auto& step : job.steps) steps.push_back(step.command);
  start["steps"] = steps;
  // What the results store records of the run, here so that an import finds it too.
  start["job_sha256"] =
      sha256Field(ByteSpan(reinterpret_cast<const uint8_t*>(job.text.data()), job.text.size()));
  start["station"] = store::stationName();
  start["user"] = store::osUserName();
  start["tool_version"] = kVersionText;
  start["step_details"] = stepDetails(job);
  handle(start);
  reportSkipped(skipped, out, handle);

  const int jobs = static_cast<int>(
      args.jobs > 0 ? args.jobs
                    : std::min<int64_t>(kDefaultJobs, static_cast<int64_t>(plan.boards.size())));
  RunSettings settings;
  settings.program = program;
  // The children open their logs through the run's own handle: a run directory swapped for a
  // link mid-run leads them nowhere else.
  settings.run_dir = run_dir;
  settings.log_dir = dir.handlePath();
  settings.jobs = std::max(jobs, 1);
  settings.carried = loaded.carried;
  settings.prober = childLineProber(program, (dir.handlePath() / "probe.log").string());
  settings.carried_serial = loaded.carried_serial;
  std::vector<BoardStatus> statuses;
  bool interrupted = false;
  std::string interrupt_cause;
  {
    Runner runner(job, plan, std::move(settings), handle, view.get());
    statuses = runner.run();
    interrupted = runner.interrupted();
    interrupt_cause = runner.interruptCause();
  }
  output.stepsEnded();
  writeSummary(dir, statuses, failures);
  handle(summaryEvent(statuses, run_dir));
  journal->sync();
  int status = exitStatus(statuses, interrupted, failures.any());
  StoreFeed::Outcome stored;
  if (feed) {
    stored = feed->finish(eventTime(std::chrono::system_clock::now()), status, kStoreDrainWait);
    // A run whose results did not all reach the store has not passed, whatever its boards did.
    if (stored.failed) status = exitStatus(statuses, interrupted, true);
  }
  // The view's last lines say what the record lacks, the store's part before the run's own.
  const std::string not_stored = stored.failed ? reportNotStored(stored, *journal, out) : "";
  if (view)
    view->finish(statuses, closingLines(run_dir, interrupt_cause, failures.any(), not_stored));
  // After the user's interrupt the run is over for good: the page goes with it.
  if (server && !interrupted) linger(args, *server, out);
  // A signal that cut the output short ends the run as it would have ended a step.
  const bool output_cut = !output.finish() && interruptRequested();
  return output_cut ? exitStatus(statuses, true, failures.any() || stored.failed) : status;
}

// A path of the command line that is not UTF-8 could not go into the journal as it is.
std::optional<std::string> nonUtf8Path(const Arguments& args) {
  const std::pair<const char*, std::optional<std::string>> paths[] = {
      {"the job file", args.job.empty() ? std::nullopt : std::optional(args.job)},
      {"--run-dir", args.run_dir},
      {"--retry-failed", args.retry_failed}};
  for (const auto& [what, path] : paths)
    if (path && !log::validUtf8(*path))
      return std::string(what) + " " + log::controlsEscaped(*path) +
             ": the name is not UTF-8; give a path in UTF-8";
  return std::nullopt;
}

}  // namespace

int fleetMain(const Arguments& args, const std::string& program) {
  Output out(args.json);
  if (args.job.empty() == !args.retry_failed)
    return out.error("give either a job file or --retry-failed RUN",
                     "qvo_zigbee fleet -h lists the options");
  if (auto problem = nonUtf8Path(args)) return out.error(*problem);
  auto loaded = loadJob(args);
  if (const auto* error = std::get_if<std::string>(&loaded)) return out.error(*error);
  LoadedJob& job = std::get<LoadedJob>(loaded);
  std::error_code ec;
  // The journal records the job's place for a retry, and JSON carries only UTF-8.
  if (!log::validUtf8(fs::absolute(job.job.file, ec).string()) ||
      !log::validUtf8(job.job.dir.string()))
    return out.error("the job's folder " + log::controlsEscaped(job.job.dir.string()) +
                     " has a name that is not UTF-8; the journal could not record it");
  const auto plan = makePlan(job.job);
  if (const auto* error = std::get_if<JobError>(&plan)) return out.error(error->text());
  auto station = stationSettings(args);
  if (const auto* error = std::get_if<std::string>(&station))
    return out.error(*error, "qvo_zigbee fleet -h lists the options");
  const auto store_choice = chooseStore(args, job.job);
  if (const auto* error = std::get_if<std::string>(&store_choice)) return out.error(*error);
  const std::string self = selfExecutable();
  if (args.dry_run) {
    std::vector<SkippedBoard> skipped;
    const Plan planned =
        dryRunPlan(job, std::get<Plan>(plan), self.empty() ? program : self, skipped);
    return dryRun(job, planned, skipped, out);
  }
  return runJob(args, self.empty() ? program : self, job, std::get<Plan>(plan),
                std::get<std::optional<StationSettings>>(std::move(station)),
                std::get<StoreChoice>(store_choice), out);
}

}  // namespace qvo::fleet
