// The station page of a fleet run, opened in headless Chromium and read from its rendered DOM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/background_process.hpp"
#include "e2e/devtools_client.hpp"
#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

constexpr seconds kBrowserStartWait{20};
constexpr seconds kServeWait{30};
constexpr seconds kRisingWait{60};
constexpr seconds kFinishWait{120};
constexpr seconds kFleetStopWait{15};
constexpr seconds kServerGoneWait{10};
constexpr milliseconds kLookInterval{150};

// The browser, or nothing when this machine has none.
std::string findChromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

bool browserRequired() {
  const char* required = std::getenv("QVO_REQUIRE_BROWSER");
  return required && std::string(required) == "1";
}

// A folder for the job, its image and the run directory; removed unless the test failed.
class StationBench {
 public:
  StationBench() {
    char templ[] = "/tmp/qvo_station_e2e_XXXXXX";
    if (mkdtemp(templ)) dir_ = templ;
  }
  ~StationBench() {
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "station test files kept in %s\n", dir_.c_str());
      return;
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

 private:
  std::string dir_;
};

// The page's state as the tests read it: only the DOM hooks the page promises.
constexpr const char* kReadPage = R"js((() => {
  const text = (tile, cls) => tile.querySelector("." + cls).textContent;
  const shown = (tile, cls) => tile.querySelector("." + cls).getClientRects().length > 0;
  const counts = {};
  for (const e of document.querySelectorAll("[data-count]")) counts[e.dataset.count] = e.textContent;
  const runState = document.getElementById("run-state");
  const header = document.getElementById("header").getBoundingClientRect();
  return {
    run_state: runState.textContent,
    finished: runState.dataset.finished === "yes",
    run_state_colour: getComputedStyle(runState).backgroundColor,
    run_state_px: parseFloat(getComputedStyle(runState).fontSize),
    header_other_px: Math.max(...[...document.querySelectorAll("#header *")]
      .filter((e) => e !== runState && !runState.contains(e))
      .map((e) => parseFloat(getComputedStyle(e).fontSize))),
    error_word_break: getComputedStyle(document.querySelector(".error") || runState).wordBreak,
    title: document.title,
    header_on_screen: header.top >= 0 && header.bottom > 0,
    counts,
    tiles: [...document.querySelectorAll(".tile")].map((t) => ({
      board: t.dataset.board, state: t.dataset.state, word: text(t, "state"),
      percent: text(t, "percent"), serial: text(t, "serial"),
      bar_now: t.querySelector("[role=progressbar]").getAttribute("aria-valuenow"),
      error: text(t, "error"), hint: text(t, "hint"),
      error_shown: shown(t, "error"), hint_shown: shown(t, "hint"),
      top: t.getBoundingClientRect().top,
    })),
  };
})())js";

std::string readText(const std::string& path) {
  const Bytes bytes = readFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The station page's address from the run's first JSON event.
std::string servedUrl(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "fleet_serve") {
      return event.value("url", "");
    }
  }
  return {};
}

// Looks at the page until `done` holds for what it shows, or `wait` passes; the last look.
template <class Done>
nlohmann::json lookUntil(DevToolsPage& page, seconds wait, Done done) {
  const auto deadline = SteadyClock::now() + wait;
  nlohmann::json look = page.evaluate(kReadPage);
  while (!done(look) && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(kLookInterval);
    look = page.evaluate(kReadPage);
  }
  return look;
}

// A running tile's percent as a number; nullopt when no tile runs with a counted activity.
std::optional<std::pair<std::string, int>> runningPercent(const nlohmann::json& look) {
  for (const auto& tile : look["tiles"]) {
    const std::string percent = tile["percent"];
    if (tile["state"] == "running" && !percent.empty() && percent != "100%") {
      return std::pair{tile["board"].get<std::string>(), std::atoi(percent.c_str())};
    }
  }
  return std::nullopt;
}

std::optional<int> percentOf(const nlohmann::json& look, const std::string& board) {
  for (const auto& tile : look["tiles"]) {
    if (tile["board"] == board && tile["state"] == "running" && tile["percent"] != "") {
      return std::atoi(tile["percent"].get<std::string>().c_str());
    }
  }
  return std::nullopt;
}

// Four paced boards take a 64 KiB image and show their information, one refuses a write midway:
// the page shows the transfers move, then the three that passed with their serial numbers, the
// one that failed with its error and hint, and the counts.
TEST(StationBrowser, FollowsAFleetRunToItsEnd) {
  const std::string chromium = findChromium();
  if (chromium.empty()) {
    if (browserRequired()) FAIL() << "QVO_REQUIRE_BROWSER=1 but chromium is not installed";
    GTEST_SKIP() << "chromium is not installed";
  }
  StationBench bench;
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::string job;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> args{"--line-rate", "115200"};
    if (i == 2) args.insert(args.end(), {"--refuse-write", "0x78000"});  // halfway through
    sims.push_back(std::make_unique<SimProcess>(args));
    ASSERT_TRUE(sims.back()->started());
    job += "[[board]]\nname = \"bench-" + std::to_string(i + 1) + "\"\ndevice = \"" +
           sims.back()->ptyPath() + "\"\n";
  }
  std::string image(64 * 1024, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + (i >> 8));
  bench.write("app.bin", image);
  bench.write("bench.toml", job +
                                "[[step]]\ncommand = \"update\"\nfilename = \"app.bin\"\n"
                                "[[step]]\ncommand = \"info\"\n");

  BackgroundProcess fleet(QVO_ZIGBEE_BIN,
                          {"fleet", bench.path("bench.toml"), "--run-dir", bench.path("run"),
                           "--json", "--serve", "127.0.0.1:0", "--serve-linger", "60"},
                          bench.path("fleet.err"));
  ASSERT_TRUE(fleet.running());
  ASSERT_TRUE(fleet.waitForOutput("\"fleet_serve\"", kServeWait))
      << fleet.output() << readText(bench.path("fleet.err"));
  const std::string url = servedUrl(fleet.output());
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << fleet.output();

  BackgroundProcess browser(
      chromium,
      {"--headless=new", "--no-sandbox", "--disable-gpu", "--remote-debugging-port=0",
       "--user-data-dir=" + bench.path("chromium"), "--window-size=1366,768", "about:blank"},
      bench.path("chromium.err"));
  const auto endpoint = readDevToolsEndpoint(bench.path("chromium"), kBrowserStartWait);
  ASSERT_TRUE(endpoint) << "chromium wrote no DevToolsActivePort; see "
                        << bench.path("chromium.err");
  DevToolsPage page(*endpoint, url);

  // While the run works: a transfer's percent goes up between two looks at the same tile.
  const auto first_look = lookUntil(page, kRisingWait, [](const nlohmann::json& look) {
    return runningPercent(look).has_value();
  });
  EXPECT_EQ(first_look["tiles"].size(), 4u) << first_look.dump(1);
  const auto first = runningPercent(first_look);
  ASSERT_TRUE(first) << "no tile showed a running transfer: " << first_look.dump(1);
  const std::string board = first->first;
  const int before = first->second;
  const auto later = lookUntil(page, kRisingWait, [&](const nlohmann::json& look) {
    const auto now = percentOf(look, board);
    return !now || *now > before;
  });
  const auto after = percentOf(later, board);
  ASSERT_TRUE(after) << board << " stopped running before its percent rose from " << before << ": "
                     << later.dump(1);
  EXPECT_GT(*after, before) << board;

  // After the run: the final states, the failed board's error and hint, and the counts.
  auto last = lookUntil(page, kFinishWait,
                        [](const nlohmann::json& look) { return look["finished"] == true; });
  ASSERT_EQ(last["finished"], true) << last.dump(1) << fleet.output();
  // The verdict from across the room, and in a background tab's title.
  EXPECT_EQ(last["run_state"], "failed 1") << last.dump(1);
  EXPECT_EQ(last["run_state_colour"], "rgb(176, 39, 29)") << "the failed colour";
  EXPECT_GE(last["run_state_px"].get<double>(), 2 * last["header_other_px"].get<double>())
      << "the verdict is the largest thing in the header";
  EXPECT_EQ(last["error_word_break"], "normal") << "errors break between words";
  EXPECT_NE(last["title"].get<std::string>().find("1 failed, 3 passed"), std::string::npos)
      << last["title"];
  ASSERT_EQ(last["tiles"].size(), 4u) << last.dump(1);
  std::map<std::string, std::string> states;
  for (const auto& tile : last["tiles"]) {
    states[tile["board"]] = tile["state"];
    EXPECT_EQ(tile["word"], tile["state"]) << tile.dump();
    if (tile["state"] == "passed") {
      EXPECT_NE(tile["serial"], "") << "serial not shown: " << tile;
      EXPECT_EQ(tile["bar_now"], "100") << tile;
    }
  }
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"bench-1", "passed"},
                                                        {"bench-2", "passed"},
                                                        {"bench-3", "failed"},
                                                        {"bench-4", "passed"}}));
  const auto& failed = last["tiles"][2];
  EXPECT_NE(failed["error"], "") << failed.dump();
  EXPECT_NE(failed["hint"], "") << failed.dump();
  EXPECT_TRUE(failed["error_shown"] && failed["hint_shown"]) << failed.dump();
  EXPECT_FALSE(last["tiles"][0]["hint_shown"]) << "a passed tile shows a hint";
  EXPECT_EQ(last["counts"], (nlohmann::json{{"waiting", "0"},
                                            {"running", "0"},
                                            {"passed", "3"},
                                            {"failed", "1"},
                                            {"interrupted", "0"},
                                            {"not_run", "0"}}));

  // On a phone, scrolled down: the failed board is the first tile and the header stays.
  page.setViewport(390, 500);
  page.evaluate("window.scrollTo(0, document.body.scrollHeight), true");
  const auto phone = lookUntil(page, kServerGoneWait, [](const nlohmann::json& look) {
    return look["tiles"][2]["top"] < look["tiles"][0]["top"];
  });
  double first_top = phone["tiles"][0]["top"];
  std::string first_board = phone["tiles"][0]["board"];
  for (const auto& tile : phone["tiles"])
    if (tile["top"].get<double>() < first_top) {
      first_top = tile["top"];
      first_board = tile["board"];
    }
  EXPECT_EQ(first_board, "bench-3") << phone.dump(1);
  EXPECT_TRUE(phone["header_on_screen"]) << phone.dump(1);
  page.setViewport(1366, 768);

  const Bytes png = page.screenshot();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  std::ofstream(QVO_STATION_SCREENSHOT, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

  // The run lingers to serve the page; Ctrl+C ends it. The page then says it is no longer live
  // and keeps what it showed.
  fleet.signal(SIGINT);
  const auto status = fleet.waitForExit(kFleetStopWait);
  ASSERT_TRUE(status) << "the fleet run did not end after Ctrl+C";
  EXPECT_EQ(*status, 1) << "a board failed: the run's status, not the interrupt's";
  EXPECT_NE(fleet.output().find("\"event\":\"fleet_summary\""), std::string::npos);
  auto gone = lookUntil(page, kServerGoneWait, [](const nlohmann::json& look) {
    return look["run_state"].get<std::string>().find("disconnected") != std::string::npos;
  });
  EXPECT_EQ(gone["run_state"], "failed 1, disconnected");
  for (auto* look : {&gone, &last})
    for (auto& tile : (*look)["tiles"]) tile.erase("top");  // the page may have scrolled
  EXPECT_EQ(gone["tiles"], last["tiles"]);
  EXPECT_EQ(gone["counts"], last["counts"]);
}

}  // namespace
}  // namespace qvo::e2e
