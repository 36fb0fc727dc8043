/*
 * Exercises printChecks, which turns a list of host-check results into console lines, an exit
 * status and, on failure, a stored diagnosis. The fixture sends the shared console into a string
 * stream and clears the last diagnosis before each test, so a test sees only what its own calls
 * left behind. One test reads the plain text form, the other the JSON form.
 */
#include "qvo_zigbee/doctor.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "common/json_sink.hpp"
#include "common/qvo_aux.hpp"
#include "qvo_zigbee/diagnosis.hpp"

namespace qvo {
namespace {

using Result = HostCheck::Result;

class DoctorReport : public ::testing::Test {
 protected:
  void SetUp() override {
    console().setStream(&out);
    clearDiagnosis();
  }
  // The stream and the JSON sink both point at `out`, so they are detached before the fixture
  // destroys it.
  void TearDown() override {
    console().setStream(nullptr);
    console().setSink(nullptr);
  }
  std::ostringstream out;
};

// A warning alone still passes; a failure makes the status 1 and the diagnosis counts it.
TEST_F(DoctorReport, OneLinePerCheckAndStatusOneOnlyWhenSomethingFailed) {
  EXPECT_EQ(printChecks({{"group", Result::Ok, "alice is in dialout"},
                         {"FTDI latency", Result::Warn, "16 ms", "a udev rule"}}),
            0);
  EXPECT_EQ(out.str(),
            "OK    group: alice is in dialout\n"
            "WARN  FTDI latency: 16 ms. Hint: a udev rule\n");
  EXPECT_FALSE(lastDiagnosis());
  out.str("");
  EXPECT_EQ(printChecks({{"serial ports", Result::Fail, "none", "plug it in"},
                         {"brltty", Result::Fail, "claims 1a86:7523", "remove it"}}),
            1);
  EXPECT_EQ(out.str(),
            "FAIL  serial ports: none. Hint: plug it in\n"
            "FAIL  brltty: claims 1a86:7523. Hint: remove it\n");
  ASSERT_TRUE(lastDiagnosis());
  EXPECT_EQ(lastDiagnosis()->error, "2 host checks failed");
}

TEST_F(DoctorReport, JsonGivesACheckEventEach) {
  console().setSink(std::make_shared<JsonSink>(&out));
  EXPECT_EQ(printChecks({{"ModemManager", Result::Warn, "running", "a rule"}}), 0);
  // Both sides are parsed, so key order and spacing do not count; a second event in the stream
  // would make the parse throw.
  EXPECT_EQ(nlohmann::json::parse(out.str()),
            nlohmann::json::parse(R"({"event":"check","check":"ModemManager","result":"WARN",
                                      "text":"running","hint":"a rule"})"));
}

}  // namespace
}  // namespace qvo
