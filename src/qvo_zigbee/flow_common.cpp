/*
 * Takes a command from its arguments to a connected board client and back to an exit status.
 * runBoardFlow sets up the log, has openBoard create and connect a client, hands it to the
 * command's steps and then disconnects; the first failure ends the run with -1. A failed connect
 * is turned into a diagnosis chosen by the stage that the client reports. Clients come from one
 * factory shared by the whole process, so a replacement has to be installed before the flow that
 * should use it starts.
 */
#include "qvo_zigbee/flow_common.hpp"

#include <filesystem>

#include "common/log.hpp"
#include "common/qvo_aux.hpp"
#include "common/strfmt.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/identify.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

constexpr double kReconnectPause_s = 0.1;

std::unique_ptr<ZigbeeClass> makeRealZigbee(int protocol_version) {
  return std::make_unique<ZigbeeClass>(protocol_version);
}

// A function-local static is built at first use, so it is ready even for a caller that runs during
// static initialisation. The reference lets setZigbeeFactory replace the stored value; do that
// while no other thread is creating clients.
ZigbeeFactory& currentFactory() {
  static ZigbeeFactory factory = makeRealZigbee;
  return factory;
}

// Kept, not logged: the log cannot carry it and the run prints nothing.
void rememberLoggingFailure(const Arguments& args) {
  rememberDiagnosis(
      {strfmt("cannot set up the log (level %s, file %s, format \"%s\")", args.debug.c_str(),
              args.debug_filename.value_or("standard error").c_str(), args.debug_format.c_str()),
       "check that the -dbgo file's directory exists and is writable and that the "
       "-dbgf pattern is well formed"});
}

}  // namespace

bool setupLogging(const Arguments& args) {
  const auto level = log::levelFromName(args.debug);
  // An unknown level name stops the test before log::configure is called. Both failures end in the
  // same diagnosis, which quotes the level, file and pattern together.
  if (level && log::configure(*level, args.debug_filename, args.debug_format)) {
    log::holdTraffic(args.hold_traffic);
    return true;
  }
  rememberLoggingFailure(args);
  return false;
}

std::string absoluteFilename(const std::string& filename) {
  // An empty name stays empty, so it cannot turn into the path of the current directory.
  if (filename.empty()) return filename;
  std::error_code ec;
  const auto path = std::filesystem::absolute(filename, ec);
  return ec ? filename : path.string();
}

int flowFail(std::string_view message) {
  log::critical(message);
  return -1;
}

bool failedStep(const std::string& name) {
  console().recordStep(name, "FAIL");
  return false;
}

ZigbeeFactory setZigbeeFactory(ZigbeeFactory factory) {
  // Moving out leaves the stored function in an unspecified state, so the next line must assign a
  // new one. It must not be empty either, since calling an empty std::function throws.
  ZigbeeFactory previous = std::move(currentFactory());
  currentFactory() = factory ? std::move(factory) : ZigbeeFactory(makeRealZigbee);
  return previous;
}

std::unique_ptr<ZigbeeClass> makeBoardClient(const Arguments& args) {
  return currentFactory()(static_cast<int>(args.protocol_version));
}

bool speaksAnotherVersion(ZigbeeClass& zb) {
  const auto board = zb.ezsp().boardProtocolVersion();
  // The test for a known version guards the dereference after it. Asked for 8 and answered with 9,
  // this is true; when no version is known it is false, and reconnectWithin goes on trying.
  return zb.connectFailure() == ZigbeeClass::ConnectStage::Version && board &&
         *board != zb.ezsp().protocolVersion();
}

bool reconnectWithin(ZigbeeClass& zb, const std::string& device, int baudrate, double limit_s,
                     const std::function<void(size_t attempt)>& before_attempt) {
  TimeSource& time = zb.time();
  // The deadline is fixed once, before the first attempt. With a limit of 1 s and attempts that
  // fail after 0.4 s, attempts start at 0 and 0.5 s; at 1.0 s the loop ends. A limit of 0 makes no
  // attempt and returns false.
  const TimePoint deadline = time.now() + seconds(limit_s);
  for (size_t i = 0; time.now() < deadline; ++i) {
    if (before_attempt) before_attempt(i);
    if (zb.connect(device, baudrate)) return true;
    if (speaksAnotherVersion(zb)) return false;  // it is up: waiting changes nothing
    time.sleep(seconds(kReconnectPause_s));
  }
  return false;
}

namespace {

std::optional<std::string> resolvedDevice(ZigbeeClass& zb) {
  const Port* port = zb.ezsp().ash().port();
  return port ? port->devName() : std::nullopt;
}

// The ports worth naming when the one asked for is not there.
std::vector<PortRecord> portsSeen(const std::string& device, const PortError& error) {
  // For other kinds of error a list of ports would not help, so none is fetched.
  if (error.kind != PortErrorKind::Missing && error.kind != PortErrorKind::NoSuchAlias) return {};
  try {
    return Port::portList(splitPortName(device).host);
  } catch (const std::exception&) {
    // A listing that fails must not displace the port error being explained, so the diagnosis goes
    // out without the list.
    return {};
  }
}

}  // namespace

void diagnosePortOpenFailure(const std::string& device, int baudrate,
                             const std::optional<std::string>& resolved, const PortError& error) {
  diagnose(
      openFailureDiagnosis(portFacts(device, baudrate, resolved), error, portsSeen(device, error)));
}

// Reads the stage, the port and the last open failure out of `zb`, so call it after the failed
// connect and before the client is used again or destroyed.
void diagnoseConnectFailure(ZigbeeClass& zb, const Arguments& args) {
  const int baudrate = static_cast<int>(args.baudrate);
  const PortFacts port = portFacts(args.device, baudrate, resolvedDevice(zb));
  switch (zb.connectFailure()) {
    case ZigbeeClass::ConnectStage::Open:
      if (const auto& f = zb.ezsp().ash().lastOpenFailure())
        diagnosePortOpenFailure(args.device, baudrate, f->resolved, f->error);
      break;
    case ZigbeeClass::ConnectStage::Reset:
    case ZigbeeClass::ConnectStage::Version:
      // A service that flooded the connection after the open took the board's answer with it.
      if (const Port* line = zb.ezsp().ash().port(); line && line->connectionLost()) {
        // Tested ahead of the two stage diagnoses: a lost connection would otherwise be reported
        // as a silent board or a version mismatch.
        diagnosePortOpenFailure(args.device, baudrate, port.resolved, *line->connectionLost());
      } else if (zb.connectFailure() == ZigbeeClass::ConnectStage::Reset) {
        diagnose(resetFailureDiagnosis(port));
      } else {
        diagnose(versionFailureDiagnosis(port, zb.ezsp().protocolVersion(),
                                         zb.ezsp().boardProtocolVersion()));
      }
      break;
    case ZigbeeClass::ConnectStage::None:
      break;
  }
}

namespace {

// A fleet run found the board on this line before its first step; a board moved or swapped
// since then must not get the steps meant for another.
bool isTheBoardAsked(ZigbeeClass& zb, const Arguments& args) {
  if (!args.board_serial) return true;
  const auto info = zb.getBoardInfo();
  if (!info) return false;
  const std::string found = boardSerialText(DeviceSnClass(ByteSpan(info->sn_raw)));
  // The result is an optional: compared with true, both "no match" and "not a readable serial" are
  // refused. Tested without the comparison, an optional that holds false would pass.
  if (boardSerialMatches(*args.board_serial, DeviceSnClass(ByteSpan(info->sn_raw))) == true)
    return true;
  diagnose({"the board on " + args.device + " answers with board serial " + found + ", not " +
                *args.board_serial + " as it did when the run found the boards; nothing was done",
            "the boards were moved or swapped during the run: run the job again so that it "
            "finds each board where it is now"});
  return false;
}

}  // namespace

std::unique_ptr<ZigbeeClass> openBoard(const Arguments& args) {
  auto zb = makeBoardClient(args);
  if (!zb->connect(args.device, static_cast<int>(args.baudrate))) {
    diagnoseConnectFailure(*zb, args);
    return nullptr;
  }
  // Comes before the "OK" line, so a wrong board is not shown as opened. Returning nullptr
  // destroys the client.
  if (!isTheBoardAsked(*zb, args)) return nullptr;
  console().finallizeStepStatus("Openning port", "OK");
  return zb;
}

bool closeBoard(ZigbeeClass& zb) {
  if (!zb.disconnect()) return failedStep("Close port");
  console().finallizeStepStatus("Close port", "OK");
  return true;
}

int runBoardFlow(const Arguments& args, const BoardSteps& steps) {
  if (!setupLogging(args)) return -1;
  auto zb = openBoard(args);
  // Evaluated from left to right, stopping at the first failure: the steps need a client, and
  // closeBoard runs after steps that succeeded.
  if (!zb || !steps(*zb) || !closeBoard(*zb)) return -1;
  return 0;
}

}  // namespace qvo
