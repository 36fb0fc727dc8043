/*
 * _commit reaches only what fflush has already handed to the descriptor.
 */
#include <io.h>

#include "platform/durable_write.hpp"

namespace qvo {

bool syncToDisk(std::FILE* file) {
  return ::_commit(::_fileno(file)) == 0;
}

}  // namespace qvo
