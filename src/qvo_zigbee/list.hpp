#pragma once
#include <string>
#include <vector>

#include "common/qvo_serialport.hpp"

namespace qvo {

// The `list` report: one line per port, sorted by device name in character-code order, which
// is the order in which a "vidpid:...#index" alias counts the ports of one vid:pid. Columns:
// device, vid:pid in hex, serial number, description, and the vidpid alias that names the port
// ("-" where a column has nothing, and as the alias of a port that is not a USB device).
// No ports: one line saying so.
std::string portListText(std::vector<PortRecord> records);

}  // namespace qvo
