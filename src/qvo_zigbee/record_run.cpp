/*
 * Records a single command run in the results store as if it were a fleet run with one board and
 * one step. singleRunStore decides whether and where to record, and recordThisRun then wraps the
 * current console sink in a RecordingSink. That sink passes all output on unchanged and collects
 * events in memory, until the final result makes it replay them into a store::Recorder. The
 * wrapping must come after the console output is chosen and before the flow starts.
 */
#include "qvo_zigbee/record_run.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/console_sink.hpp"
#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "common/version.hpp"
#include "platform/interrupt.hpp"
#include "platform/regular_file.hpp"
#include "programmer/package_crypto.hpp"
#include "programmer/package_format.hpp"
#include "qvo_zigbee/arguments.hpp"
#include "store/location.hpp"
#include "store/recorder.hpp"
#include "store/sql_connection.hpp"
#include "store/station_identity.hpp"

namespace qvo {

namespace {

using Json = nlohmann::ordered_json;

// Rounding down to milliseconds first lets hh_mm_ss yield whole milliseconds as its subseconds.
// Fields are zero-padded, such as 09:05:07.042Z, so the texts sort in time order.
std::string utcNow() {
  namespace chrono = std::chrono;
  const auto ms = chrono::floor<chrono::milliseconds>(chrono::system_clock::now());
  const auto day = chrono::floor<chrono::days>(ms);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{ms - day};
  return strfmt("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
}

// Gives a JSON null, not an error, when the file cannot be read or hashed: the run goes on and its
// record lacks the digest. `boot` only selects the size limit given to the read.
Json imageDigest(const std::string& file, bool boot) {
  const auto read = readRegularFile(file, boot ? kMaxPackageFile : kMaxImageFile);
  if (!read.data) return Json();
  const auto digest = pkqvo::sha256(*read.data);
  if (!digest) return Json();
  std::string hex;
  for (uint8_t b : *digest) hex += strfmt("%02x", b);
  return hex;
}

class RecordingSink : public ConsoleSink {
 public:
  // Builds the opening events before the flow runs, so the digest describes the image as it was at
  // the start. The clock starts before the hashing, whose time therefore counts in the step's
  // seconds.
  RecordingSink(std::shared_ptr<ConsoleSink> inner, const Arguments& args,
                const std::vector<std::string>& words, std::string location)
      : inner_(std::move(inner)),
        location_(std::move(location)),
        board_(args.device),
        started_(std::chrono::steady_clock::now()) {
    const std::string now = utcNow();
    std::string options;
    // Skips the program and the command word; "qvo_zigbee info -b 115200" is kept as "-b 115200".
    // Words are joined without quoting, so a space inside an argument looks like a separator.
    for (size_t i = 2; i < words.size(); ++i) options += (options.empty() ? "" : " ") + words[i];
    Json step = {{"command", args.command}, {"options", options}};
    if (!args.filename.empty()) {
      step["image"] = std::filesystem::path(args.filename).filename().string();
      step["image_sha256"] = imageDigest(args.filename, args.command == "bootloader");
    }
    // The device serves as the board's name too, and every later event must carry the same name.
    // Json::array forces a list where the braces alone could be read differently.
    events_.push_back({{"event", "fleet_start"},
                       {"run_id", store::newRunId(now)},
                       {"job", nullptr},
                       {"boards", Json::array({{{"board", board_}, {"device", board_}}})},
                       {"station", store::stationName()},
                       {"user", store::osUserName()},
                       {"tool_version", kVersionText},
                       {"step_details", Json::array({step})},
                       {"time", now}});
    events_.push_back({{"event", "fleet_step_start"},
                       {"board", board_},
                       {"index", 1},
                       {"command", args.command},
                       {"time", now}});
  }

  void status(const std::string& text) override { inner_->status(text); }
  void progress(const std::string& text, double prc, std::optional<ProgressBytes> bytes) override {
    inner_->progress(text, prc, bytes);
  }
  void step(const std::string& text, const std::string& result, const std::string& name) override {
    inner_->step(text, result, name);
  }
  void unshownStep(const std::string& name, const std::string& result) override {
    inner_->unshownStep(name, result);
  }
  void text(std::string_view text) override { inner_->text(text); }
  void record(std::string_view event, const nlohmann::json& fields,
              std::string_view text) override {
    inner_->record(event, fields, text);
    // Of the output during a run only these events are stored; text, steps and progress are just
    // forwarded. Event and board are set first, so a field with either name would replace it.
    Json kept = {{"event", std::string(event)}, {"board", board_}};
    for (const auto& [key, value] : fields.items()) kept[key] = value;
    events_.push_back(std::move(kept));
  }
  // The user gets the result before the store is written. Nothing is recorded unless this is
  // called, and it should be called once, as each call replays the events.
  void result(int status, const std::string& error, const std::string& hint) override {
    inner_->result(status, error, hint);
    write(status, error, hint);
  }

 private:
  // Closes the step and the board, then replays everything in the order it happened. A store
  // failure arrives through the callback and is only reported on standard error; the run's exit
  // status stays as it was.
  void write(int status, const std::string& error, const std::string& hint) {
    const std::string now = utcNow();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const char* outcome = status == 0 ? "passed" : "failed";
    events_.push_back({{"event", "fleet_step"},
                       {"board", board_},
                       {"index", 1},
                       {"status", outcome},
                       {"error", error},
                       {"hint", hint},
                       {"seconds", seconds},
                       {"time", now}});
    events_.push_back(
        {{"event", "fleet_result"}, {"board", board_}, {"status", outcome}, {"time", now}});
    std::string cause;
    store::Recorder recorder([this] { return store::openStore(location_); },
                             [&](const std::string& c) { cause = c; });
    for (const Json& e : events_) recorder.onEvent(e);
    recorder.finishRun(now, status);
    if (!cause.empty())
      std::cerr << "qvo_zigbee: error: results store: " << log::controlsEscaped(cause)
                << "; this run is not recorded" << std::endl;
  }

  std::shared_ptr<ConsoleSink> inner_;
  std::string location_;
  std::string board_;
  // A steady clock, so that setting the system time during a run cannot distort its duration.
  std::chrono::steady_clock::time_point started_;
  std::vector<Json> events_;
};

}  // namespace

// No location with `error` untouched means that recording was not asked for; with `error` set, the
// caller ends with a usage error. `error` must be empty on entry, as it is not cleared here. An
// explicit args.store wins over the environment variable, even in a step of a fleet run, and an
// empty variable counts as unset.
std::optional<std::string> singleRunStore(const Arguments& args, std::string& error) {
  std::optional<std::string> location = args.store;
  if (!location) {
    // A fleet run's steps are recorded by the run.
    const char* env = std::getenv(store::kStoreVariable);
    if (env && *env && !startedByFleetRunner()) location = env;
  }
  if (!location) return std::nullopt;
  if (auto problem = store::passwordProblem(*location)) {
    error = *problem;
    return std::nullopt;
  }
  if (auto problem = store::engineProblem(*location)) {
    error = *problem;
    return std::nullopt;
  }
  return location;
}

void recordThisRun(const Arguments& args, const std::vector<std::string>& words,
                   const std::string& location) {
  // Taking the sink out returns it, and the RecordingSink then shares its ownership and stays
  // installed for the rest of the run.
  std::shared_ptr<ConsoleSink> inner = setDefaultConsoleSink(nullptr);
  setDefaultConsoleSink(std::make_shared<RecordingSink>(inner, args, words, location));
}

}  // namespace qvo
