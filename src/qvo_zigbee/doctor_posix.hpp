#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qvo_zigbee/doctor.hpp"

namespace qvo {

// Who runs the tool: the user and the groups of this session (not those of /etc/group, which
// a new membership reaches only at the next login).
struct HostIdentity {
  unsigned uid = 0;
  std::string user;
  std::vector<unsigned> gids;
};

// The Linux checks, reading every fact below `root` ("/" for the machine itself, a fixture tree
// in tests): sys/class/tty and the USB devices it links to, proc (processes, their names and
// open files), etc/group, dev, the udev rule folders and the brltty program. `device` is a
// device path: its holder is looked for, and it must exist.
std::vector<HostCheck> linuxChecks(const std::filesystem::path& root, const HostIdentity& who,
                                   const std::optional<std::string>& device);

}  // namespace qvo
