#pragma once
#include <optional>
#include <string>

namespace qvo::test {

// Sets the process's TZ variable (nullopt removes it) and makes the C library read it again;
// one source file per system.
void setTimeZone(const std::optional<std::string>& tz);

}  // namespace qvo::test
