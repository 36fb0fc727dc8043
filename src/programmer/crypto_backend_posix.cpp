// MD5 and the AES block through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <climits>

#include "programmer/crypto_backend.hpp"

namespace qvo::pkqvo {

std::optional<Md5Digest> md5(ByteSpan data) {
  Md5Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr) != 1 ||
      len != out.size())
    return std::nullopt;
  return out;
}

struct Aes256Ecb::State {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free};
  bool ready = false;
};

Aes256Ecb::Aes256Ecb(const AesKey& key) : state_(std::make_unique<State>()) {
  EVP_CIPHER_CTX* ctx = state_->ctx.get();
  state_->ready =
      ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) == 1;
  if (state_->ready) EVP_CIPHER_CTX_set_padding(ctx, 0);
}

Aes256Ecb::~Aes256Ecb() = default;

bool Aes256Ecb::ready() const {
  return state_->ready;
}

bool Aes256Ecb::encrypt(const uint8_t* in, uint8_t* out, size_t len) {
  if (!state_->ready || len > INT_MAX) return false;
  int out_len = 0;
  return EVP_EncryptUpdate(state_->ctx.get(), out, &out_len, in, static_cast<int>(len)) == 1 &&
         static_cast<size_t>(out_len) == len;
}

}  // namespace qvo::pkqvo
