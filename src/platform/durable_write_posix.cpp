/*
 * Syncs the stream's descriptor; bytes still in stdio's buffer need fflush beforehand.
 */
#include <unistd.h>

#include "platform/durable_write.hpp"

namespace qvo {

bool syncToDisk(std::FILE* file) {
  return ::fsync(::fileno(file)) == 0;
}

}  // namespace qvo
