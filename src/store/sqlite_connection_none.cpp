// A build without SQLite (the Windows cross build: Debian has no SQLite for mingw-w64).
#include "store/sql_connection.hpp"
#include "store/store.hpp"

namespace qvo::store {

bool haveSqlite() {
  return false;
}

std::unique_ptr<SqlConnection> openSqlite(const std::string&) {
  throw StoreError("this build of qvo_zigbee has no SQLite store; give --no-store");
}

}  // namespace qvo::store
