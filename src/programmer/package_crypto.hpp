#pragma once
// Checksums and the package cipher: CRC-32 (zlib), MD5, SHA-256 and AES-256 (the system's
// cryptography, crypto_backend.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/qvo_aux.hpp"

namespace qvo::pkqvo {

using Md5Digest = std::array<uint8_t, 16>;
using Sha256Digest = std::array<uint8_t, 32>;
using AesKey = std::array<uint8_t, 32>;
using AesIv = std::array<uint8_t, 16>;

// CRC-32/ISO-HDLC; `crc32Update` continues a running value (start with 0).
uint32_t crc32(ByteSpan data);
uint32_t crc32Update(uint32_t crc, ByteSpan data);

// nullopt only when the system's cryptography fails.
std::optional<Md5Digest> md5(ByteSpan data);
// The results store names job files and images by it.
std::optional<Sha256Digest> sha256(ByteSpan data);

// Counter block k+1: the last four bytes, big-endian, plus one modulo 2^32.
AesIv nextCounterBlock(const AesIv& counter);

// AES-256 in counter mode with the package's 32-bit counter, in place (encrypts and
// decrypts alike). false when the system's cryptography fails.
bool aes256CtrXor(const AesKey& key, const AesIv& iv, std::span<uint8_t> data);

}  // namespace qvo::pkqvo
