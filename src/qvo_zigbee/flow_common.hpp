#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "port/port_error.hpp"
#include "qvo_zigbee/arguments.hpp"

// Pieces that every command flow shares: the logging set-up and the frame around the board
// steps (create the client, connect, "Openning port", ..., disconnect, "Close port").
namespace qvo {

class ZigbeeClass;

// Level from -dbg, destination from -dbgo (appended, created if missing; standard error when
// absent), pattern from -dbgf. False when the file cannot be opened or the pattern is
// malformed; the flow then returns -1 without printing anything, and the run's diagnosis
// (kept, not logged) says what could not be set up.
bool setupLogging(const Arguments& args);

// `filename` made absolute against the current directory (update, bootloader and se do this
// before setupLogging, so a later change of directory cannot change which file is read).
std::string absoluteFilename(const std::string& filename);

// Logs `message` at critical level and returns -1, for `return flowFail("...");`.
int flowFail(std::string_view message);

// A step that failed with no step line of its own on the terminal (the log's records say why):
// plain lines and JSON events still name it. Returns false, for `return failedStep("...");`.
bool failedStep(const std::string& name);

// How flows create their board client. Tests install one that builds the client over a fake
// line; the default builds ZigbeeClass(protocol_version).
using ZigbeeFactory = std::function<std::unique_ptr<ZigbeeClass>(int protocol_version)>;
// Installs `factory` (an empty one restores the default) and returns the previous one.
ZigbeeFactory setZigbeeFactory(ZigbeeFactory factory);

// The client for -pv, from the installed factory, not yet connected.
std::unique_ptr<ZigbeeClass> makeBoardClient(const Arguments& args);

// True after a connect whose handshake the board answered with a protocol version other than
// the one asked for (a board that came back from an update on newer firmware).
bool speaksAnotherVersion(ZigbeeClass& zb);

// `connect` (ASH reset and version handshake) until it succeeds or `limit_s` have passed on the
// client's clock, pausing 0.1 s after each failed attempt; `before_attempt` gets the attempt's
// number. The limit is tested before each attempt; an attempt that has started runs to its end.
// A board that answers with another protocol version ends the wait at once (false).
bool reconnectWithin(ZigbeeClass& zb, const std::string& device, int baudrate, double limit_s,
                     const std::function<void(size_t attempt)>& before_attempt = {});

// The diagnosis of a port that did not open: the device as given (-d) and as resolved, the
// port's error and, for a device or alias that is not there, the ports that are.
void diagnosePortOpenFailure(const std::string& device, int baudrate,
                             const std::optional<std::string>& resolved, const PortError& error);

// The diagnosis of a failed `connect` of `zb`, by the step at which it failed.
void diagnoseConnectFailure(ZigbeeClass& zb, const Arguments& args);

// Creates the client with -pv and connects it to -d at -b, then prints the step line
// "Openning port" "OK". nullptr when connect fails (the client has logged why).
std::unique_ptr<ZigbeeClass> openBoard(const Arguments& args);

// disconnect(), then the step line "Close port" "OK". False when disconnect fails (logged).
bool closeBoard(ZigbeeClass& zb);

// A flow's own steps between "Openning port" and disconnect. Return false on a failure that
// is already logged: the flow then ends with -1 at once and leaves the connection as it is.
using BoardSteps = std::function<bool(ZigbeeClass& zb)>;

// The whole frame: setupLogging, openBoard, `steps`, closeBoard. Returns 0 or -1.
// Flows that make `filename` absolute do so on their copy of the arguments first.
int runBoardFlow(const Arguments& args, const BoardSteps& steps);

}  // namespace qvo
