/*
 * Encodes and decodes bare LZ4 blocks, which do not record their decompressed size, so the caller
 * must supply it to decompress. The compressor walks the input once with a hash table of earlier
 * positions and emits a sequence for each match it takes, followed by a closing run of literals.
 * The decompressor replays those sequences and checks each length and offset against both buffers
 * before copying.
 */
#include "programmer/lz4_block.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qvo::pkqvo {

namespace {

constexpr size_t kMinMatch = 4;
// The format's end rules: the last five bytes are literals, and the last match starts at least
// twelve bytes before the end.
constexpr size_t kLastLiterals = 5;
constexpr size_t kMatchStartLimit = 12;
constexpr size_t kMaxOffset = 65535;
constexpr unsigned kHashBits = 12;

// Copies because p may be unaligned. Values are only compared and hashed, so the host's byte order
// does not affect validity.
uint32_t read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t hashOf(uint32_t sequence) {
  return (sequence * 2654435761u) >> (32 - kHashBits);
}

// A length beyond its token's nibble: 255s, then the rest.
void putLength(Bytes& out, size_t rest) {
  // The run ends with a byte below 255, even a zero: 270 literals put 15 in the token, then 255
  // and 0.
  for (; rest >= 255; rest -= 255) out.push_back(255);
  out.push_back(static_cast<uint8_t>(rest));
}

void putSequence(Bytes& out, ByteSpan literals, size_t offset, size_t match_length) {
  const size_t lit = literals.size();
  // Wraps for match_length 0, the closing sequence; has_match guards its uses.
  const size_t extra_match = match_length - kMinMatch;
  const bool has_match = match_length != 0;
  out.push_back(static_cast<uint8_t>((std::min<size_t>(lit, 15) << 4) |
                                     (has_match ? std::min<size_t>(extra_match, 15) : 0)));
  if (lit >= 15) putLength(out, lit - 15);
  out.insert(out.end(), literals.begin(), literals.end());
  if (!has_match) return;
  out.push_back(static_cast<uint8_t>(offset & 0xFF));
  out.push_back(static_cast<uint8_t>(offset >> 8));
  if (extra_match >= 15) putLength(out, extra_match - 15);
}

// A length continued past its nibble; false when the block ends inside it.
bool takeLength(ByteSpan block, size_t& pos, size_t& length) {
  for (;;) {
    if (pos >= block.size()) return false;
    const uint8_t b = block[pos++];
    length += b;
    if (b != 255) return true;
  }
}

}  // namespace

Bytes lz4Compress(ByteSpan data) {
  Bytes out;
  out.reserve(data.size() + data.size() / 255 + 16);
  const size_t n = data.size();
  size_t anchor = 0;
  // Keeps n - kMatchStartLimit from wrapping. With 13 bytes only position 0 is tried.
  if (n > kMatchStartLimit) {
    std::vector<int64_t> table(size_t{1} << kHashBits, -1);
    const uint8_t* src = data.data();
    for (size_t ip = 0; ip < n - kMatchStartLimit;) {
      const uint32_t sequence = read32(src + ip);
      const uint32_t h = hashOf(sequence);
      const int64_t ref = table[h];
      table[h] = static_cast<int64_t>(ip);
      // Different sequences can share a slot, so the four bytes themselves are compared; the
      // distance must fit the two-byte offset.
      if (ref < 0 || ip - static_cast<size_t>(ref) > kMaxOffset || read32(src + ref) != sequence) {
        ++ip;
        continue;
      }
      size_t length = kMinMatch;
      while (ip + length < n - kLastLiterals && src[ref + length] == src[ip + length]) ++length;
      putSequence(out, data.subspan(anchor, ip - anchor), ip - static_cast<size_t>(ref), length);
      ip += length;
      anchor = ip;
    }
  }
  // Runs even without matches: empty input becomes the single byte 0.
  putSequence(out, data.subspan(anchor), 0, 0);
  return out;
}

std::optional<Bytes> lz4Decompress(ByteSpan block, size_t size) {
  Bytes out;
  out.reserve(size);
  size_t pos = 0;
  while (pos < block.size()) {
    const uint8_t token = block[pos++];
    size_t literals = token >> 4;
    if (literals == 15 && !takeLength(block, pos, literals)) return std::nullopt;
    // Neither subtraction can wrap, since pos and out.size() never pass their limits.
    if (literals > block.size() - pos || literals > size - out.size()) return std::nullopt;
    out.insert(out.end(), block.begin() + pos, block.begin() + pos + literals);
    pos += literals;
    if (pos == block.size()) break;  // the last sequence has literals only
    if (block.size() - pos < 2) return std::nullopt;
    const size_t offset = block[pos] | (block[pos + 1] << 8);
    pos += 2;
    size_t length = token & 0x0F;
    if (length == 15 && !takeLength(block, pos, length)) return std::nullopt;
    length += kMinMatch;
    // An offset of 0 would point at the byte about to be written.
    if (offset == 0 || offset > out.size() || length > size - out.size()) return std::nullopt;
    // Byte by byte: a match may overlap the bytes it copies.
    for (size_t i = 0, from = out.size() - offset; i < length; ++i) out.push_back(out[from + i]);
  }
  if (out.size() != size) return std::nullopt;
  return out;
}

}  // namespace qvo::pkqvo
