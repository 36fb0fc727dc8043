#include "sparse_flash.hpp"

#include <algorithm>

namespace pomelo {

namespace {

uint64_t endOf(const std::pair<const uint32_t, Bytes>& run) {
  return uint64_t{run.first} + run.second.size();
}

}  // namespace

void SparseFlash::write(uint32_t address, ByteSpan data) {
  if (data.empty()) return;
  uint64_t start = address;
  uint64_t end = start + data.size();
  // Absorb every run that overlaps or touches [start, end).
  auto it = runs_.upper_bound(address);
  if (it != runs_.begin() && endOf(*std::prev(it)) >= start) --it;
  Bytes merged;
  uint64_t merged_start = start;
  std::vector<std::pair<uint32_t, Bytes>> absorbed;
  while (it != runs_.end() && it->first <= end) {
    merged_start = std::min<uint64_t>(merged_start, it->first);
    end = std::max(end, endOf(*it));
    absorbed.emplace_back(it->first, std::move(it->second));
    it = runs_.erase(it);
  }
  merged.assign(end - merged_start, 0xFF);
  for (auto& [a, bytes] : absorbed)
    std::copy(bytes.begin(), bytes.end(), merged.begin() + (a - merged_start));
  std::copy(data.begin(), data.end(), merged.begin() + (start - merged_start));
  runs_.emplace(static_cast<uint32_t>(merged_start), std::move(merged));
}

Bytes SparseFlash::read(uint32_t address, size_t length) const {
  Bytes out(length, 0xFF);
  const uint64_t start = address;
  const uint64_t end = start + length;
  auto it = runs_.upper_bound(address);
  if (it != runs_.begin()) --it;
  for (; it != runs_.end() && it->first < end; ++it) {
    const uint64_t from = std::max<uint64_t>(start, it->first);
    const uint64_t to = std::min(end, endOf(*it));
    for (uint64_t a = from; a < to; ++a) out[a - start] = it->second[a - it->first];
  }
  return out;
}

Bytes SparseFlash::runFrom(uint32_t address) const {
  auto it = runs_.upper_bound(address);
  if (it == runs_.begin()) return {};
  --it;
  if (endOf(*it) <= address) return {};
  return Bytes(it->second.begin() + (address - it->first), it->second.end());
}

std::vector<SparseFlash::Range> SparseFlash::ranges() const {
  std::vector<Range> out;
  for (const auto& [a, bytes] : runs_) out.push_back({a, static_cast<uint32_t>(bytes.size())});
  return out;
}

}  // namespace pomelo
