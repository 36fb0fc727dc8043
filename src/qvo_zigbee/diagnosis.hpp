#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "port/port_error.hpp"
#include "port/qvo_serialport.hpp"
#include "programmer/image_kind.hpp"
#include "zigbee/zigbee.hpp"

// The cause of a failed run and the likely fix, said once at the end in plain words. A run is
// one process with one command, so the run keeps one record: the last diagnosis given.
namespace qvo {

struct Diagnosis {
  std::string error;  // what failed, naming the object and the OS's or the peer's reason
  std::string hint;   // the likely fix; empty when none is known
};

// The one log text of a diagnosis: "<error>. Hint: <hint>" (just the error without a hint).
std::string diagnosisText(const Diagnosis& d);

// Logs `d` as one ERROR record after whatever the failing layer has logged, and keeps it as
// the run's diagnosis (a later call replaces it).
void diagnose(const Diagnosis& d);

// Keeps `d` without logging it: for a log set-up that failed, where the run prints nothing.
void rememberDiagnosis(const Diagnosis& d);

// The run's diagnosis, if a failure gave one.
const std::optional<Diagnosis>& lastDiagnosis();

// Forgets it (tests run several flows in one process).
void clearDiagnosis();

// ---- The words for each known cause. Pure: what the layers below kept goes in, the record
// comes out, so every text is worded here and nowhere else.

// The port as the user named it and as it resolved.
struct PortFacts {
  std::string given;                    // -d, a service's secret path masked
  std::optional<std::string> resolved;  // the device after alias resolution; absent: none
  bool remote = false;
  std::string service;  // "ws://host:port/***" for a remote port
  bool token_given = false;
  int baudrate = 115200;
};

// From -d and -b; `resolved` from the port when there was one.
PortFacts portFacts(const std::string& device, int baudrate,
                    const std::optional<std::string>& resolved = std::nullopt);

// "/dev/ttyUSB0 (10C4:EA60 serial 0001 CP2102)" per port, joined with ", "; "none" when empty.
std::string describePorts(const std::vector<PortRecord>& ports);

// The port did not open: missing, permission, in use, an alias that matched nothing, a
// service that could not be reached or refused (HTTP 403: the token path).
Diagnosis openFailureDiagnosis(const PortFacts& port, const PortError& error,
                               const std::vector<PortRecord>& ports_seen);
// `list -d @host:port[/TOKEN]` got no listing; `failure` is what the connection said, if it did.
Diagnosis listingFailureDiagnosis(const PortFacts& service,
                                  const std::optional<PortError>& failure);
// The board sent no RSTACK in answer to the ASH reset.
Diagnosis resetFailureDiagnosis(const PortFacts& port);
// The version handshake failed: a mismatch when the board named its version, else silence.
Diagnosis versionFailureDiagnosis(const PortFacts& port, int asked, std::optional<int> board);

// The image could not be read, unpacked, placed or written.
Diagnosis transferFailureDiagnosis(const std::string& filename, const TransferFailure& f);
// After the hand-over: the board did not come back within `limit_s`, or its version did not rise.
Diagnosis restartTimeoutDiagnosis(const std::string& device, double limit_s);
Diagnosis notUpdatedDiagnosis(const std::string& device, uint32_t before, uint32_t after);

// radio_power: the settings that ended with FAIL; absent when not refused or not asked for.
struct RefusedPower {
  std::optional<int64_t> dbm;
  std::optional<int64_t> raw;
};
// The board on `port` did not accept one or both transmit power settings.
Diagnosis radioPowerRefusal(const PortFacts& port, const RefusedPower& refused);

// update and se take a plain binary image: `kind` (empty, Intel HEX, S-record, a pkqvo
// package) is why `filename` is refused.
Diagnosis imageKindRefusal(const std::string& command, const std::string& filename, ImageKind kind);

// A chip family and, when known, a chip, by their codes in a package or a board.
struct ChipTarget {
  int family = 0;
  std::optional<int> chip;
};
// bootloader: the package in `filename` is built for another chip family than the board's.
Diagnosis chipFamilyRefusal(const std::string& filename, const ChipTarget& package,
                            const ChipTarget& board);

}  // namespace qvo
