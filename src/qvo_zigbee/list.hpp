#pragma once
#include <string>
#include <vector>

#include "port/qvo_serialport.hpp"

namespace qvo {

// The `list` report: one line per port, sorted by device name in character-code order, which
// is the order in which a "vidpid:...#index" alias counts the ports of one vid:pid. Columns:
// device, vid:pid in hex, serial number, description, and the vidpid alias that names the port
// ("-" where a column has nothing, and as the alias of a port that is not a USB device).
// A port whose USB serial number another port shares ends with the mark "shared-serial"; lines
// without one are unchanged by it. No ports: one line saying so.
std::string portListText(std::vector<PortRecord> records);

}  // namespace qvo
