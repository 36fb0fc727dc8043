#include "programmer/package_crypto.hpp"

#include <algorithm>
#include <cmath>

// Written here rather than taken from zlib and libcrypto: loading and relocating libcrypto cost
// the tool more start-up time than all its other libraries, for a cipher that only bootloader
// packages use. The tests hold the published vectors of each function.
namespace qvo::pkqvo {

namespace {

// ---- CRC-32/ISO-HDLC: reflected polynomial 0xEDB88320 -----------------------------------------

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// ---- MD5 (RFC 1321) ------------------------------------------------------------------------

constexpr uint32_t rotl(uint32_t x, int s) {
  return (x << s) | (x >> (32 - s));
}

constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * |sin(i + 1)|), made on first use.
const std::array<uint32_t, 64>& md5Sines() {
  static const std::array<uint32_t, 64> table = [] {
    std::array<uint32_t, 64> t{};
    for (size_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<uint32_t>(
          std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
    return t;
  }();
  return table;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void md5Block(std::array<uint32_t, 4>& h, const uint8_t* block) {
  const auto& sines = md5Sines();
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = le32(block + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f = 0;
    int g = 0;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
    }
    f += a + sines[static_cast<size_t>(i)] + m[g];
    a = d;
    d = c;
    c = b;
    b += rotl(f, kMd5Shift[i / 16][i % 4]);
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

// ---- AES-256 encryption (FIPS-197), the only direction counter mode needs --------------------

constexpr uint8_t xtime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

constexpr uint8_t rotl8(uint8_t x, int s) {
  return static_cast<uint8_t>((x << s) | (x >> (8 - s)));
}

// The S-box from its definition: the inverse in GF(2^8) (through powers of the generator 3),
// then the affine map.
constexpr std::array<uint8_t, 256> makeSbox() {
  std::array<uint8_t, 256> power{}, log{};
  uint8_t p = 1;
  for (int i = 0; i < 255; ++i) {
    power[static_cast<size_t>(i)] = p;
    log[p] = static_cast<uint8_t>(i);
    p = static_cast<uint8_t>(p ^ xtime(p));  // times 3
  }
  std::array<uint8_t, 256> sbox{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t inv = x == 0 ? 0 : power[(255 - log[static_cast<size_t>(x)]) % 255];
    sbox[static_cast<size_t>(x)] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^
                                                        rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
  }
  return sbox;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();
constexpr int kRounds = 14;
using RoundKeys = std::array<uint8_t, 16 * (kRounds + 1)>;

RoundKeys expandKey(const AesKey& key) {
  RoundKeys w{};
  std::copy(key.begin(), key.end(), w.begin());
  uint8_t rcon = 1;
  for (size_t i = 8; i < w.size() / 4; ++i) {
    uint8_t t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
    if (i % 8 == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
      rcon = xtime(rcon);
    } else if (i % 8 == 4) {
      for (uint8_t& b : t) b = kSbox[b];
    }
    for (size_t k = 0; k < 4; ++k) w[4 * i + k] = static_cast<uint8_t>(w[4 * (i - 8) + k] ^ t[k]);
  }
  return w;
}

// The state is column after column, as the block's bytes come.
void subBytesShiftRows(std::array<uint8_t, 16>& s) {
  const std::array<uint8_t, 16> in = s;
  for (size_t c = 0; c < 4; ++c)
    for (size_t r = 0; r < 4; ++r) s[r + 4 * c] = kSbox[in[r + 4 * ((c + r) % 4)]];
}

void mixColumns(std::array<uint8_t, 16>& s) {
  for (size_t c = 0; c < 4; ++c) {
    uint8_t* col = &s[4 * c];
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    const uint8_t all = static_cast<uint8_t>(a0 ^ a1 ^ a2 ^ a3);
    col[0] = static_cast<uint8_t>(a0 ^ all ^ xtime(static_cast<uint8_t>(a0 ^ a1)));
    col[1] = static_cast<uint8_t>(a1 ^ all ^ xtime(static_cast<uint8_t>(a1 ^ a2)));
    col[2] = static_cast<uint8_t>(a2 ^ all ^ xtime(static_cast<uint8_t>(a2 ^ a3)));
    col[3] = static_cast<uint8_t>(a3 ^ all ^ xtime(static_cast<uint8_t>(a3 ^ a0)));
  }
}

void addRoundKey(std::array<uint8_t, 16>& s, const RoundKeys& w, int round) {
  for (size_t i = 0; i < 16; ++i) s[i] ^= w[16 * static_cast<size_t>(round) + i];
}

std::array<uint8_t, 16> encryptBlock(const RoundKeys& w, const AesIv& in) {
  std::array<uint8_t, 16> s = in;
  addRoundKey(s, w, 0);
  for (int round = 1; round < kRounds; ++round) {
    subBytesShiftRows(s);
    mixColumns(s);
    addRoundKey(s, w, round);
  }
  subBytesShiftRows(s);
  addRoundKey(s, w, kRounds);
  return s;
}

}  // namespace

uint32_t crc32Update(uint32_t crc, ByteSpan data) {
  uint32_t c = ~crc;
  for (uint8_t b : data) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t crc32(ByteSpan data) {
  return crc32Update(0, data);
}

std::optional<Md5Digest> md5(ByteSpan data) {
  std::array<uint32_t, 4> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  const size_t whole = data.size() / 64 * 64;
  for (size_t at = 0; at < whole; at += 64) md5Block(h, data.data() + at);
  // The rest, the 0x80 marker, zeros, and the length in bits as 64 bits little-endian.
  uint8_t tail[128] = {};
  const size_t rest = data.size() - whole;
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end(), tail);
  tail[rest] = 0x80;
  const size_t tail_len = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  for (size_t i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t at = 0; at < tail_len; at += 64) md5Block(h, tail + at);
  Md5Digest out{};
  for (size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return out;
}

AesIv nextCounterBlock(const AesIv& counter) {
  AesIv next = counter;
  for (size_t i = next.size(); i-- > next.size() - 4;)
    if (++next[i] != 0) break;  // the carry stops at byte 12
  return next;
}

// The package counter wraps in its last four bytes, not across all sixteen.
bool aes256CtrXor(const AesKey& key, const AesIv& iv, std::span<uint8_t> data) {
  const RoundKeys w = expandKey(key);
  AesIv counter = iv;
  for (size_t done = 0; done < data.size(); done += 16) {
    const std::array<uint8_t, 16> stream = encryptBlock(w, counter);
    const size_t n = std::min<size_t>(16, data.size() - done);
    for (size_t i = 0; i < n; ++i) data[done + i] ^= stream[i];
    counter = nextCounterBlock(counter);
  }
  return true;
}

}  // namespace qvo::pkqvo
