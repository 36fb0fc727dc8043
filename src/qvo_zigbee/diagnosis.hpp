#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "programmer/image_kind.hpp"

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
