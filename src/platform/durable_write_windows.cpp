#include <io.h>

#include "fleet/journal.hpp"

namespace qvo::fleet {

bool syncToDisk(std::FILE* file) {
  return ::_commit(::_fileno(file)) == 0;
}

}  // namespace qvo::fleet
