// modem_exit: a board left in modem mode answers only serial-API frames, so no other command
// can reach it. The serial-API soft reset restarts it into ASH; the flow then waits for the
// ASH reset and the version handshake, as after an upgrade.
#include <memory>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "qvo_zigbee/radio.hpp"
#include "qvo_zigbee/upgrade.hpp"
#include "zigbee/sapi_table.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

constexpr const char* kStep = "Modem exit";
// A notification of the board can cross the request and take the place of its ACK.
constexpr int kSoftResetAttempts = 3;

// Sends the serial-API soft reset. False only when the line does not open; a board that does
// not answer may already speak ASH, and the handshake that follows tells.
bool sendSoftReset(const Arguments& args) {
  const std::unique_ptr<SerialAPICommand> link =
      createSerialLink(args.device, static_cast<int>(args.baudrate));
  if (!link->port().Open()) {
    log::critical("Unable to connect to device");
    if (const auto& error = link->port().openError())
      diagnosePortOpenFailure(args.device, static_cast<int>(args.baudrate), link->port().devName(),
                              *error);
    return false;
  }
  bool answered = false;
  for (int i = 0; i < kSoftResetAttempts && !answered; ++i) {
    const RecvRecord reply = link->sendCommandUnSz(SapiClass::FUNC_ID_SERIAL_API_SOFT_RESET, {});
    answered = !reply.empty() && reply[0] == RECV_OK;
  }
  link->port().Close();
  log::info(answered ? "Modem exit: the board acknowledged the serial-API soft reset"
                     : "Modem exit: no answer to the serial-API soft reset, trying ASH anyway");
  return true;
}

int finish(const char* result, int status) {
  console().finallizeStepStatus(kStep, result);
  return status;
}

}  // namespace

int modemExitFunc(const Arguments& args) {
  if (!setupLogging(args)) return -1;
  if (!sendSoftReset(args)) return finish("FAIL", -1);
  const auto zb = makeBoardClient(args);
  if (!reconnectWithin(*zb, args.device, static_cast<int>(args.baudrate), UPGRADE_RESTART_WAIT_S)) {
    diagnose({strfmt("%s did not answer the ASH reset and version handshake within %.0f s "
                     "after the serial-API soft reset",
                     portFacts(args.device, 0).given.c_str(), UPGRADE_RESTART_WAIT_S),
              "check the speed -b (the board keeps the rate it had in modem mode) and the cable"});
    return finish("TIMEOUT", -1);
  }
  if (!zb->disconnect()) return finish("FAIL", -1);
  return finish("OK", 0);
}

}  // namespace qvo
