// The store's cases on a PostgreSQL server that the program starts itself (labelled postgresql
// in CTest: skipped where no server is installed, unless QVO_REQUIRE_POSTGRES=1).
#include <gtest/gtest.h>

#include <atomic>

#include "store/location.hpp"
#include "store/store.hpp"
#include "store/store_cases.hpp"
#include "support/postgres_server.hpp"

namespace qvo::test {

namespace {

// Borrowed from the environment below and null outside the time between its SetUp and TearDown, or
// when the server did not start; server_problem then holds the reason.
PostgresServer* server = nullptr;
std::string server_problem;

// Owns the one server that all tests of the program share. googletest calls SetUp before the first
// test and TearDown after the last.
class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { server_ = PostgresServer::start(server_problem), server = server_.get(); }
  void TearDown() override {
    // The shared pointer is cleared first, so postgres() cannot hand out a server that is being
    // destroyed.
    server = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<PostgresServer> server_;
};

// Registered while static objects are initialised, before the tests run. googletest takes
// ownership and deletes the environment, so nothing here may do so.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

}  // namespace

// The running server, or the test skipped (failed when one is required).
PostgresServer* postgres() {
  if (!server) {
    // This failure is not fatal: the function still returns null and the caller goes on to skip,
    // but the failure stays recorded.
    if (postgresRequired()) ADD_FAILURE() << "QVO_REQUIRE_POSTGRES=1 but " << server_problem;
  }
  return server;
}

std::string newPostgresStore() {
  // The counter gives each call a database of its own, store_1, then store_2 and so on, so no test
  // sees the records of another.
  static std::atomic<int> count{0};
  const std::string name = "store_" + std::to_string(++count);
  // Without a database the URL names a socket folder that does not exist. Opening it fails,
  // instead of reaching some other server on the machine.
  if (!server || !server->createDatabase(name)) return "postgresql:///nothing?host=/nonexistent";
  return server->url(name);
}

namespace {

// An empty result means that the engine can be used; otherwise the text is the reason.
std::optional<std::string> postgresUnavailable() {
  if (postgres()) return std::nullopt;
  return server_problem;
}

// The functions are passed, not their results, because the parameters are built before SetUp has
// started the server.
INSTANTIATE_TEST_SUITE_P(Postgres, StoreCases,
                         ::testing::Values(StoreEngine{"Postgres", newPostgresStore,
                                                       postgresUnavailable}),
                         engineName);

TEST(PostgresStore, AServerThatIsNotThereIsAClearErrorWithoutThePassword) {
  try {
    store::openStore("postgresql:///qvo?host=/nonexistent&user=qvo&connect_timeout=2");
    FAIL();
  } catch (const store::StoreError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("cannot open the store postgresql:///qvo?host=/nonexistent"),
              std::string::npos)
        << message;
    // A host that begins with a slash is a folder of Unix sockets to libpq, which looks there for
    // a file named after the port, 5432 by default. No server is needed, so this test never skips.
    EXPECT_NE(message.find("/nonexistent/.s.PGSQL.5432"), std::string::npos) << message;
  }
}

TEST(PostgresStore, AValueWithANulByteIsRefusedNotCut) {
  if (!postgres()) GTEST_SKIP() << server_problem;
  auto st = store::openStore(newPostgresStore());
  st->beginRun({.run_id = "r1"});
  store::StepRecord s;
  s.run_id = "r1";
  // The length is given because construction from the bare literal would stop at the NUL and store
  // a plain "b". PostgreSQL text cannot hold a NUL byte.
  s.board = std::string("b\0x", 3);
  s.result = "passed";
  EXPECT_THROW(st->addStep(s), store::StoreError);
  // The refusal must leave no row at all, not one with a shortened board name.
  EXPECT_TRUE(st->select({}).empty());
}

}  // namespace
}  // namespace qvo::test
