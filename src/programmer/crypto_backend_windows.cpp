// MD5, SHA-256 and the AES block through Windows' BCrypt (Cryptography API: Next Generation).
#include <windows.h>
// <windows.h> first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "programmer/crypto_backend.hpp"

namespace qvo::pkqvo {

namespace {

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

// An algorithm provider that closes itself.
class Provider {
 public:
  explicit Provider(LPCWSTR algorithm) {
    if (!succeeded(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) handle_ = nullptr;
  }
  ~Provider() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

namespace {

// The digest of `data` by a BCrypt hash algorithm, into `out` (its size is the digest's).
bool digestOf(LPCWSTR algorithm, ByteSpan data, std::span<uint8_t> out) {
  Provider provider(algorithm);
  if (!provider.get()) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!succeeded(BCryptCreateHash(provider.get(), &hash, nullptr, 0, nullptr, 0, 0))) return false;
  bool ok = true;
  // BCryptHashData takes a ULONG length: feed large inputs in pieces.
  for (ByteSpan rest = data; ok && !rest.empty();) {
    const size_t n = std::min<size_t>(rest.size(), ULONG_MAX);
    ok = succeeded(BCryptHashData(hash, const_cast<PUCHAR>(rest.data()), static_cast<ULONG>(n), 0));
    rest = rest.subspan(n);
  }
  ok = ok && succeeded(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  BCryptDestroyHash(hash);
  return ok;
}

}  // namespace

std::optional<Md5Digest> md5(ByteSpan data) {
  Md5Digest out{};
  if (!digestOf(BCRYPT_MD5_ALGORITHM, data, out)) return std::nullopt;
  return out;
}

std::optional<Sha256Digest> sha256(ByteSpan data) {
  Sha256Digest out{};
  if (!digestOf(BCRYPT_SHA256_ALGORITHM, data, out)) return std::nullopt;
  return out;
}

struct Aes256Ecb::State {
  Provider provider{BCRYPT_AES_ALGORITHM};
  BCRYPT_KEY_HANDLE key = nullptr;

  ~State() {
    if (key) BCryptDestroyKey(key);
  }
};

Aes256Ecb::Aes256Ecb(const AesKey& key) : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE aes = state_->provider.get();
  if (!aes) return;
  // BCrypt's modes carry the counter through all sixteen bytes; the package's counter wraps in
  // four, so only the raw block cipher (ECB) is asked for.
  auto mode = const_cast<PWSTR>(BCRYPT_CHAIN_MODE_ECB);
  if (!succeeded(BCryptSetProperty(aes, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                   sizeof(BCRYPT_CHAIN_MODE_ECB), 0)))
    return;
  BCRYPT_KEY_HANDLE handle = nullptr;
  if (succeeded(BCryptGenerateSymmetricKey(aes, &handle, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                           static_cast<ULONG>(key.size()), 0)))
    state_->key = handle;
}

Aes256Ecb::~Aes256Ecb() = default;

bool Aes256Ecb::ready() const {
  return state_->key != nullptr;
}

bool Aes256Ecb::encrypt(const uint8_t* in, uint8_t* out, size_t len) {
  if (!ready() || len > ULONG_MAX || len % 16 != 0) return false;
  ULONG written = 0;
  const NTSTATUS status =
      BCryptEncrypt(state_->key, const_cast<PUCHAR>(in), static_cast<ULONG>(len), nullptr, nullptr,
                    0, out, static_cast<ULONG>(len), &written, 0);
  return succeeded(status) && written == len;
}

}  // namespace qvo::pkqvo
