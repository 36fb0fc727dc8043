/*
 * Checks the CRC-32, MD5 and AES-256-CTR helpers against published values and against each other.
 * The cipher tests fix one counter rule: the first 12 bytes of the counter block stay constant and
 * the last 4 are a big-endian number that wraps on its own. aes256CtrXor must step by the same
 * rule as nextCounterBlock, which the long-stream test checks by comparing one call with many
 * one-block calls.
 */
#include "programmer/package_crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qvo::pkqvo {
namespace {

// Takes two digits per byte; a leftover last digit is ignored.
Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

template <size_t N>
std::array<uint8_t, N> arr(std::string_view text) {
  // Shorter text leaves zeros at the end. The text must not decode to more than N bytes, as the
  // copy below does not check the room.
  std::array<uint8_t, N> a{};
  const auto b = hex(text);
  std::copy(b.begin(), b.end(), a.begin());
  return a;
}

TEST(PackageChecksums, KnownValues) {
  const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32(digits), 0xCBF43926u);  // CRC-32/ISO-HDLC check value
  // crc32Update continues from a finished CRC, so hashing 4 bytes and then 5 must equal hashing
  // all 9 at once.
  EXPECT_EQ(crc32Update(crc32(ByteSpan(digits).first(4)), ByteSpan(digits).subspan(4)),
            0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(md5(abc), (arr<16>("900150983cd24fb0d6963f7d28e17f72")));  // RFC 1321
}

// NIST SP 800-38A, F.5.5 CTR-AES256.Encrypt (F.5.6 decrypts the same way).
const auto kNistKey = arr<32>("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// The last byte is already 0xff, so the second block needs a carry: fcfdfeff becomes fcfdff00.
const auto kNistCounter = arr<16>("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const Bytes kNistPlain =
    hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Bytes kNistCipher =
    hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
        "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");

TEST(PackageCipher, MatchesNistCtrAes256Vectors) {
  Bytes data = kNistPlain;
  ASSERT_TRUE(aes256CtrXor(kNistKey, kNistCounter, data));
  EXPECT_EQ(data, kNistCipher);
  // XOR with the same keystream undoes itself, so one function serves both directions.
  ASSERT_TRUE(aes256CtrXor(kNistKey, kNistCounter, data));
  EXPECT_EQ(data, kNistPlain);
  // A length that is not a whole number of blocks keeps its length and its prefix.
  Bytes partial(kNistPlain.begin(), kNistPlain.begin() + 20);
  ASSERT_TRUE(aes256CtrXor(kNistKey, kNistCounter, partial));
  EXPECT_EQ(partial, Bytes(kNistCipher.begin(), kNistCipher.begin() + 20));
}

TEST(PackageCipher, CounterCarryStaysInTheLastFourBytes) {
  struct Case {
    std::string from, to;
  };
  // A full 128-bit increment would fail the first two rows; it would turn the block of all ff into
  // all zeros.
  const Case cases[] = {
      {"000102030405060708090a0bffffffff", "000102030405060708090a0b00000000"},
      {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffff00000000"},
      {"000102030405060708090a0b000000ff", "000102030405060708090a0b00000100"},
      {"000102030405060708090a0b00fffffe", "000102030405060708090a0b00ffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(nextCounterBlock(arr<16>(c.from)), arr<16>(c.to)) << c.from;
}

TEST(PackageCipher, KeystreamWrapsTheCounterWithoutTouchingTheNonce) {
  const auto nonce = "a0a1a2a3a4a5a6a7a8a9aaab";
  // Zeros XORed with the keystream give the keystream itself, so the blocks can be compared
  // directly.
  Bytes across(32, 0);
  ASSERT_TRUE(aes256CtrXor(kNistKey, arr<16>(std::string(nonce) + "ffffffff"), across));
  Bytes after_wrap(16, 0);
  ASSERT_TRUE(aes256CtrXor(kNistKey, arr<16>(std::string(nonce) + "00000000"), after_wrap));
  EXPECT_EQ(Bytes(across.begin() + 16, across.end()), after_wrap);
}

TEST(PackageCipher, LongStreamsEqualBlockByBlockEncryption) {
  // Longer than one internal batch, so batch joins are covered.
  const size_t blocks = 600;
  Bytes whole(blocks * 16 + 5);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 31);
  Bytes pieces = whole;
  // The counter word 0xfffffe00 is 512 below the wrap, so the blocks from index 512 on, out of
  // 601, run with a wrapped counter.
  const auto iv = arr<16>("00112233445566778899aabbfffffe00");
  ASSERT_TRUE(aes256CtrXor(kNistKey, iv, whole));
  AesIv counter = iv;
  for (size_t at = 0; at < pieces.size(); at += 16) {
    const size_t n = std::min<size_t>(16, pieces.size() - at);
    // Each call starts a fresh keystream at its counter, so pieces must begin on 16-byte
    // boundaries. The last piece has only 5 bytes.
    ASSERT_TRUE(aes256CtrXor(kNistKey, counter, std::span(pieces).subspan(at, n)));
    counter = nextCounterBlock(counter);
  }
  EXPECT_EQ(whole, pieces);
}

}  // namespace
}  // namespace qvo::pkqvo
