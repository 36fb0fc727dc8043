// POSIX side of the served lines: a line is the character device a name resolves to.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>

#include "served_lines.hpp"

namespace qvo::service {

namespace {

constexpr long kDevptsMagic = 0x1cd1;  // devpts' f_type

}  // namespace

// /dev/ptmx is character device 5:2; devpts has a node of its own for it, /dev/pts/ptmx (5:2
// too on Linux, but named, and possibly numbered, by the mount), and a container may make more.
bool ptyMultiplexer(const LineIdentity& line) {
  if (major(line.rdev) == 5 && minor(line.rdev) == 2) return true;
  struct statfs fs {};
  const bool on_devpts = ::statfs(line.real_path.c_str(), &fs) == 0 && fs.f_type == kDevptsMagic;
  const size_t slash = line.real_path.rfind('/');
  return on_devpts && line.real_path.compare(slash + 1, std::string::npos, "ptmx") == 0;
}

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
