#include "qvo_zigbee/qvo_zigbee.hpp"

namespace qvo {

int Main(int, char**) { return 0; }

}  // namespace qvo
