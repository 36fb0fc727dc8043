#pragma once
#include <optional>
#include <string>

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

}  // namespace qvo
