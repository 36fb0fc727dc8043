#pragma once
// The process's standard output as a descriptor, below the C and C++ streams, so that a thread
// may block on a reader that does not read without holding a lock that exit() or another
// thread's stream needs; one source file per system.
#include <cstddef>

namespace qvo {

// Writes all `size` bytes, blocking while the reader does not take them; false when the output
// is gone (a closed pipe) or failed, and then the bytes not yet written are lost.
bool writeStandardOutput(const char* data, size_t size);

}  // namespace qvo
