#include "common/platform.hpp"

namespace qvo {

std::string platformName() {
  return "Windows";
}

char pathListSeparator() {
  return ';';
}

}  // namespace qvo
