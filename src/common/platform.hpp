#pragma once
#include <string>

namespace qvo {

// The operating system's name for the banner ("Linux", "Windows"); one source file per system.
std::string platformName();

}  // namespace qvo
