#pragma once
#include <string>

namespace qvo {

// The operating system's name for the banner ("Linux", "Windows"); one source file per system.
std::string platformName();

// The separator of path lists in environment variables such as PATH: ':', or ';' on Windows.
char pathListSeparator();

}  // namespace qvo
