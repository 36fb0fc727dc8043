/*
 * Folds a fleet run's events into one tile per board plus a header, and turns both back into JSON
 * for a page. apply() sends each event one of three ways: a start event rebuilds everything, a
 * summary marks the run finished, and the rest go to the tile of the board they name. What changed
 * is noted in header_changed_ and changed_boards_, which takeUpdate() drains and full() leaves
 * alone. Nothing here takes a lock, so calls from several threads need one outside.
 */
#include "fleet/station_state.hpp"

#include <algorithm>
#include <filesystem>

#include "fleet/live_view.hpp"
#include "fleet/runner.hpp"

namespace qvo::fleet {

namespace {

using Json = StationState::Json;

// The words the terminal view shows, so the page and the summary table name states alike.
constexpr BoardState kStates[] = {BoardState::Waiting, BoardState::Running,     BoardState::Passed,
                                  BoardState::Failed,  BoardState::Interrupted, BoardState::NotRun};

// A missing field and one of another type both read as an empty string, so a malformed event never
// throws here, but callers can't tell absent from empty.
std::string text(const Json& event, const char* key) {
  const auto field = event.find(key);
  return field != event.end() && field->is_string() ? field->get<std::string>() : std::string();
}

std::optional<double> number(const Json& event, const char* key) {
  const auto field = event.find(key);
  if (field == event.end() || !field->is_number()) return std::nullopt;
  return field->get<double>();
}

// Any word but these two counts as ended, even an empty or unknown status from a result event.
bool ended(const std::string& state) {
  return state != "waiting" && state != "running";
}

}  // namespace

void StationState::apply(const Json& event, TimePoint now) {
  if (!event.is_object()) return;
  const std::string kind = text(event, "event");
  if (kind == "fleet_start") {
    start(event);
  } else if (kind == "fleet_summary") {
    finished_ = true;
    header_changed_ = true;
  } else {
    const auto found = index_of_.find(text(event, "board"));
    // Before the first start event the index is empty, so board events end here.
    if (found == index_of_.end()) return;
    applyToBoard(tiles_[found->second], kind, event, now);
    changed_boards_.insert(found->second);
    // The header's counts and progress are computed from the tiles, so a change to a tile is a
    // change to the header too.
    header_changed_ = true;
  }
}

void StationState::start(const Json& event) {
  job_ = std::filesystem::path(text(event, "job")).filename().string();
  run_dir_ = text(event, "run_dir");
  steps_.clear();
  if (const auto steps = event.find("steps"); steps != event.end() && steps->is_array())
    for (const auto& step : *steps)
      if (step.is_string()) steps_.push_back(step.get<std::string>());
  tiles_.clear();
  index_of_.clear();
  if (const auto boards = event.find("boards"); boards != event.end() && boards->is_array()) {
    for (const auto& board : *boards) {
      // The first entry of a name wins: index_of_ holds one tile per name, so a second tile would
      // never get an event.
      if (!board.is_object() || index_of_.count(text(board, "board"))) continue;
      index_of_[text(board, "board")] = tiles_.size();
      Tile tile;
      tile.name = text(board, "board");
      tile.device = text(board, "device");
      tiles_.push_back(std::move(tile));
    }
  }
  finished_ = false;
  header_changed_ = true;
  // These are positions in the old tiles_; kept, they could point past the end of the new one.
  changed_boards_.clear();
}

void StationState::applyToBoard(Tile& tile, const std::string& kind, const Json& event,
                                TimePoint now) {
  if (kind == "fleet_step_start") {
    tile.state = "running";
    // The runner's count of the board's time, so that the page and the terminal agree.
    if (!tile.started) tile.started = now - seconds(number(event, "elapsed_s").value_or(0));
    tile.step_index = static_cast<int>(number(event, "index").value_or(0));
    tile.command = text(event, "command");
    tile.activity.clear();
    tile.percent.reset();
    // Progress only raises this figure through std::max, so without the reset a new step would
    // begin with the share its predecessor reached.
    tile.step_done = 0;
  } else if (kind == "fleet_probe") {
    tile.activity = "Probing";
  } else if (kind == "fleet_resolved") {
    tile.device = text(event, "device");
    if (const auto serial = text(event, "serial"); !serial.empty()) tile.serial = serial;
    tile.activity.clear();
  } else if (kind == "progress") {
    tile.activity = text(event, "step");
    tile.percent = number(event, "percent");
    // A step's later activity (the restart after the writing) keeps what the earlier one did.
    if (tile.percent)
      tile.step_done = std::max(tile.step_done, std::clamp(*tile.percent / 100, 0.0, 1.0));
  } else if (kind == "step") {
    tile.activity = activityAfterStep(text(event, "step"), text(event, "result"));
    tile.percent.reset();
  } else if (kind == "status") {
    tile.activity = text(event, "step");
    tile.percent.reset();
  } else if (kind == "info") {
    if (auto serial = boardSerialOf(event)) tile.serial = serial;
  } else if (kind == "fleet_step") {
    tile.activity.clear();
    tile.percent.reset();
    // A failed step leaves its reason on the tile but not a new state; the board stays "running"
    // until its result event.
    if (text(event, "status") != "passed") {
      tile.error = text(event, "error");
      tile.hint = text(event, "hint");
    }
  } else if (kind == "fleet_result") {
    tile.state = text(event, "status");
    // Taken even when empty, so a result without an error clears what an earlier failed step left.
    tile.error = text(event, "error");
    tile.hint = text(event, "hint");
    tile.elapsed_s = number(event, "seconds").value_or(0);
    tile.activity.clear();
    tile.percent.reset();
    if (const auto serial = text(event, "serial"); !serial.empty()) tile.serial = serial;
    tile.passed_in = text(event, "passed_in");
  }
}

// How far the run is: each board weighs the same; an ended board counts as done, a running
// one by its steps behind it and the most of the current step its progress gave, so the
// figure never goes back.
double StationState::progress() const {
  if (tiles_.empty()) return finished_ ? 100.0 : 0.0;
  // At least 1, so that a run started without a step list does not divide by zero.
  const double steps = static_cast<double>(std::max<size_t>(steps_.size(), 1));
  double sum = 0;
  for (const Tile& tile : tiles_) {
    if (ended(tile.state)) {
      sum += 1;
    } else if (tile.state == "running" && tile.step_index > 0) {
      // With 4 steps and 2 boards, one ended and one halfway through step 3, the running board
      // gives (2 + 0.5) / 4 = 0.625 and the run stands at 100 * 1.625 / 2 = 81.25.
      const double step = (tile.step_index - 1) + tile.step_done;
      // Capped, since an event's index may exceed the number of steps listed at the start.
      sum += std::min(step / steps, 1.0);
    }
  }
  return 100.0 * sum / static_cast<double>(tiles_.size());
}

Json StationState::header() const {
  Json counts = Json::object();
  // Every known state gets a zero first, so the page finds all the keys; a tile in some other
  // state is then counted nowhere.
  for (const BoardState state : kStates) counts[stateName(state)] = 0;
  for (const Tile& tile : tiles_)
    if (counts.contains(tile.state)) counts[tile.state] = counts[tile.state].get<int>() + 1;
  return Json{{"job", job_},
              {"run_dir", run_dir_},
              {"finished", finished_},
              {"progress", progress()},
              {"counts", counts}};
}

Json StationState::tileJson(size_t index, TimePoint now) const {
  const Tile& tile = tiles_[index];
  // A board's final time wins once its result came. Before that the clock runs from `started`,
  // which the first step set back by the runner's count: an event with elapsed_s 12 that arrives
  // at T, asked about at T + 3 s, shows 15. A board that has not started shows 0.
  double elapsed = tile.elapsed_s.value_or(0);
  if (!tile.elapsed_s && tile.started)
    elapsed = std::chrono::duration<double>(now - *tile.started).count();
  return Json{{"index", index},
              {"name", tile.name},
              {"device", tile.device},
              {"serial", tile.serial ? Json(*tile.serial) : Json()},
              {"state", tile.state},
              {"step_index", tile.step_index},
              {"step_count", steps_.size()},
              {"command", tile.command},
              {"activity", tile.activity},
              {"percent", tile.percent ? Json(*tile.percent) : Json()},
              {"elapsed_s", elapsed},
              {"error", tile.error},
              {"hint", tile.hint},
              {"passed_in", tile.passed_in}};
}

Json StationState::full(TimePoint now) const {
  Json state = header();
  Json boards = Json::array();
  for (size_t i = 0; i < tiles_.size(); ++i) boards.push_back(tileJson(i, now));
  state["boards"] = std::move(boards);
  return state;
}

std::optional<Json> StationState::takeUpdate(TimePoint now) {
  if (!changed()) return std::nullopt;
  Json update = header();
  Json boards = Json::array();
  // Several events for one board between two calls give one entry with its latest values, and the
  // set keeps the entries in tile order.
  for (size_t index : changed_boards_) boards.push_back(tileJson(index, now));
  update["boards"] = std::move(boards);
  header_changed_ = false;
  changed_boards_.clear();
  return update;
}

}  // namespace qvo::fleet
