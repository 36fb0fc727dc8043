#include "sim_report.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace pomelo {

nlohmann::json stateDocument(const Board& board, const LineCounters& line,
                             const std::string& pty_path, bool final) {
  const InfoFields& info = board.info();
  return {
      {"pty", pty_path},
      {"pid", static_cast<int>(getpid())},
      {"final", final},
      {"mode", modeName(board.mode())},
      {"versions",
       {{"sdk_version", info.sdk_version},
        {"se_version", info.se_version},
        {"bootloader_version", info.bootloader_version}}},
      {"flash", toJson(board.flash().ranges())},
      {"board", toJson(board.record())},
      {"line",
       {{"bytes_to_host", line.bytes_to_host},
        {"bytes_from_host", line.bytes_from_host},
        {"line_rate", line.line_rate}}},
  };
}

Bytes flashImage(const SparseFlash& flash, uint32_t& base) {
  const auto ranges = flash.ranges();
  base = 0;
  if (ranges.empty()) return {};
  base = ranges.front().address;
  const uint64_t end = uint64_t{ranges.back().address} + ranges.back().length;
  return flash.read(base, end - base);
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace pomelo
