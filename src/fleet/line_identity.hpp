#pragma once
// What makes two names of a local serial line the same line, so that a job cannot give one
// line to two boards. One source file per system implements this.
#include <string>

namespace qvo::fleet {

// POSIX: the device number (st_rdev) of a character device, else the real path. Windows: the
// COM port's number, else the name in upper case. The name as given when it names nothing.
std::string localLineIdentity(const std::string& device);

// Whether the name names a file (POSIX); Windows' port names are not files, and true there.
bool localLineExists(const std::string& device);

}  // namespace qvo::fleet
