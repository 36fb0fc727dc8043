#pragma once
// The store's cases, run against each engine: SQLite in the unit tests, PostgreSQL in the tests
// labelled postgresql (tests/postgres).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace qvo::test {

struct StoreEngine {
  std::string name;
  // The location of a new, empty store.
  std::function<std::string()> new_store;
  // Why the engine cannot be tested here (its server is missing); unset: always can.
  std::function<std::optional<std::string>()> unavailable{};
};

class StoreCases : public ::testing::TestWithParam<StoreEngine> {
 protected:
  void SetUp() override {
    if (!GetParam().unavailable) return;
    if (const auto why = GetParam().unavailable()) GTEST_SKIP() << *why;
  }
  std::string newStore() { return GetParam().new_store(); }
};

inline std::string engineName(const ::testing::TestParamInfo<StoreEngine>& info) {
  return info.param.name;
}

}  // namespace qvo::test
