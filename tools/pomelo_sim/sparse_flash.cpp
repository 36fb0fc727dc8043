#include "sparse_flash.hpp"

#include <algorithm>

namespace pomelo {

namespace {

uint64_t endOf(const std::pair<const uint32_t, Bytes>& run) {
  return uint64_t{run.first} + run.second.size();
}

}  // namespace

// An upgrade writes one piece after another at rising addresses, so the run that the write
// starts in grows in place; copying the whole run for each piece made an upgrade quadratic.
void SparseFlash::write(uint32_t address, ByteSpan data) {
  if (data.empty()) return;
  const uint64_t start = address;
  uint64_t end = start + data.size();
  // The first run that overlaps or touches [start, end).
  auto it = runs_.upper_bound(address);
  if (it != runs_.begin() && endOf(*std::prev(it)) >= start) --it;
  if (it == runs_.end() || it->first > end) {
    runs_.emplace(address, Bytes(data.begin(), data.end()));
    return;
  }
  if (it->first > start) {  // the write reaches below the run: it starts a new one
    it = runs_.emplace_hint(it, address, Bytes{});
  }
  const uint64_t base = it->first;
  Bytes& run = it->second;
  // Absorb every later run that overlaps or touches [start, end).
  for (auto next = std::next(it); next != runs_.end() && next->first <= end;) {
    end = std::max(end, endOf(*next));
    if (run.size() < end - base) run.resize(end - base, 0xFF);
    std::copy(next->second.begin(), next->second.end(), run.begin() + (next->first - base));
    next = runs_.erase(next);
  }
  if (run.size() < end - base) run.resize(end - base, 0xFF);
  std::copy(data.begin(), data.end(), run.begin() + (start - base));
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
