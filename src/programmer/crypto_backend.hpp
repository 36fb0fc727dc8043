#pragma once
// What the package code asks of the system's cryptography: MD5 and the AES-256 block cipher.
// OpenSSL's libcrypto serves it on POSIX, Windows' BCrypt on Windows (one source file each).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "programmer/package_crypto.hpp"

namespace qvo::pkqvo {

// AES-256 in ECB mode without padding, keyed once: the package's counter mode is built on it.
class Aes256Ecb {
 public:
  explicit Aes256Ecb(const AesKey& key);
  ~Aes256Ecb();
  Aes256Ecb(const Aes256Ecb&) = delete;
  Aes256Ecb& operator=(const Aes256Ecb&) = delete;

  // false when the key could not be set up.
  bool ready() const;
  // Encrypts `len` bytes, a multiple of 16; false when the system fails.
  bool encrypt(const uint8_t* in, uint8_t* out, size_t len);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qvo::pkqvo
