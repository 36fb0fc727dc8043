#include "fleet/station_state.hpp"

#include <gtest/gtest.h>

namespace qvo::fleet {
namespace {

using Json = StationState::Json;

const TimePoint t0{};

TimePoint at(double s) {
  return t0 + seconds(s);
}

StationState startedRun() {
  StationState state;
  state.apply(Json::parse(R"({"event":"fleet_start","job":"/bench/jobs/line3.toml",
      "run_dir":"qvo_runs/x","steps":["info","update"],
      "boards":[{"board":"b1","device":"/dev/ttyUSB0"},{"board":"b2","device":"/dev/ttyUSB1"},
                {"board":"b3","device":"/dev/ttyUSB2"}]})"),
              t0);
  return state;
}

const Json& board(const Json& state, const std::string& name) {
  for (const auto& b : state["boards"])
    if (b["name"] == name) return b;
  throw std::runtime_error("no board " + name);
}

// One board passes with its serial read, one fails with the cause and its hint, one is still
// running its update: tiles, counts and the overall progress follow the events.
TEST(StationState, FollowsTheRunsEvents) {
  StationState state = startedRun();
  for (
      const char* event : {
          R"({"event":"fleet_step_start","board":"b1","index":1,"command":"info"})",
          R"({"event":"info","board":"b1","sn":{"parent_uuid":{"value":1,"text":"00aa"},
               "sequence":{"value":7,"text":"000007"}}})",
          R"({"event":"fleet_step","board":"b1","index":1,"status":"passed","error":"","hint":""})",
          R"({"event":"fleet_step_start","board":"b1","index":2,"command":"update"})",
          R"({"event":"fleet_step","board":"b1","index":2,"status":"passed","error":"","hint":""})",
          R"({"event":"fleet_result","board":"b1","status":"passed","error":"","hint":"",
               "seconds":12.5})",
          R"({"event":"fleet_step_start","board":"b2","index":1,"command":"info"})",
          R"({"event":"fleet_step","board":"b2","index":1,"status":"failed",
               "error":"no answer","hint":"check the cable"})",
          R"({"event":"fleet_result","board":"b2","status":"failed","error":"no answer",
               "hint":"check the cable","seconds":3})",
          R"({"event":"fleet_resolved","board":"b3","device":"/dev/ttyUSB2",
               "serial":"00aa-000009","problem":null})",
          R"({"event":"fleet_step_start","board":"b3","index":2,"command":"update"})",
          R"({"event":"progress","board":"b3","step":"Writing data","percent":50.0})",
          R"({"event":"fleet_step_start","board":"nobody","index":1,"command":"info"})",
      })
    state.apply(Json::parse(event), at(1));

  const Json full = state.full(at(5));
  EXPECT_EQ(full["job"], "line3.toml");
  EXPECT_EQ(full["run_dir"], "qvo_runs/x");
  EXPECT_EQ(full["finished"], false);
  EXPECT_EQ(full["counts"], Json::parse(R"({"waiting":0,"running":1,"passed":1,"failed":1,
                                            "interrupted":0,"not_run":0})"));
  // Two boards ended; the third is halfway through the second of two steps.
  EXPECT_DOUBLE_EQ(full["progress"].get<double>(), 100.0 * (2 + 0.75) / 3);
  ASSERT_EQ(full["boards"].size(), 3u);
  EXPECT_EQ(full["boards"][0]["name"], "b1");  // the job's order

  const Json& b1 = board(full, "b1");
  EXPECT_EQ(b1["serial"], "00aa-000007");
  EXPECT_EQ(b1["state"], "passed");
  EXPECT_EQ(b1["elapsed_s"], 12.5);
  const Json& b2 = board(full, "b2");
  EXPECT_EQ(b2["state"], "failed");
  EXPECT_EQ(b2["error"], "no answer");
  EXPECT_EQ(b2["hint"], "check the cable");
  EXPECT_TRUE(b2["serial"].is_null());
  const Json& b3 = board(full, "b3");
  EXPECT_EQ(b3["state"], "running");
  EXPECT_EQ(b3["serial"], "00aa-000009") << "the serial its name was found by";
  EXPECT_EQ(b3["step_index"], 2);
  EXPECT_EQ(b3["step_count"], 2);
  EXPECT_EQ(b3["command"], "update");
  EXPECT_EQ(b3["activity"], "Writing data");
  EXPECT_EQ(b3["percent"], 50.0);
  EXPECT_DOUBLE_EQ(b3["elapsed_s"].get<double>(), 4.0);  // started at 1 s, looked at 5 s

  state.apply(Json::parse(R"({"event":"fleet_result","board":"b3","status":"interrupted",
                              "error":"interrupted by the user","hint":"","seconds":6})"),
              at(7));
  state.apply(Json::parse(R"({"event":"fleet_summary","passed":1})"), at(7));
  const Json end = state.full(at(9));
  EXPECT_EQ(end["finished"], true);
  EXPECT_EQ(end["progress"], 100.0);
  EXPECT_EQ(board(end, "b3")["percent"], nullptr);
  EXPECT_EQ(end["counts"]["interrupted"], 1);
}

// A board that finished writing keeps its share of the step while it restarts: the overall
// figure never drops from one event to the next, and the tile names the wait under way from the
// end of the writing on (the hand-over itself takes a while before the tool's status shows).
TEST(StationState, ProgressNeverGoesBackAndTheRestartIsShownAsTheWait) {
  StationState state = startedRun();
  double last = 0;
  for (const char* event : {
           R"({"event":"fleet_step_start","board":"b1","index":1,"command":"info"})",
           R"({"event":"fleet_step","board":"b1","index":1,"status":"passed"})",
           R"({"event":"fleet_step_start","board":"b1","index":2,"command":"update"})",
           R"({"event":"progress","board":"b1","step":"Openning file","percent":0.0})",
           R"({"event":"progress","board":"b1","step":"Writing data","percent":40.0})",
           R"({"event":"progress","board":"b1","step":"Writing data","percent":99.8})",
           R"({"event":"step","board":"b1","step":"Writing data","result":"OK"})",
           R"({"event":"step","board":"b1","step":"Soft update reset","result":"OK"})",
           R"({"event":"status","board":"b1","step":"Waiting for update"})",
           R"({"event":"fleet_step_start","board":"b2","index":1,"command":"info"})",
           R"({"event":"step","board":"b1","step":"Waiting for update","result":"OK"})",
           R"({"event":"fleet_step","board":"b1","index":2,"status":"passed"})",
           R"({"event":"fleet_result","board":"b1","status":"passed","seconds":9})",
       }) {
    state.apply(Json::parse(event), at(1));
    const double progress = state.full(at(1))["progress"].get<double>();
    EXPECT_GE(progress, last) << "after " << event;
    last = progress;
    if (std::string(event).find(R"("Writing data","result":"OK")") != std::string::npos ||
        std::string(event).find(R"("event":"status")") != std::string::npos) {
      const Json b1 = board(state.full(at(1)), "b1");
      EXPECT_EQ(b1["activity"], "Waiting for update");
      EXPECT_EQ(b1["percent"], nullptr);
      EXPECT_DOUBLE_EQ(state.full(at(1))["progress"].get<double>(), 100.0 * (1 + 0.998) / 2 / 3);
    }
  }
  EXPECT_DOUBLE_EQ(last, 100.0 / 3);
}

// A board's time counts from the runner's start of it, not from when the page heard of it.
TEST(StationState, ElapsedTimeCountsFromTheRunnersStart) {
  StationState state = startedRun();
  state.apply(Json::parse(R"({"event":"fleet_step_start","board":"b1","index":1,
                              "command":"info","elapsed_s":0.25})"),
              at(10));
  EXPECT_DOUBLE_EQ(board(state.full(at(12)), "b1")["elapsed_s"].get<double>(), 2.25);
}

// An update carries the header and only the boards changed since the last one.
TEST(StationState, UpdatesCarryOnlyChangedBoards) {
  StationState state = startedRun();
  ASSERT_TRUE(state.takeUpdate(t0));  // the start itself
  EXPECT_FALSE(state.takeUpdate(t0));

  state.apply(
      Json::parse(R"({"event":"fleet_step_start","board":"b2","index":1,"command":"info"})"),
      at(1));
  state.apply(Json::parse(R"({"event":"step","board":"b2","step":"Reading information"})"), at(1));
  state.apply(Json::parse(R"({"event":"output","board":"unknown","text":"x"})"), at(1));
  const auto update = state.takeUpdate(at(2));
  ASSERT_TRUE(update);
  ASSERT_EQ((*update)["boards"].size(), 1u);
  EXPECT_EQ((*update)["boards"][0]["index"], 1);
  EXPECT_EQ((*update)["boards"][0]["activity"], "Reading information");
  EXPECT_EQ((*update)["counts"]["running"], 1);
  EXPECT_FALSE(state.takeUpdate(at(3)));
}

// Whatever a child prints, the state takes it without throwing: wrong types count as absent.
TEST(StationState, IgnoresMalformedEvents) {
  StationState state = startedRun();
  for (const char* event : {
           R"([1,2])",
           R"({"event":5})",
           R"({"event":"fleet_step_start","board":"b1","index":"two","command":7})",
           R"({"event":"progress","board":"b1","step":null,"percent":"half"})",
           R"({"event":"info","board":"b1","sn":"not an object"})",
           R"({"event":"fleet_result","board":"b1","status":"passed","seconds":"long"})",
       })
    EXPECT_NO_THROW(state.apply(Json::parse(event), at(1))) << event;
  const Json b1 = board(state.full(at(2)), "b1");
  EXPECT_EQ(b1["step_index"], 0);
  EXPECT_EQ(b1["percent"], nullptr);
  EXPECT_EQ(b1["state"], "passed");
}

}  // namespace
}  // namespace qvo::fleet
