#include <unistd.h>

#include "fleet/journal.hpp"

namespace qvo::fleet {

bool syncToDisk(std::FILE* file) {
  return ::fsync(::fileno(file)) == 0;
}

}  // namespace qvo::fleet
