#pragma once
// A PostgreSQL server of the system's package for a test: initdb in a new temporary folder,
// listening on a Unix socket there and no TCP port, stopped and removed at the end. As root
// (ctest in CI) it runs as the `postgres` user, since initdb refuses root.
#include <memory>
#include <string>

namespace qvo::test {

class PostgresServer {
 public:
  // nullptr and `why` when the server's programs are missing or it does not start.
  static std::unique_ptr<PostgresServer> start(std::string& why);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // postgresql:///NAME?host=DIR&user=qvo
  std::string url(const std::string& database) const;
  bool createDatabase(const std::string& name);
  bool stop();
  bool startAgain();

 private:
  explicit PostgresServer(std::string dir, std::string bin);
  bool asServer(const std::string& command);  // a shell command as the server's user

  std::string dir_;
  std::string bin_;
  bool running_ = false;
};

// QVO_REQUIRE_POSTGRES=1: a missing server fails the tests instead of skipping them.
bool postgresRequired();

}  // namespace qvo::test
