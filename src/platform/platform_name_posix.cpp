/*
 * Takes the system's name from uname at run time, "Unknown" if that fails.
 */
#include <sys/utsname.h>

#include "platform/platform_name.hpp"

namespace qvo {

std::string platformName() {
  utsname names{};
  if (::uname(&names) != 0) return "Unknown";
  return names.sysname;
}

char pathListSeparator() {
  return ':';
}

}  // namespace qvo
