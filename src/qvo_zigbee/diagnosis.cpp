#include "qvo_zigbee/diagnosis.hpp"

#include "common/log.hpp"

namespace qvo {

namespace {
std::optional<Diagnosis>& runDiagnosis() {
  static std::optional<Diagnosis> d;
  return d;
}
}  // namespace

std::string diagnosisText(const Diagnosis& d) {
  if (d.hint.empty()) return d.error;
  return d.error + ". Hint: " + d.hint;
}

void diagnose(const Diagnosis& d) {
  log::error(diagnosisText(d));
  rememberDiagnosis(d);
}

void rememberDiagnosis(const Diagnosis& d) {
  runDiagnosis() = d;
}

const std::optional<Diagnosis>& lastDiagnosis() {
  return runDiagnosis();
}

void clearDiagnosis() {
  runDiagnosis().reset();
}

}  // namespace qvo
