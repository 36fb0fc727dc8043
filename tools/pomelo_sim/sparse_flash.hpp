#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "common/qvo_aux.hpp"

namespace pomelo {

using qvo::Bytes;
using qvo::ByteSpan;

inline void append(Bytes& out, ByteSpan bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The board's flash as written so far: merged runs of written bytes; unwritten bytes read 0xFF.
class SparseFlash {
 public:
  struct Range {
    uint32_t address;
    uint32_t length;
  };

  void write(uint32_t address, ByteSpan data);
  Bytes read(uint32_t address, size_t length) const;
  // The written run that contains `address` from there to its end (empty when unwritten).
  Bytes runFrom(uint32_t address) const;
  std::vector<Range> ranges() const;
  bool empty() const { return runs_.empty(); }

 private:
  std::map<uint32_t, Bytes> runs_;  // start address -> bytes, runs never touch each other
};

}  // namespace pomelo
