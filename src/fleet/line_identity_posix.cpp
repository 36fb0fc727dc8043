#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "common/strfmt.hpp"
#include "fleet/line_identity.hpp"

namespace qvo::fleet {

// A second device node of one terminal (as containers make them) has its own path and inode
// but the same device number.
std::string localLineIdentity(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
    return strfmt("char %u:%u", major(st.st_rdev), minor(st.st_rdev));
  std::error_code ec;
  const auto real = std::filesystem::canonical(device, ec);
  return "path " + (ec ? std::filesystem::path(device).lexically_normal() : real).string();
}

bool localLineExists(const std::string& device) {
  struct stat st {};
  return ::stat(device.c_str(), &st) == 0;
}

}  // namespace qvo::fleet
