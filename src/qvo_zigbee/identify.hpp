#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "port/qvo_serialport.hpp"
#include "zigbee/ash_v2.hpp"
#include "zigbee/board_info.hpp"

// Which board is on which port: each port opened briefly, the link brought up and the
// information block and board name read as `info` reads them, then closed.
namespace qvo {

class ZigbeeClass;

// What the probe of one port found.
struct BoardProbe {
  enum class Outcome {
    Board,    // a board answered: `info` and `board_name` hold what it said
    Busy,     // another program holds the line; never waited for
    NoBoard,  // the line opened but nothing answered the link reset in time
    Failed,   // the line did not open for another reason, or the board stopped answering
  };
  Outcome outcome = Outcome::Failed;
  std::string detail{};  // why, for every outcome but Board
  std::optional<BoardInfo> info{};
  std::optional<std::string> board_name{};  // without the zero characters that pad the token
};

// How long a probe waits for a board to answer the link reset: the link layer's one receive
// window, the one wait that decides "no board".
inline constexpr int kNoBoardAfter_s = AshClass::TIMEOUT_READ;
// A probe mostly waits for the board, so a bench's lines are probed all at once: finding the
// boards costs one probe's time however many there are.
inline constexpr size_t kProbesAtOnce = 64;

// The board serial of a serial-number record: "<parent UUID, 16 hex>-<sequence, 6 digits>".
std::string boardSerialText(const DeviceSnClass& sn);

// Opens `portname` through `zb` (a client of its own), reads the board information and the
// board name, and disconnects. Never throws.
BoardProbe probeBoard(ZigbeeClass& zb, const std::string& portname, int baudrate);

// How one port is probed; probeAll calls it from several threads at once.
using Prober = std::function<BoardProbe(const std::string& portname)>;

// Told of each probe as it ends, its line closed again: the index of its port in `portnames`.
// Called from the probing threads, one call at a time.
using ProbeDone = std::function<void(size_t index, const BoardProbe& probe)>;

// Probes every port, at most `at_once` side by side, each on a thread of its own; the results
// come in the order of `portnames`.
std::vector<BoardProbe> probeAll(const std::vector<std::string>& portnames, const Prober& probe,
                                 size_t at_once = kProbesAtOnce, const ProbeDone& done = {});

// The prober of the tool: a client with a link of its own per probe (probes share nothing),
// its log records prefixed with the port and kept at INFO level and below, since a port without
// a board is an answer here, not a failure of the run. A line found busy is tried once more after
// one receive window and a half: another probe of ours (a second fleet run probing its names)
// holds a line that long at most, so only a line held past that is busy.
Prober boardProber(int baudrate, int protocol_version);

// Whether the board serial `wanted` names the record `sn`: the whole serial
// ("1122334455667788-000042", hex in either case) or its sequence alone ("000042", "42").
// nullopt when `wanted` is neither form.
std::optional<bool> boardSerialMatches(const std::string& wanted, const DeviceSnClass& sn);

// Resolves "board:<wanted>" among the ports of `host` (or of this machine) by probing them all:
// the one port whose board matches, or a problem that names what was asked and what each port
// answered (none, or several boards).
DeviceResolution locateBoard(const std::string& wanted, const std::optional<std::string>& host,
                             const Prober& probe);

// Lets every port of this run take "board:" names, probing at `baudrate` with
// `protocol_version`. A name found once is not probed again within the run (a command that
// opens its line twice, as radiotest does, finds the board in modem mode the second time).
void installBoardLocator(int baudrate, int protocol_version);

// Tests: replaces the client that boardProber makes for each probe (an empty function restores
// the real one). Returns the previous factory.
using ProbeClientFactory =
    std::function<std::unique_ptr<ZigbeeClass>(const std::string& portname, int protocol_version)>;
ProbeClientFactory setProbeClientFactory(ProbeClientFactory factory);
// Tests: the clock of boardProber's wait for a busy line (nullptr: the system's). Returns the
// previous one.
TimeSource* setProbeTime(TimeSource* time);

}  // namespace qvo
