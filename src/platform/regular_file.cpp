/*
 * Derives a hidden sibling name for a file, so that a finished temporary can be renamed into place
 * without leaving its folder.
 */
#include "platform/regular_file.hpp"

#include <random>

#include "common/strfmt.hpp"

namespace qvo {

std::string temporaryNameBeside(const std::string& path, const char* separators) {
  const size_t end_of_dir = path.find_last_of(separators);
  const size_t name_start = end_of_dir == std::string::npos ? 0 : end_of_dir + 1;
  std::random_device random;
  // The first draw is widened before the shift.
  const uint64_t suffix = (uint64_t{random()} << 32) | random();
  return path.substr(0, name_start) + "." + path.substr(name_start) +
         strfmt(".%016llx.tmp", static_cast<unsigned long long>(suffix));
}

}  // namespace qvo
