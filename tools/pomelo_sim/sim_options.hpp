#pragma once
#include <optional>
#include <string>
#include <vector>

#include "board_config.hpp"

namespace pomelo {

// The simulator's command line: the board it plays and how it reports.
struct SimOptions {
  BoardConfig board;
  std::optional<std::string> state_file;
  std::optional<std::string> flash_dump;
  std::optional<std::string> air_dir;  // the shared air's directory (--air)
  uint32_t line_rate = 0;              // baud; 0 passes bytes at once
  int log_level = 40;                  // qvo::log level number
  bool help = false;
};

struct ParseOutcome {
  std::optional<SimOptions> options;  // absent on a usage error
  std::string error;
};

ParseOutcome parseSimOptions(const std::vector<std::string>& args);
std::string simHelpText();

}  // namespace pomelo
