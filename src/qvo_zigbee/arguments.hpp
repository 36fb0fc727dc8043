#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qvo {

struct Arguments;
using FlowFunc = int (*)(const Arguments&);

// One record per run, a field per option (named after the long option).
struct Arguments {
  std::string command;  // empty: no sub-command
  std::string device;
  int64_t baudrate = 115200;
  int64_t protocol_version = 13;
  std::string debug = "ERROR";
  std::optional<std::string> debug_filename;
  std::string debug_format = "%(levelname)-8s [%(asctime)s]  %(message)s";
  std::string filename;                // update, bootloader, se
  std::string mode;                    // radiotest: "PKG"; pti: "True"
  std::string freq = "2P4GHZ";         // radiotest
  int64_t channel = 11;                // radiotest
  int64_t power = 180;                 // radiotest
  int64_t timeout = 1000;              // radiotest, milliseconds
  bool opened_modem = false;           // radiotest
  int64_t new_ = 0;                    // uart: the new rate (positional "new")
  int64_t pti_baud = 460800;           // pti
  int64_t dbm = -1;                    // radio_power; -1: not given
  int64_t raw = -1;                    // radio_power; -1: not given
  FlowFunc flow = nullptr;
};

}  // namespace qvo
