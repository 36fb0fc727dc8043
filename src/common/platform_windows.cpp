/*
 * Gives the banner a fixed name, without querying the system.
 */
#include "common/platform.hpp"

namespace qvo {

std::string platformName() {
  return "Windows";
}

}  // namespace qvo
