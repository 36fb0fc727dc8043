/*
 * Runs the radio test, trace, UART speed and radio power flows against one board. Each flow sends
 * its settings through runBoardFlow; radiotestFunc then reopens the same device as a serial-API
 * frame link, which carries the modem string and the received frames. In modem mode
 * railTestReceiveLoop passes each good record to RailTestFuncPrintNotification, which checks its
 * length before reading it. The link factory is the state kept between calls, and the modem exit
 * flow creates its link through it too.
 */
#include "qvo_zigbee/radio.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "platform/interrupt.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "zigbee/sapi_table.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

constexpr int kNotificationFuncId = 0x2A;
// Positions in a RecvRecord, whose element 0 is the receive status. Everything from kFrameIndex on
// is frame data, so a notification needs at least 7 elements, and one of exactly 7 carries an
// empty frame.
constexpr size_t kFuncIdIndex = 3;
constexpr size_t kChannelIndex = 5;
constexpr size_t kRssiIndex = 6;
constexpr size_t kFrameIndex = 7;
constexpr double kSettle_s = 0.5;  // after opening the link and after its soft reset

// The test string after its channel byte; its ninth byte is 0x0F again, not 0x66.
constexpr uint8_t kModemStringTail[] = {0x0F, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0F,
                                        0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

struct RailMode {
  const char* name;
  int code;
};
constexpr RailMode kRailModes[] = {
    {"CARRIER", SerialAPIUtilities::RAIL_MODE_CARRIER},
    {"PN9", SerialAPIUtilities::RAIL_MODE_PN9_STREAM},
    {"B10", SerialAPIUtilities::RAIL_MODE_10_STREAM},
    {"PKG", SerialAPIUtilities::RAIL_MODE_PKG_STREAM},
    {"MODEM", SerialAPIUtilities::RAIL_MODE_MODEM},
};

std::unique_ptr<SerialAPICommand> makeRealLink(const std::string& name, int baudrate) {
  return std::make_unique<SerialAPICommand>(name, baudrate);
}

// The static is built on first use, so callers do not depend on the initialisation order of
// globals in other source files.
SerialLinkFactory& currentLinkFactory() {
  static SerialLinkFactory factory = makeRealLink;
  return factory;
}

// The receive loop is watched live, often through a pipe: every line goes out at once.
void printLine(const std::string& text) {
  console().print(text + "\n");
  std::cout.flush();
}

// A report line (or lines) that scripts get as an event; flushed like printLine.
void printRecordLine(std::string_view event, const nlohmann::json& fields,
                     const std::string& text) {
  console().printRecord(event, fields, text + "\n");
  std::cout.flush();
}

bool startRadioTest(ZigbeeClass& zb, const Arguments& args) {
  // Both texts are resolved before the test command is sent, so an unknown mode or configuration
  // never starts a test.
  const std::optional<int> mode = railModeCode(args.mode);
  const std::optional<int> region = freqAdvCode(args.freq);
  if (!mode || !region) {
    flowFail(strfmt("Unknown radio test mode '%s' or configuration '%s'", args.mode.c_str(),
                    args.freq.c_str()));
    return false;
  }
  if (!zb.radiotest(*mode, *region, static_cast<int>(args.channel), static_cast<int>(args.power),
                    static_cast<uint32_t>(args.timeout)))
    return failedStep("Rail mode");
  zb.softReset();  // the board restarts into the test; its answer proves nothing
  return true;
}

// MODEM: hand over the test string, then report what the board receives until interrupted.
bool runModem(SerialAPICommand& link, const Arguments& args) {
  link.time().sleep(seconds(kSettle_s));
  const Bytes payload = modemStringPayload(static_cast<uint8_t>(args.channel));
  // Sent once, without a retry: no reply (an empty record) and a status other than RECV_OK both
  // fail the flow.
  const RecvRecord reply =
      link.sendCommandUnSz(SapiClass::FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER, payload);
  if (reply.empty() || reply[0] != RECV_OK) {
    flowFail("Failed to send string over radio");
    return failedStep("Send string over radio");
  }
  // Returning here skips the receive loop and the soft reset, so the board stays in modem mode
  // after the port closes; the modem exit flow is the way back to ASH.
  if (args.opened_modem) {
    printRecordLine("modem_kept_open", nlohmann::json::object(), "(!) KEEP MODEM OPENED");
    return true;
  }
  // An interrupt and a receive error both end the loop with a normal return, so the soft reset
  // that restarts the board is sent in either case. The returned counters can be dropped because
  // the loop has printed them along the way.
  railTestReceiveLoop(link);
  link.sendCommandUnSz(SapiClass::FUNC_ID_SERIAL_API_SOFT_RESET, {});
  link.time().sleep(seconds(kSettle_s));
  return true;
}

// The line reopened through the frame link after the EZSP connection is closed.
int runFrameLink(const Arguments& args) {
  const std::unique_ptr<SerialAPICommand> link =
      createSerialLink(args.device, static_cast<int>(args.baudrate));
  if (!link->port().Open()) {
    flowFail("Unable to connect to device");
    failedStep("Openning port");
    if (const auto& error = link->port().openError())
      diagnosePortOpenFailure(args.device, static_cast<int>(args.baudrate), link->port().devName(),
                              *error);
    return -1;
  }
  console().finallizeStepStatus("Openning port", "OK");

  // startRadioTest has already refused unknown modes, so the code is present here. For the other
  // modes the timeout is in milliseconds: 2000 holds the line open for 2.5 s, the settling time
  // included.
  if (railModeCode(args.mode) == SerialAPIUtilities::RAIL_MODE_MODEM) {
    if (!runModem(*link, args)) return -1;
  } else {
    // The test runs on the board meanwhile; the line is only held open.
    link->time().sleep(seconds(static_cast<double>(args.timeout) / 1000.0 + kSettle_s));
  }
  link->port().Close();
  console().finallizeStepStatus("Close port", "OK");
  return 0;
}

}  // namespace

// The cast to unsigned makes the shift fill with zeros, and the narrowing to uint8_t keeps the low
// byte. For data 0x1234 and size 2 the shifts by 8 and 0 give 12 34. A size of 0 gives no bytes;
// it must not exceed 8, since a shift by 64 or more is undefined.
Bytes intToBytearrayMsbLsb(int64_t data, int size) {
  Bytes out;
  for (int k = size - 1; k >= 0; --k)
    out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(data) >> (8 * k)));
  return out;
}

// The length counts the channel byte and the 16 tail bytes, 17 in all, so the payload is AB CD 00,
// 00 11, the channel and the tail: 22 bytes. Taking the size from the array keeps the length right
// if the tail changes.
Bytes modemStringPayload(uint8_t channel) {
  Bytes payload = intToBytearrayMsbLsb(MODEM_STRING_ADDRESS, 3);
  const Bytes length = intToBytearrayMsbLsb(1 + std::size(kModemStringTail), 2);
  payload.insert(payload.end(), length.begin(), length.end());
  payload.push_back(channel);
  payload.insert(payload.end(), std::begin(kModemStringTail), std::end(kModemStringTail));
  return payload;
}

// The match is exact and case-sensitive: "pn9" gives no code. Callers must test the optional
// itself rather than the number in it.
std::optional<int> railModeCode(std::string_view mode) {
  for (const RailMode& m : kRailModes)
    if (mode == m.name) return m.code;
  return std::nullopt;
}

// The length is checked in two stages, first for the function id and then, for a notification
// only, for channel and RSSI. A short unknown record is therefore still reported as unknown, while
// a notification cut before its RSSI throws and so ends the receive loop.
bool RailTestFuncPrintNotification(const RecvRecord& rec) {
  if (rec.size() <= kFuncIdIndex)
    throw NotificationTooShort(
        strfmt("receive record of %zu elements has no function id", rec.size()));
  if (rec[kFuncIdIndex] != kNotificationFuncId) {
    printRecordLine("radio_frame", {{"known", false}, {"function_id", rec[kFuncIdIndex]}},
                    "Unknown notification");
    return false;
  }
  if (rec.size() < kFrameIndex)
    throw NotificationTooShort(
        strfmt("radio notification of %zu elements lacks channel or RSSI", rec.size()));

  // Elements are wider than a byte, so they are narrowed one by one; a record of 10 elements gives
  // a frame of 3 bytes.
  Bytes frame;
  for (size_t i = kFrameIndex; i < rec.size(); ++i) frame.push_back(static_cast<uint8_t>(rec[i]));
  const std::string hex = splitHexBuff(ByteSpan(frame));
  const nlohmann::json fields = {{"known", true},
                                 {"function_id", rec[kFuncIdIndex]},
                                 {"channel_index", rec[kChannelIndex]},
                                 {"rssi", rec[kRssiIndex]},
                                 {"frame", frame},
                                 {"frame_text", hex}};
  printRecordLine("radio_frame", fields,
                  strfmt("Radio channelHoppingChannelIndex: 0x%X\n", rec[kChannelIndex]) +
                      strfmt("Radio rssi: %d\n", rec[kRssiIndex]) + hex);
  return true;
}

// The try block surrounds the whole loop, so an exception stops the listening but the counts so
// far are still returned. The interrupt flag is looked at between receives, so a stop takes effect
// once recvIncomingRequest returns.
RxCounters railTestReceiveLoop(SerialAPICommand& link) {
  RxCounters counters;
  const InterruptScope catch_interrupt;
  try {
    while (!interruptRequested()) {
      const RecvRecord rec = link.recvIncomingRequest();
      if (rec.empty() || rec[0] != RECV_OK) continue;  // nothing, or a frame already rejected
      // A well-received record with another function id counts as a failure; records skipped above
      // count as neither. The increment comes before printing, so the first line shows 1.
      if (RailTestFuncPrintNotification(rec))
        printLine(strfmt("Radio rx ok: %d\n", ++counters.count_rx_ok));
      else
        printLine(strfmt("Radio rx fail: %d\n", ++counters.count_rx_fail));
    }
  } catch (const std::exception& e) {
    log::error(strfmt("Radio receive loop ended: %s", e.what()));
  }
  return counters;
}

// The moved-from factory is replaced at once, so createSerialLink never meets an empty one. A
// caller can hand the returned factory back to restore the earlier state.
SerialLinkFactory setSerialLinkFactory(SerialLinkFactory factory) {
  SerialLinkFactory previous = std::move(currentLinkFactory());
  currentLinkFactory() = factory ? std::move(factory) : SerialLinkFactory(makeRealLink);
  return previous;
}

std::unique_ptr<SerialAPICommand> createSerialLink(const std::string& name, int baudrate) {
  return currentLinkFactory()(name, baudrate);
}

// ---- The flows ---------------------------------------------------------------------------

int radiotestFunc(const Arguments& args) {
  // The order matters: the board must have accepted the test and the EZSP connection must have
  // ended before the frame link opens the same port. A failed first half returns its status and
  // the port is not reopened.
  const int status = runBoardFlow(args, [&](ZigbeeClass& zb) { return startRadioTest(zb, args); });
  if (status != 0) return status;
  return runFrameLink(args);
}

int ptiFunc(const Arguments& args) {
  // Only the exact text "True" switches the trace on; "true", "1" and the rest switch it off.
  const int mode = args.mode == "True" ? 1 : 0;
  // failedStep runs only when pti returns false.
  return runBoardFlow(args, [&](ZigbeeClass& zb) {
    return zb.pti(mode, static_cast<uint32_t>(args.pti_baud)) || failedStep("Change pti");
  });
}

int ultra_uartFunc(const Arguments& args) {
  return runBoardFlow(args, [&](ZigbeeClass& zb) {
    if (!zb.uart(static_cast<uint32_t>(args.new_))) return failedStep("Change baudrate");
    zb.softReset();  // restarts the board at the new rate; the tool does not follow it
    return true;
  });
}

int setRadioPowerFunc(const Arguments& args) {
  // Every step line is printed and the port closed; a refused setting then fails the run.
  RefusedPower refused;
  // The value -1 means that a setting was not given. dBm and raw are independent: with both given
  // both are tried, raw second, even if dBm was refused, and the refusals are gathered for one
  // diagnosis. The callback returns true after a refusal so that the flow still ends normally; the
  // failure status is set after it.
  const int status = runBoardFlow(args, [&](ZigbeeClass& zb) {
    if (args.dbm != -1) {
      const bool ok = zb.setRadioPower_dBm(static_cast<int>(args.dbm));
      console().finallizeStepStatus("RADIO POWER DBM", ok ? "OK" : "FAIL");
      if (!ok) refused.dbm = args.dbm;
    }
    if (args.raw != -1) {
      const bool ok = zb.setRadioPower_raw(static_cast<int>(args.raw));
      console().finallizeStepStatus("RADIO POWER RAW", ok ? "OK" : "FAIL");
      if (!ok) refused.raw = args.raw;
    }
    if (args.dbm == -1 && args.raw == -1) console().finallizeStepStatus("RADIO POWER", "NOT");
    return true;
  });
  if (status != 0 || (!refused.dbm && !refused.raw)) return status;
  diagnose(radioPowerRefusal(portFacts(args.device, static_cast<int>(args.baudrate)), refused));
  return -1;
}

}  // namespace qvo
