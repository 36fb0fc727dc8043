/*
 * Fixed answers for Windows, where a colon already follows drive letters in paths.
 */
#include "platform/platform_name.hpp"

namespace qvo {

std::string platformName() {
  return "Windows";
}

char pathListSeparator() {
  return ';';
}

}  // namespace qvo
