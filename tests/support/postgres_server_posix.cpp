/*
 * Runs a throwaway PostgreSQL server through its command-line programs, with data, socket and logs
 * in one temporary folder. start creates the folder, runs initdb and hands over to startAgain; the
 * destructor stops the server and removes the folder. stop and startAgain leave the data in place,
 * so a test can restart the server in between.
 */
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/postgres_server.hpp"

namespace qvo::test {

namespace {

namespace fs = std::filesystem;

// The newest server of the system's packages: /usr/lib/postgresql/15/bin.
std::string serverBin() {
  std::error_code ec;
  std::string best;
  // With the error code, a missing folder gives an empty range instead of an exception, and start
  // then reports that no server is installed.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb", ec) && bin.string() > best) best = bin.string();
  }
  return best;
}

}  // namespace

PostgresServer::PostgresServer(std::string dir, std::string bin)
    : dir_(std::move(dir)), bin_(std::move(bin)) {}

bool PostgresServer::asServer(const std::string& command) {
  // The command sits inside single quotes, so it must contain none itself. The redirection is
  // outside them and is opened by the calling user's shell.
  const std::string wrapped =
      geteuid() == 0 ? "runuser -u postgres -- sh -c '" + command + "'" : "sh -c '" + command + "'";
  return std::system((wrapped + " >>" + dir_ + "/commands.log 2>&1").c_str()) == 0;
}

std::unique_ptr<PostgresServer> PostgresServer::start(std::string& why) {
  const std::string bin = serverBin();
  if (bin.empty()) {
    why = "no PostgreSQL server installed (/usr/lib/postgresql/*/bin/initdb)";
    return nullptr;
  }
  char templ[] = "/tmp/qvo_pg_XXXXXX";
  if (!mkdtemp(templ)) {
    why = "mkdtemp failed";
    return nullptr;
  }
  // Owned from here on: each early return below removes the folder through the destructor.
  std::unique_ptr<PostgresServer> server(new PostgresServer(templ, bin));
  if (geteuid() == 0) {
    const passwd* user = getpwnam("postgres");
    // mkdtemp makes the folder accessible to its owner only, so root must hand it over before the
    // postgres user can work in it.
    if (!user || chown(templ, user->pw_uid, user->pw_gid) != 0) {
      why = "no postgres user to run the server as";
      return nullptr;
    }
  }
  const std::string& d = server->dir_;
  if (!server->asServer(bin + "/initdb -D " + d + "/data -A trust -U qvo")) {
    why = "initdb failed (" + d + "/commands.log)";
    return nullptr;
  }
  if (!server->startAgain()) {
    why = "the server did not start (" + d + "/log)";
    return nullptr;
  }
  return server;
}

PostgresServer::~PostgresServer() {
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PostgresServer::url(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + dir_ + "&user=qvo";
}

bool PostgresServer::createDatabase(const std::string& name) {
  // The name goes into the shell line unquoted, so it must be a plain word.
  return std::system((bin_ + "/createdb -h " + dir_ + " -U qvo " + name + " >>" + dir_ +
                      "/commands.log 2>&1")
                         .c_str()) == 0;
}

bool PostgresServer::stop() {
  if (!running_) return true;
  // If pg_ctl fails the server still counts as running, and a later stop tries again.
  running_ = !asServer(bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w stop");
  return !running_;
}

bool PostgresServer::startAgain() {
  running_ = asServer(bin_ + "/pg_ctl -D " + dir_ + "/data -o \"-k " + dir_ +
                      " -c listen_addresses=\" -l " + dir_ + "/log -w start");
  return running_;
}

bool postgresRequired() {
  const char* required = std::getenv("QVO_REQUIRE_POSTGRES");
  return required && std::string(required) == "1";
}

}  // namespace qvo::test
