// Radio and interface flows: not built yet, so they fail loudly instead of pretending success.
#include "common/log.hpp"
#include "qvo_zigbee/flows.hpp"

namespace qvo {

namespace {
int notBuilt(const char* command) {
  log::critical(std::string("The '") + command + "' command is not available in this build");
  return -1;
}
}  // namespace

int radiotestFunc(const Arguments&) { return notBuilt("radiotest"); }
int ultra_uartFunc(const Arguments&) { return notBuilt("uart"); }
int ptiFunc(const Arguments&) { return notBuilt("pti"); }
int setRadioPowerFunc(const Arguments&) { return notBuilt("radio_power"); }

}  // namespace qvo
