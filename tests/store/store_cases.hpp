#pragma once
// The store's cases, run against each engine: SQLite in the unit tests, PostgreSQL in the tests
// labelled postgresql (tests/postgres).
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qvo::test {

struct StoreEngine {
  std::string name;
  // The location of a new, empty store.
  std::function<std::string()> new_store;
};

class StoreCases : public ::testing::TestWithParam<StoreEngine> {
 protected:
  std::string newStore() { return GetParam().new_store(); }
};

inline std::string engineName(const ::testing::TestParamInfo<StoreEngine>& info) {
  return info.param.name;
}

}  // namespace qvo::test
