#pragma once
#include <string>

namespace qvo {

// printf-style formatting into a std::string; the texts of this tool are printf patterns.
std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qvo
