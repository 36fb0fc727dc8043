// Firmware upgrade flows: not built yet, so they fail loudly instead of pretending success.
#include "common/log.hpp"
#include "qvo_zigbee/flows.hpp"

namespace qvo {

namespace {
int notBuilt(const char* command) {
  log::critical(std::string("The '") + command + "' command is not available in this build");
  return -1;
}
}  // namespace

int updateFunc(const Arguments&) { return notBuilt("update"); }
int bootloaderFunc(const Arguments&) { return notBuilt("bootloader"); }
int seFunc(const Arguments&) { return notBuilt("se"); }

}  // namespace qvo
