#pragma once
#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "board.hpp"

namespace pomelo {

// How late the board's output went out after its last byte was through the paced line: the
// simulator's own share of each exchange, which the line-rate bound would charge to the host.
class ReleaseLateness {
 public:
  void add(Duration late);
  uint64_t count() const { return count_; }
  // Whole microseconds that `fraction` of the releases were no later than; 0 with none.
  // Lateness past kMaxUs counts as kMaxUs.
  uint32_t percentileUs(double fraction) const;

  static constexpr uint32_t kMaxUs = 1000;

 private:
  std::array<uint64_t, kMaxUs + 1> buckets_{};
  uint64_t count_ = 0;
};

// Bytes that crossed the line, counted where they enter and leave the pseudo-terminal.
struct LineCounters {
  uint64_t bytes_to_host = 0;
  uint64_t bytes_from_host = 0;
  uint32_t line_rate = 0;
  ReleaseLateness release_late;
};

// The state file's document.
nlohmann::json stateDocument(const Board& board, const LineCounters& line,
                             const std::string& pty_path, bool final);

// The written flash from its lowest to its highest written address, gaps as 0xFF.
Bytes flashImage(const SparseFlash& flash, uint32_t& base);

// Writes a new temporary file of a random name beside `path` (never one someone placed there)
// and renames it over `path`, so readers never see half. False when `path` is not a regular
// file or the write fails.
bool writeFileAtomically(const std::string& path, const std::string& content);

}  // namespace pomelo
