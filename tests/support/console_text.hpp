#pragma once
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/strfmt.hpp"
#include "support/time_zone.hpp"

namespace qvo::test {

inline constexpr const char* kDots = "..............................";

// A completed step line as the console draws it, without the leading "\r" and the final "\n".
inline std::string stepText(const std::string& text, const std::string& result) {
  return strfmt("%-40s %s%30s", text.c_str(), kDots, result.c_str());
}

// Local-time renderings are compared in UTC, so expected texts do not depend on the machine.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setTimeZone("UTC0");  // the form both POSIX and the Windows C runtime read
  }
  void TearDown() override { setTimeZone(saved_tz_); }

 private:
  std::optional<std::string> saved_tz_;
};

}  // namespace qvo::test
