// The store's cases on SQLite, and what is SQLite's alone.
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "store/location.hpp"
#include "store/sql_connection.hpp"
#include "store/store.hpp"
#include "store/store_cases.hpp"

namespace qvo::test {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test program's SQLite stores, removed at exit.
class SqliteFolder {
 public:
  // mkdtemp writes the final name over the X's, so the template has to be a writable array and not
  // a pointer to a literal.
  SqliteFolder() {
    char templ[] = "/tmp/qvo_sqlite_XXXXXX";
    if (mkdtemp(templ)) dir_ = templ;
  }
  ~SqliteFolder() {
    // With an error code remove_all reports a failed removal instead of throwing, and a throw out
    // of a destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Gives out a path and creates nothing; the file appears when a store is opened there. The
  // counter makes the names differ: store1.sqlite, then store2.sqlite.
  std::string next() { return dir_ + "/store" + std::to_string(++count_) + ".sqlite"; }

 private:
  std::string dir_;
  std::atomic<int> count_{0};
};

// Made at the first call, so a run that needs no SQLite path makes no folder, and destroyed at
// normal program exit, which removes the files.
SqliteFolder& folder() {
  static SqliteFolder f;
  return f;
}

// Runs the shared cases against SQLite. The lambda is called when a location is wanted, not here,
// so the folder is not made during static initialisation.
INSTANTIATE_TEST_SUITE_P(Sqlite, StoreCases,
                         ::testing::Values(StoreEngine{"Sqlite", [] { return folder().next(); }}),
                         engineName);

TEST(SqliteStore, IsAFileInWalModeThatAnSqlClientReads) {
  const std::string path = folder().next();
  // The store is closed again at once. SQLite records WAL mode in the file itself, so the separate
  // connection below still reports it.
  store::openStore(path);
  auto c = store::openConnection(path);
  EXPECT_EQ(c->query("PRAGMA journal_mode")[0][0], "wal");
  // Sorted by name because SQLite promises no order without it, and the checks below go by
  // position.
  const auto tables = c->query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0][0], "board_steps");
  EXPECT_EQ(tables[1][0], "qvo_schema");
  EXPECT_EQ(tables[2][0], "runs");
}

TEST(SqliteStore, AFolderThatIsNotThereIsAClearError) {
  try {
    store::openStore("/nonexistent/folder/store.sqlite");
    // FAIL returns from the test and throws nothing, so the handler below does not see it.
    FAIL();
  } catch (const store::StoreError& e) {
    // Looks for a part of the message, which leaves room for the engine's own reason after the
    // path.
    EXPECT_NE(std::string(e.what()).find("cannot open the store /nonexistent/folder/store.sqlite"),
              std::string::npos)
        << e.what();
  }
}

TEST(StoreLocation, PasswordsInAUrlAreRefusedAndNeverShown) {
  struct Case {
    std::string location;
    bool refused;
    std::string shown;
  };
  // A user name alone is accepted; a password is refused both after the user name and as a query
  // parameter, each time it occurs. In line:p@ss@db the password reaches to the last @, so p@ss is
  // hidden whole. A file name has no password to hide, but its line break is shown as \x0A to keep
  // the output on one line.
  const Case cases[] = {
      {"postgresql://db.factory/results", false, "postgresql://db.factory/results"},
      {"postgresql:///results?host=/run/postgresql", false,
       "postgresql:///results?host=/run/postgresql"},
      {"postgresql://line@db/results?sslmode=verify-full", false,
       "postgresql://line@db/results?sslmode=verify-full"},
      {"postgresql://line:s3cret@db/results", true, "postgresql://line:***@db/results"},
      {"postgres://line:p@ss@db:5432/r", true, "postgres://line:***@db:5432/r"},
      {"postgresql://db/r?sslmode=require&password=s3cret", true,
       "postgresql://db/r?sslmode=require&password=***"},
      {"postgresql://db/r?password=a&password=b", true,
       "postgresql://db/r?password=***&password=***"},
      {"results.sqlite", false, "results.sqlite"},
      {"odd\nname.sqlite", false, "odd\\x0Aname.sqlite"},
  };
  for (const Case& c : cases) {
    const auto problem = store::passwordProblem(c.location);
    EXPECT_EQ(problem.has_value(), c.refused) << c.location;
    if (problem) {
      // The refusal has to name the place where a password may go instead, and must not repeat the
      // password.
      EXPECT_NE(problem->find("~/.pgpass"), std::string::npos);
      EXPECT_EQ(problem->find("s3cret"), std::string::npos);
    }
    EXPECT_EQ(store::shownLocation(c.location), c.shown);
  }
  EXPECT_THROW(store::openStore("postgresql://line:s3cret@db/results"), store::StoreError);
}

// The store goes into the parent of the run directory. A slash at the end does not count as a
// further level, so /bench/runs/r1/ gives /bench/runs, and a bare name gives the current folder.
// Paths compare by their parts without a look at the disk, so the leading ./ is part of what is
// expected.
TEST(StoreLocation, TheDefaultStoreIsBesideTheRunDirectories) {
  EXPECT_EQ(store::defaultStoreFor("qvo_runs/20261218T055700Z"),
            fs::path("qvo_runs/qvo_results.sqlite"));
  EXPECT_EQ(store::defaultStoreFor("/bench/runs/r1/"), fs::path("/bench/runs/qvo_results.sqlite"));
  EXPECT_EQ(store::defaultStoreFor("r1"), fs::path("./qvo_results.sqlite"));
  EXPECT_EQ(store::defaultStore(), fs::path("qvo_runs/qvo_results.sqlite"));
}

}  // namespace
}  // namespace qvo::test
