#pragma once
#include <initializer_list>

#include "common/qvo_aux.hpp"

namespace qvo::test {

// The parts one after the other, as frames go out on a line.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace qvo::test
