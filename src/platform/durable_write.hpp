#pragma once
// Bytes that must survive a power cut (the fleet's journal); one source file per system.
#include <cstdio>

namespace qvo {

// Writes `file`'s bytes down to the disk; false when the system refused.
bool syncToDisk(std::FILE* file);

}  // namespace qvo
