// MD5, SHA-256 and the AES block through OpenSSL's libcrypto.
//
// The one-shot MD5 and SHA-256 and the raw AES block functions are used rather than EVP: linked
// from the static archive they bring only themselves, where EVP brings the whole provider machinery
// (3 MB and 16,000 relocations that every start of the tool would pay for). OpenSSL 3 marks
// them deprecated but keeps them for the 3.x series.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "programmer/crypto_backend.hpp"

namespace qvo::pkqvo {

std::optional<Md5Digest> md5(ByteSpan data) {
  Md5Digest out{};
  if (MD5(data.data(), data.size(), out.data()) == nullptr) return std::nullopt;
  return out;
}

std::optional<Sha256Digest> sha256(ByteSpan data) {
  Sha256Digest out{};
  if (SHA256(data.data(), data.size(), out.data()) == nullptr) return std::nullopt;
  return out;
}

struct Aes256Ecb::State {
  AES_KEY key{};
  bool ready = false;
};

Aes256Ecb::Aes256Ecb(const AesKey& key) : state_(std::make_unique<State>()) {
  state_->ready =
      AES_set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &state_->key) == 0;
}

Aes256Ecb::~Aes256Ecb() = default;

bool Aes256Ecb::ready() const {
  return state_->ready;
}

bool Aes256Ecb::encrypt(const uint8_t* in, uint8_t* out, size_t len) {
  if (!state_->ready || len % AES_BLOCK_SIZE != 0) return false;
  for (size_t at = 0; at < len; at += AES_BLOCK_SIZE) AES_encrypt(in + at, out + at, &state_->key);
  return true;
}

}  // namespace qvo::pkqvo
