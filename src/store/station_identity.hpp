#pragma once
// Who recorded a run: the station's host name and the operating-system user (one source file
// per system).
#include <string>

namespace qvo::store {

std::string stationName();  // "" when the system does not say
std::string osUserName();   // "" when the system does not say

}  // namespace qvo::store
