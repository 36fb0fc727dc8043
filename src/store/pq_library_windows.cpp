#include "store/pq_library.hpp"

namespace qvo::store {

// Debian has no libpq for mingw-w64: the Windows build records into SQLite only.
const PqApi* loadPq(std::string& why) {
  why = "the Windows build of qvo_zigbee has no PostgreSQL client";
  return nullptr;
}

}  // namespace qvo::store
