#pragma once
// The LZ4 block format, written here so that every system has it (Debian ships no liblz4 for
// Windows): a greedy compressor and a bounds-checked decompressor. The Linux suite checks both
// against liblz4.
#include <optional>

#include "common/qvo_aux.hpp"

namespace qvo::pkqvo {

// One LZ4 block holding `data`; any LZ4 decompressor restores it.
Bytes lz4Compress(ByteSpan data);

// The bytes that `block` holds, when it decodes to exactly `size` bytes; nullopt for a block
// that is malformed, reaches outside its output or decodes to another size.
std::optional<Bytes> lz4Decompress(ByteSpan block, size_t size);

}  // namespace qvo::pkqvo
