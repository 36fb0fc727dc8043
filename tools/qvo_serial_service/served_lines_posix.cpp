// POSIX side of the served lines: a line is the character device a name resolves to.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>

#include "served_lines.hpp"

namespace qvo::service {

// Unix98 pseudo-terminal slaves: /dev/pts/N, majors 136 to 143.
bool pseudoTerminal(const LineIdentity& line) {
  const unsigned m = major(line.rdev);
  return line.real_path.rfind("/dev/pts/", 0) == 0 || (m >= 136 && m <= 143);
}

std::optional<LineIdentity> serialDevice(const std::string& name) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (!::realpath(name.c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISCHR(st.st_mode))
    return std::nullopt;
  return LineIdentity{resolved, st.st_rdev};
}

}  // namespace qvo::service
