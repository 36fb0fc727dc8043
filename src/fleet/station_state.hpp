#pragma once
// What the station page shows of a fleet run: one tile per board and a header, built from the
// run's events (the ones `--json` prints), so the page and a script see the same run. Pure:
// no I/O; times come from the caller.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"

namespace qvo::fleet {

class StationState {
 public:
  using Json = nlohmann::ordered_json;

  // Takes one event of the run; events of boards it does not know are ignored.
  void apply(const Json& event, TimePoint now);

  // The whole state: what a page opened now (or reloaded) draws first.
  Json full(TimePoint now) const;
  // The header and the boards changed since the last call; nullopt when nothing changed.
  std::optional<Json> takeUpdate(TimePoint now);
  bool changed() const { return header_changed_ || !changed_boards_.empty(); }
  bool finished() const { return finished_; }

 private:
  struct Tile {
    std::string name;
    std::string device;
    std::optional<std::string> serial;
    std::string state = "waiting";
    int step_index = 0;  // from 1; 0 before the first step
    std::string command;
    std::string activity;
    std::optional<double> percent;
    double step_done = 0;  // the most of the current step done so far, 0 to 1: never less
    std::optional<TimePoint> started;
    std::optional<double> elapsed_s;  // once the board ended
    std::string error;
    std::string hint;
    std::string passed_in;  // a retry's board: the run it passed in
  };

  void start(const Json& event);
  void applyToBoard(Tile& tile, const std::string& kind, const Json& event, TimePoint now);
  Json header() const;
  Json tileJson(size_t index, TimePoint now) const;
  double progress() const;

  std::string job_;
  std::string run_dir_;
  std::vector<std::string> steps_;
  std::vector<Tile> tiles_;
  std::map<std::string, size_t> index_of_;
  bool finished_ = false;
  bool header_changed_ = false;
  std::set<size_t> changed_boards_;
};

}  // namespace qvo::fleet
