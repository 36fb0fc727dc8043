#include "programmer/package_crypto.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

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

std::optional<Md5Digest> md5(ByteSpan data) {
  Md5Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr) != 1 ||
      len != out.size())
    return std::nullopt;
  return out;
}

AesIv nextCounterBlock(const AesIv& counter) {
  AesIv next = counter;
  for (size_t i = next.size(); i-- > next.size() - 4;)
    if (++next[i] != 0) break;  // the carry stops at byte 12
  return next;
}

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Keystream blocks are made in batches to keep the calls into libcrypto few.
constexpr size_t kBatchBlocks = 256;

bool encryptBlocks(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, size_t len) {
  int out_len = 0;
  return EVP_EncryptUpdate(ctx, out, &out_len, in, static_cast<int>(len)) == 1 &&
         static_cast<size_t>(out_len) == len;
}

}  // namespace

bool aes256CtrXor(const AesKey& key, const AesIv& iv, std::span<uint8_t> data) {
  // OpenSSL's own CTR mode carries into all sixteen bytes; the package counter wraps in four,
  // so the counter blocks are made here and only the block cipher comes from libcrypto.
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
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
    if (!encryptBlocks(ctx.get(), counters.data(), stream.data(), blocks * 16)) return false;
    for (size_t i = 0; i < n; ++i) data[done + i] ^= stream[i];
    done += n;
  }
  return true;
}

}  // namespace qvo::pkqvo
