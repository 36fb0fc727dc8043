/*
 * Takes the station name from the host name and the user from the process's effective user id.
 */
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "store/station_identity.hpp"

namespace qvo::store {

std::string stationName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string osUserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user id without a passwd entry is recorded as its number.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::to_string(geteuid());
  return found->pw_name;
}

}  // namespace qvo::store
