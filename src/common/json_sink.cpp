/*
 * Turns the run's events into JSON objects, one to a line, with "event" kept first by the ordered
 * type. The reporting methods build an object, pass it through dump and hand it to writeLine,
 * which flushes so that a reading script sees it at once. The remembered step, percent and open
 * status decide which repeats are left out.
 */
#include "common/json_sink.hpp"

#include <cmath>
#include <iostream>

#include <nlohmann/json.hpp>

namespace qvo {

namespace {

using Ordered = nlohmann::ordered_json;

// Invalid UTF-8 (a board's token bytes, say) is replaced rather than ending the run.
std::string dump(const Ordered& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

JsonSink::JsonSink(std::ostream* out) : out_(out) {}

void JsonSink::writeLine(const std::string& line) {
  std::ostream& out = out_ ? *out_ : std::cout;
  out << line << '\n';
  out.flush();
}

// A status line says what is under way (the restart wait): once when it opens, not per redraw
// of its spinner.
void JsonSink::status(const std::string& text) {
  if (status_open_) return;
  status_open_ = true;
  writeLine(dump(Ordered{{"event", "status"}, {"step", text}}));
}

void JsonSink::progress(const std::string& text, double prc, std::optional<ProgressBytes> bytes) {
  status_open_ = false;
  if (text != progress_step_) {
    progress_step_ = text;
    // Below any whole percent from 0 up, so a new step's 0 % is still reported.
    progress_percent_ = -1;
  }
  const int whole = static_cast<int>(std::floor(prc));
  // After 47.2, a call with 47.9 also floors to 47 and is dropped; so is a step back to 46.
  if (whole <= progress_percent_) return;
  progress_percent_ = whole;
  Ordered event = {{"event", "progress"}, {"step", text}, {"percent", std::round(prc * 10) / 10}};
  if (bytes) {
    event["bytes"] = bytes->done;
    event["total"] = bytes->total;
  }
  writeLine(dump(event));
}

void JsonSink::step(const std::string& text, const std::string& result, const std::string& name) {
  unshownStep(name.empty() ? text : name, result);
}

void JsonSink::unshownStep(const std::string& name, const std::string& result) {
  status_open_ = false;
  // Forgetting the finished step lets a later run of the same name report its progress from the
  // start again.
  if (name == progress_step_) progress_step_.clear();
  writeLine(dump(Ordered{{"event", "step"}, {"step", name}, {"result", result}}));
}

void JsonSink::text(std::string_view) {}

void JsonSink::record(std::string_view event, const nlohmann::json& fields, std::string_view) {
  Ordered object = {{"event", event}};
  for (const auto& [key, value] : fields.items()) object[key] = value;
  writeLine(dump(object));
}

void JsonSink::result(int status, const std::string& error, const std::string& hint) {
  writeLine(
      dump(Ordered{{"event", "result"}, {"status", status}, {"error", error}, {"hint", hint}}));
}

}  // namespace qvo
