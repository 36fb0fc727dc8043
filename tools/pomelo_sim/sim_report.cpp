/*
 * Produces what the simulator reports about a run: a JSON snapshot of the board and its line, the
 * written flash as one image, and percentiles of output delay. ReleaseLateness counts delays in
 * one bucket per microsecond, so memory stays fixed however long the run, and stateDocument reads
 * its median and 90th percentile.
 */
#include "sim_report.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/regular_file.hpp"

namespace pomelo {

nlohmann::json stateDocument(const Board& board, const LineCounters& line,
                             const std::string& pty_path, bool final) {
  const InfoFields& info = board.info();
  return {
      {"pty", pty_path},
      {"pid", static_cast<int>(getpid())},
      {"final", final},
      {"mode", modeName(board.mode())},
      {"protocol_version", board.protocolVersion()},
      {"versions",
       {{"sdk_version", info.sdk_version},
        {"se_version", info.se_version},
        {"bootloader_version", info.bootloader_version}}},
      {"flash", toJson(board.flash().ranges())},
      {"board", toJson(board.record())},
      {"line",
       {{"bytes_to_host", line.bytes_to_host},
        {"bytes_from_host", line.bytes_from_host},
        {"line_rate", line.line_rate},
        {"release_late_us",
         {{"count", line.release_late.count()},
          {"median", line.release_late.percentileUs(0.5)},
          {"p90", line.release_late.percentileUs(0.9)}}}}},
  };
}

void ReleaseLateness::add(Duration late) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
  // Negative delays count as 0 and long ones share the last bucket: 1500 us lands in 1000.
  ++buckets_[static_cast<size_t>(std::clamp<int64_t>(us, 0, kMaxUs))];
  ++count_;
}

uint32_t ReleaseLateness::percentileUs(double fraction) const {
  if (count_ == 0) return 0;
  // Rounds up to a whole rank: of 3 releases, 0.5 asks for the 2nd smallest.
  const auto wanted = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(count_)));
  uint64_t seen = 0;
  for (uint32_t us = 0; us < kMaxUs; ++us) {
    seen += buckets_[us];
    if (seen >= std::max<uint64_t>(wanted, 1)) return us;
  }
  return kMaxUs;
}

Bytes flashImage(const SparseFlash& flash, uint32_t& base) {
  const auto ranges = flash.ranges();
  base = 0;
  if (ranges.empty()) return {};
  // Relies on ranges() being in ascending address order.
  base = ranges.front().address;
  // Summed in 64 bits so that a range ending at the top of the 32-bit address space does not wrap
  // to 0.
  const uint64_t end = uint64_t{ranges.back().address} + ranges.back().length;
  return flash.read(base, end - base);
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  const auto written = qvo::writeWholeFile(path, qvo::ByteSpan(bytes, content.size()), true, false);
  return written.result == qvo::FileWrite::Result::Written;
}

}  // namespace pomelo
