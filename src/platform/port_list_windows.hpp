#pragma once
// Windows only: what SetupAPI says of the COM ports beyond the listing (doctor shows it).
#include <string>
#include <vector>

namespace qvo {

struct ComPortInstance {
  std::string name;         // "COM5"
  std::string instance_id;  // "USB\VID_10C4&PID_EA60\0001"
};

// The COM ports that have a device node, with its instance id.
std::vector<ComPortInstance> comPortInstances();

}  // namespace qvo
