#include "qvo_zigbee/diagnosis.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvo_zigbee/qvo_zigbee.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

class DiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override { clearDiagnosis(); }
  void TearDown() override { clearDiagnosis(); }
};

TEST_F(DiagnosisTest, OneErrorRecordAndTheRunKeepsTheLast) {
  test::LogCapture log;
  diagnose({"cannot open /dev/ttyUSB9: No such file or directory", "plug the board in"});
  diagnose({"second", ""});
  EXPECT_EQ(log.text(),
            "ERROR cannot open /dev/ttyUSB9: No such file or directory. Hint: plug the board in\n"
            "ERROR second\n");
  ASSERT_TRUE(lastDiagnosis());
  EXPECT_EQ(lastDiagnosis()->error, "second");
  EXPECT_EQ(lastDiagnosis()->hint, "");
}

TEST_F(DiagnosisTest, RememberedWithoutALogRecord) {
  test::LogCapture log;
  rememberDiagnosis({"e", "h"});
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(lastDiagnosis()->hint, "h");
}

int runMain(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  return Main(static_cast<int>(argv.size()), argv.data());
}

// A log that cannot be set up prints nothing, yet the run still knows why it failed.
TEST_F(DiagnosisTest, LogSetUpFailureIsKeptSilently) {
  ::testing::internal::CaptureStderr();
  const std::string nowhere = "/nonexistent-" + std::to_string(::getpid()) + "/run.log";
  EXPECT_EQ(runMain({"qvo_zigbee", "info", "-d", "/dev/null", "-dbgo", nowhere}), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(lastDiagnosis());
  EXPECT_NE(lastDiagnosis()->error.find(nowhere), std::string::npos);
  EXPECT_NE(lastDiagnosis()->hint.find("-dbgo"), std::string::npos);
}

}  // namespace
}  // namespace qvo
