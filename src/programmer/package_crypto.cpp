#include "programmer/package_crypto.hpp"

#include "programmer/crypto_backend.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace qvo::pkqvo {

uint32_t crc32Update(uint32_t crc, ByteSpan data) {
  // zlib takes at most UINT_MAX bytes per call.
  uLong value = crc;
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), UINT_MAX);
    value = ::crc32(value, data.data(), static_cast<uInt>(n));
    data = data.subspan(n);
  }
  return static_cast<uint32_t>(value);
}

uint32_t crc32(ByteSpan data) {
  return crc32Update(0, data);
}

AesIv nextCounterBlock(const AesIv& counter) {
  AesIv next = counter;
  for (size_t i = next.size(); i-- > next.size() - 4;)
    if (++next[i] != 0) break;  // the carry stops at byte 12
  return next;
}

namespace {

// Keystream blocks are made in batches to keep the calls into the system's cipher few.
constexpr size_t kBatchBlocks = 256;

}  // namespace

bool aes256CtrXor(const AesKey& key, const AesIv& iv, std::span<uint8_t> data) {
  // Library CTR modes carry into all sixteen bytes (BCrypt has none); the package counter wraps
  // in four, so the counter blocks are made here and only the block cipher comes from the system.
  Aes256Ecb cipher(key);
  if (!cipher.ready()) return false;
  std::array<uint8_t, kBatchBlocks * 16> counters{};
  std::array<uint8_t, kBatchBlocks * 16> stream{};
  AesIv counter = iv;
  for (size_t done = 0; done < data.size();) {
    const size_t n = std::min(data.size() - done, counters.size());
    const size_t blocks = (n + 15) / 16;
    for (size_t b = 0; b < blocks; ++b) {
      std::copy(counter.begin(), counter.end(), counters.begin() + b * 16);
      counter = nextCounterBlock(counter);
    }
    if (!cipher.encrypt(counters.data(), stream.data(), blocks * 16)) return false;
    for (size_t i = 0; i < n; ++i) data[done + i] ^= stream[i];
    done += n;
  }
  return true;
}

}  // namespace qvo::pkqvo
