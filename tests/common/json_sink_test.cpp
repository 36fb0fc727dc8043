/*
 * Checks the JSON form of console output: one object per line, written to a string stream. The
 * fixture puts a JsonSink behind a Console, each test makes ordinary console calls, and the text
 * is then compared literally where key order matters or parsed by events() where only values do.
 */
#include "common/json_sink.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "common/qvo_aux.hpp"

namespace qvo {
namespace {

using nlohmann::json;

// Every line of `text` parsed; a line that is not one JSON object fails the test.
std::vector<json> events(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, a bad line gives a discarded value, which is not an object, so
    // the check below reports the line instead of the test ending in a throw.
    json parsed = json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << line;
    out.push_back(parsed);
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is unfinished";
  return out;
}

class JsonSinkTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  Console console;
  void SetUp() override { console.setSink(std::make_shared<JsonSink>(&out)); }
};

TEST_F(JsonSinkTest, StepsRecordsAndResultAreOneObjectPerLineWithTheEventFirst) {
  console.finallizeStepStatus("Openning port", "OK");
  console.print("\t\tplain report text\n");  // nor is report text
  console.printNL();
  // The text argument is for other sinks and must not show up here. Inside the record the keys
  // come out sorted, text before value, although they are given the other way round; only event is
  // moved to the front.
  console.printRecord("version", {{"version", {{"value", 7}, {"text", "00000007"}}}},
                      "\t\tSDK VERSION: \t\t00000007\n");
  console.printResult(-1, "Connect port fail", "check the cable");
  EXPECT_EQ(out.str(),
            "{\"event\":\"step\",\"step\":\"Openning port\",\"result\":\"OK\"}\n"
            "{\"event\":\"version\",\"version\":{\"text\":\"00000007\",\"value\":7}}\n"
            "{\"event\":\"result\",\"status\":-1,\"error\":\"Connect port fail\","
            "\"hint\":\"check the cable\"}\n");
}

// A script (and a fleet run's view) learns what is under way while a status line is open, once
// per opening however often its spinner is redrawn.
TEST_F(JsonSinkTest, StatusLineIsAnEventOncePerOpening) {
  for (const char* frame : {"", "[|]", "[/]"})
    console.printStatus(std::string("Waiting for update") + frame);
  // Closing the step is what lets the same status text count as a new opening on the next call.
  console.recordStep("Waiting for update", "OK");
  console.printStatus("Waiting for update");
  console.finallizeStepStatus("", "TIMEOUT", "Waiting for update");
  EXPECT_EQ(out.str(),
            "{\"event\":\"status\",\"step\":\"Waiting for update\"}\n"
            "{\"event\":\"step\",\"step\":\"Waiting for update\",\"result\":\"OK\"}\n"
            "{\"event\":\"status\",\"step\":\"Waiting for update\"}\n"
            "{\"event\":\"step\",\"step\":\"Waiting for update\",\"result\":\"TIMEOUT\"}\n");
}

TEST_F(JsonSinkTest, ProgressComesAtMostOncePerWholePercentWithBytes) {
  const uint64_t total = 100000;
  // One piece is 0.048 %, so about 21 pieces share each whole percent and none is skipped. Percent
  // 1, for example, is first reached at 1008 bytes.
  for (uint64_t done = 0; done < total; done += 48)
    console.printProgress("Writing data", done, total);
  console.finallizeStepStatus("Writing data", "OK");
  const std::vector<json> all = events(out.str());
  ASSERT_EQ(all.size(), 101u);  // 0 % to 99 %, then the step
  int last = -1;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    const json& e = all[i];
    ASSERT_EQ(e["event"], "progress");
    EXPECT_EQ(e["step"], "Writing data");
    EXPECT_EQ(e["total"], total);
    const double percent = e["percent"].get<double>();
    // The sink rounds to a tenth, so the reported value may be off by half of one.
    EXPECT_NEAR(percent, e["bytes"].get<double>() * 100.0 / total, 0.05);
    EXPECT_EQ(static_cast<int>(percent), last + 1);
    last = static_cast<int>(percent);
  }
  EXPECT_EQ(all.back()["event"], "step");
}

TEST_F(JsonSinkTest, PercentIsRoundedToATenthAndASecondTransferStartsAgain) {
  // This overload gets a percentage only, so the event has no byte count; 47.93 becomes 47.9.
  console.printStatus("Writing data", 47.93);
  console.finallizeStepStatus("Writing data", "OK");
  console.printStatus("Writing data", 0);
  const std::vector<json> all = events(out.str());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["percent"], 47.9);
  EXPECT_FALSE(all[0].contains("bytes"));
  EXPECT_EQ(all[2]["percent"], 0.0);
}

TEST_F(JsonSinkTest, BytesThatAreNotUtf8AreReplacedNotThrown) {
  // Neither byte can occur in UTF-8, and each one becomes its own U+FFFD, which is EF BF BD.
  console.printRecord("info", {{"mfg_string", std::string("Pomelo\xff\xfe")}}, "");
  const std::vector<json> all = events(out.str());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["mfg_string"], "Pomelo\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qvo
