#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "board.hpp"

namespace pomelo {

// Bytes that crossed the line, counted where they enter and leave the pseudo-terminal.
struct LineCounters {
  uint64_t bytes_to_host = 0;
  uint64_t bytes_from_host = 0;
  uint32_t line_rate = 0;
};

// The state file's document.
nlohmann::json stateDocument(const Board& board, const LineCounters& line,
                             const std::string& pty_path, bool final);

// The written flash from its lowest to its highest written address, gaps as 0xFF.
Bytes flashImage(const SparseFlash& flash, uint32_t& base);

// Writes a temporary file beside `path` and renames it over `path`, so readers never see half.
bool writeFileAtomically(const std::string& path, const std::string& content);

}  // namespace pomelo
