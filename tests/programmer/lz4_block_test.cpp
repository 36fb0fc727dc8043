/*
 * Tests the LZ4 block codec on its own, without another implementation. Samples of very different
 * shape go through compression and back, and blocks written by hand check that the decoder refuses
 * what is malformed. The decoder is told the size to expect and returns no value unless the block
 * yields exactly that many bytes.
 */
#include "programmer/lz4_block.hpp"

#include <gtest/gtest.h>

#include <random>

namespace qvo::pkqvo {
namespace {

// The engine's sequence is fixed by the standard, so a seed gives the same bytes on every platform
// and a failure can be repeated.
Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Inputs around the format's end rules, long runs whose lengths need extra bytes, and
// incompressible data.
std::vector<std::pair<const char*, Bytes>> samples() {
  Bytes text;
  for (int i = 0; i < 400; ++i) text.push_back(static_cast<uint8_t>("pomelo board "[i % 13]));
  Bytes mixed = randomBytes(3000, 1);
  mixed.insert(mixed.end(), 5000, 0xAA);
  mixed.insert(mixed.end(), text.begin(), text.end());
  return {{"empty", {}},
          {"one byte", {7}},
          {"twelve equal bytes", Bytes(12, 1)},
          {"thirteen equal bytes", Bytes(13, 1)},
          {"a long run", Bytes(100000, 0)},
          {"repeated text", text},
          {"random", randomBytes(70000, 2)},
          {"mixed", mixed}};
}

TEST(Lz4Block, RoundTripsAndShrinksWhatRepeats) {
  for (const auto& [name, data] : samples()) {
    const Bytes block = lz4Compress(data);
    EXPECT_EQ(lz4Decompress(block, data.size()), data) << name;
  }
  // Each extra length byte covers up to 255 bytes of a run, so 100000 zeros need about 393 of
  // them, well under the limit.
  EXPECT_LT(lz4Compress(Bytes(100000, 0)).size(), 1000u);
}

TEST(Lz4Block, RefusesMalformedBlocksAndOtherSizes) {
  // The high half of the first byte counts literals, the low half is the match length less 4, and
  // 15 in either means that more length bytes follow. In the last case 0x1F gives one literal and
  // a match of 4 + 15 + 100 = 119 bytes, far more than the 20 expected.
  const std::pair<const char*, Bytes> cases[] = {
      {"offset zero", {0x10, 'a', 0x00, 0x00, 0x00}},
      {"offset before the start", {0x10, 'a', 0x02, 0x00, 0x00}},
      {"literals cut off", {0x40, 'a', 'b'}},
      {"offset cut off", {0x10, 'a', 0x01}},
      {"literal length cut off", {0xF0, 255}},
      {"match length cut off", {0x1F, 'a', 0x01, 0x00}},
      {"match beyond the size", {0x1F, 'a', 0x01, 0x00, 100, 0x00}},
  };
  for (const auto& [name, block] : cases) EXPECT_EQ(lz4Decompress(block, 20), std::nullopt) << name;
  const Bytes block = lz4Compress(Bytes(50, 3));
  // The block holds 50 bytes, so a size one too small and one too large must both be refused.
  EXPECT_EQ(lz4Decompress(block, 49), std::nullopt);
  EXPECT_EQ(lz4Decompress(block, 51), std::nullopt);
}

}  // namespace
}  // namespace qvo::pkqvo
