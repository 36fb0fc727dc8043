#include "qvo_zigbee/diagnosis.hpp"

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "programmer/sign.hpp"

namespace qvo {

namespace {
std::optional<Diagnosis>& runDiagnosis() {
  static std::optional<Diagnosis> d;
  return d;
}

const char* const kForce = "; --force writes it anyway";

Diagnosis textImageRefusal(const std::string& filename, const char* format, const char* bfd) {
  return {strfmt("%s is %s text, not a binary image", filename.c_str(), format),
          strfmt("convert it with objcopy -O binary (objcopy -I %s -O binary %s image.bin) and "
                 "give the .bin file",
                 bfd, filename.c_str()) +
              kForce};
}

// "EFR32MG21 (EFR32MG21A020F1024IM32)" by the chip family table; codes it lacks in hex.
std::string targetText(const ChipTarget& t) {
  std::string text =
      QVOProgSign::familyName(t.family).value_or(strfmt("unknown family 0x%02X", t.family));
  if (t.chip)
    if (auto name = QVOProgSign::chipName(t.family, *t.chip)) text += " (" + *name + ")";
  return text;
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

Diagnosis imageKindRefusal(const std::string& command, const std::string& filename,
                           ImageKind kind) {
  switch (kind) {
    case ImageKind::Empty:
      return {filename + " is empty (0 bytes): there is no image to write",
              "check the file name; a build that failed can leave an empty file"};
    case ImageKind::IntelHex:
      return textImageRefusal(filename, "Intel HEX", "ihex");
    case ImageKind::SRecord:
      return textImageRefusal(filename, "Motorola S-record", "srec");
    case ImageKind::Pkqvo:
      return {strfmt("%s is a pkqvo package, which %s does not take", filename.c_str(),
                     command.c_str()),
              strfmt("packages install the bootloader: run qvo_zigbee bootloader %s; %s takes "
                     "the plain binary image",
                     filename.c_str(), command.c_str()) +
                  kForce};
    case ImageKind::Binary:
      break;
  }
  return {filename + " is not taken", ""};
}

Diagnosis chipFamilyRefusal(const std::string& filename, const ChipTarget& package,
                            const ChipTarget& board) {
  return {
      strfmt("%s is built for %s; the board is %s", filename.c_str(), targetText(package).c_str(),
             targetText(board).c_str()),
      "use the bootloader package built for " + targetText({board.family, std::nullopt}) + kForce};
}

}  // namespace qvo
