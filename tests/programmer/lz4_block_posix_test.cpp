// The block codec against liblz4, the reference implementation.
#include <gtest/gtest.h>
#include <lz4.h>

#include <random>

#include "programmer/lz4_block.hpp"

namespace qvo::pkqvo {
namespace {

TEST(Lz4BlockAgainstLiblz4, EachDecodesWhatTheOtherMakes) {
  std::mt19937 gen(3);
  // The format ends a block with at least five literals and allows no match in fewer than 13
  // bytes, so 5 and 13 sit at its limits. 70000 exceeds the largest match offset, 65535.
  for (size_t size : {size_t{0}, size_t{5}, size_t{13}, size_t{300}, size_t{70000}}) {
    Bytes data(size);
    // Of every 97 bytes, 60 repeat with period 7 and 37 are random, so both matches and literals
    // occur.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i % 97 < 60 ? i % 7 : gen());
    const Bytes ours = lz4Compress(data);
    // The spare byte gives size 0 a real buffer and lets output that is one byte too long show up
    // in n.
    Bytes restored(size + 1);
    const int n = LZ4_decompress_safe(
        reinterpret_cast<const char*>(ours.data()), reinterpret_cast<char*>(restored.data()),
        static_cast<int>(ours.size()), static_cast<int>(restored.size()));
    ASSERT_EQ(n, static_cast<int>(size));
    restored.resize(size);
    EXPECT_EQ(restored, data) << size;

    Bytes theirs(LZ4_compressBound(static_cast<int>(size)));
    theirs.resize(LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                       reinterpret_cast<char*>(theirs.data()),
                                       static_cast<int>(size), static_cast<int>(theirs.size())));
    EXPECT_EQ(lz4Decompress(theirs, size), data) << size;
  }
}

}  // namespace
}  // namespace qvo::pkqvo
