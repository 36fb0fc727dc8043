// update, se and bootloader: transfer an image, hand it over, wait for the board and accept the
// upgrade only when the version rose.
#include "qvo_zigbee/upgrade.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "programmer/image_kind.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

using VersionField = uint32_t BoardInfo::*;

constexpr std::array<const char*, 4> kSpinner = {"*  ", " * ", "  *", " * "};
const std::string kBoardInformation = "Board information";  // a failed read of its block

struct ImageArea {
  std::optional<int64_t> base_min, base_max, page_size;
};

bool hasImageArea(const BoardInfo& info) {
  return info.image_base_min && info.image_base_max && info.page_size;
}

ImageArea imageAreaOf(const BoardInfo& info) {
  if (!hasImageArea(info)) return {};
  return {*info.image_base_min, *info.image_base_max, *info.page_size};
}

// Older bootloaders cannot install an application from the reported area.
ImageArea applicationArea(const BoardInfo& info) {
  if (info.bootloader_version < UPGRADE_MIN_BOOTLOADER_FOR_AREA) return {};
  return imageAreaOf(info);
}

// Scripts get the version as the event "version": {"value": 117637376, "text": "07030100"}.
void printVersion(uint32_t version) {
  const std::string hex = strfmt("%08X", version);
  const nlohmann::json fields = {{"version", {{"value", version}, {"text", hex}}}};
  console().printRecord("version", fields, "\t\tSDK VERSION: \t\t" + hex + "\n");
}

std::optional<uint32_t> readVersion(ZigbeeClass& zb, VersionField field) {
  auto info = zb.getBoardInfo();
  if (!info) {
    failedStep(kBoardInformation);
    return std::nullopt;
  }
  printVersion((*info).*field);
  return (*info).*field;
}

// Why an image that cannot be right for this command and board is refused; nullopt when it
// may be written. A board that does not report its chip family, or reports one the chip family
// table does not know (an unwritten 0xFF), is not compared: there is nothing to differ from.
std::optional<Diagnosis> refusal(const Arguments& args, const FirmwareImage& image,
                                 const BoardInfo& info, bool boot) {
  if (args.force) return std::nullopt;
  if (!boot) {
    const ImageKind kind = detectImageKind(image.data);
    if (kind == ImageKind::Binary) return std::nullopt;
    return imageKindRefusal(args.command, args.filename, kind);
  }
  if (!image.package_family || !info.family_name || *image.package_family == *info.family)
    return std::nullopt;
  return chipFamilyRefusal(args.filename, {*image.package_family, image.package_chip},
                           {*info.family, info.chip});
}

// After Ctrl+C during the writes. Writing starts again from the first piece, so the same
// command completes the image.
void reportPartialImage(const TransferFailure& f) {
  const nlohmann::json fields = {{"start", f.start},
                                 {"reached", f.reached},
                                 {"bytes", f.reached - f.start},
                                 {"total", f.total}};
  console().printRecord(
      "partial_image", fields,
      "The board holds a partial image; run the same command again to complete it.\n");
}

// A fleet run that knows the version an upgrade leads to passes a board that already reports it
// (a retry after an interrupt that came when the image was already in): nothing is written.
bool alreadyDone(const Arguments& args, uint32_t version) {
  if (!args.done_if_version || std::stoul(*args.done_if_version, nullptr, 16) != version)
    return false;
  const std::string hex = strfmt("%08X", version);
  const nlohmann::json fields = {{"version", {{"value", version}, {"text", hex}}}};
  console().printRecord("already_done", fields,
                        "The board already reports version " + hex + ": nothing written.\n");
  return true;
}

// Read and check: a refused image ends the run at "Openning file".
std::optional<FirmwareImage> checkedImage(ZigbeeClass& zb, const Arguments& args,
                                          const BoardInfo& info, bool boot) {
  auto image = zb.readFirmware(args.filename, boot);
  if (!image) {
    if (const auto& f = zb.transferFailure()) diagnose(transferFailureDiagnosis(args.filename, *f));
    failedStep("Openning file");
    return std::nullopt;
  }
  if (auto refused = refusal(args, *image, info, boot)) {
    diagnose(*refused);
    failedStep("Openning file");
    return std::nullopt;
  }
  return image;
}

// Read, check, write. A board that already reports the version a fleet run expects is passed
// only once the image checks out, so a job with a wrong image never passes.
std::optional<uint32_t> transfer(ZigbeeClass& zb, const Arguments& args, const BoardInfo& info,
                                 const ImageArea& area, bool boot, bool& already_done,
                                 uint32_t old_version) {
  auto image = checkedImage(zb, args, info, boot);
  if (!image) return std::nullopt;
  if ((already_done = alreadyDone(args, old_version))) return std::nullopt;
  auto start = zb.writeFirmware(*image, UPGRADE_DEFAULT_ADDRESS, area.base_min, area.base_max,
                                area.page_size);
  if (const auto& f = zb.transferFailure(); !start && f) {
    if (f->kind == TransferFailure::Kind::Interrupted) reportPartialImage(*f);
    diagnose(transferFailureDiagnosis(args.filename, *f));
  }
  return start;
}

// Reads the version again and requires it to have risen.
bool confirmRise(ZigbeeClass& zb, const Arguments& args, VersionField field, uint32_t old_version) {
  auto new_version = readVersion(zb, field);
  if (!new_version) return false;
  if (old_version >= *new_version) {
    console().finallizeStepStatus("", "NOT UPDATE", "UPDATE");
    diagnose(notUpdatedDiagnosis(args.device, old_version, *new_version));
    return false;
  }
  console().finallizeStepStatus("UPDATE", "OK");
  return true;
}

// Boards with an image area take the `update` hand-over; the others install on a soft reset,
// and there an immediate RSTACK means the board reset without taking the image.
bool handOverApplication(ZigbeeClass& zb, const BoardInfo& info, uint32_t start) {
  if (info.image_base_min && info.image_base_max) {
    zb.update(start);  // the board restarts without a valid reply; nothing to check
  } else if (zb.softReset()) {
    log::critical("Soft update reset - fail");
    return failedStep("Soft update reset");
  }
  console().finallizeStepStatus("Soft update reset", "OK");
  return true;
}

// The restart wait, with the diagnosis of a board that did not come back.
// A board that came back speaking another protocol version is up, on newer firmware.
bool awaitRestart(ZigbeeClass& zb, const Arguments& args) {
  if (waitForUpdate(zb, args.device, static_cast<int>(args.baudrate))) return true;
  if (speaksAnotherVersion(zb))
    diagnoseConnectFailure(zb, args);
  else
    diagnose(restartTimeoutDiagnosis(args.device, UPGRADE_RESTART_WAIT_S));
  return false;
}

bool updateSteps(ZigbeeClass& zb, const Arguments& args) {
  auto info = zb.getBoardInfo();
  if (!info) return failedStep(kBoardInformation);
  const uint32_t old_version = info->sdk_version;
  printVersion(old_version);
  bool done = false;
  auto start = transfer(zb, args, *info, applicationArea(*info), false, done, old_version);
  if (!start) return done;
  if (!handOverApplication(zb, *info, *start)) return false;
  if (!awaitRestart(zb, args)) return false;
  return confirmRise(zb, args, &BoardInfo::sdk_version, old_version);
}

bool seSteps(ZigbeeClass& zb, const Arguments& args) {
  auto info = zb.getBoardInfo();
  if (!info) return failedStep(kBoardInformation);
  const uint32_t old_version = info->se_version;
  printVersion(old_version);
  bool done = false;
  auto start = transfer(zb, args, *info, imageAreaOf(*info), false, done, old_version);
  if (!start) return done;
  zb.se(*start);  // as with update: the board restarts, a reply is not expected
  if (!awaitRestart(zb, args)) return false;
  return confirmRise(zb, args, &BoardInfo::se_version, old_version);
}

bool bootloaderSteps(ZigbeeClass& zb, const Arguments& args) {
  auto info = zb.getBoardInfo();
  if (!info) return failedStep(kBoardInformation);
  const uint32_t old_version = info->bootloader_version;
  printVersion(old_version);
  bool done = false;
  auto start = transfer(zb, args, *info, imageAreaOf(*info), true, done, old_version);
  if (!start) return done;
  if (!zb.bootloader(*start)) {
    log::critical("Update bootloader - fail");
    return failedStep("Update bootloader");
  }
  console().finallizeStepStatus("Update bootloader", "OK");
  zb.time().sleep(seconds(UPGRADE_BOOTLOADER_PAUSE_S));
  return confirmRise(zb, args, &BoardInfo::bootloader_version, old_version);
}

// The parser has already made `filename` absolute, before any logging set-up.
int runUpgradeFlow(const Arguments& args, bool (*steps)(ZigbeeClass&, const Arguments&)) {
  return runBoardFlow(args, [&](ZigbeeClass& zb) { return steps(zb, args); });
}

}  // namespace

bool waitForUpdate(ZigbeeClass& zb, const std::string& device, int baudrate) {
  static const std::string kWait = "Waiting for update";
  Console& con = console();
  con.printStatus(kWait);
  const bool attached =
      reconnectWithin(zb, device, baudrate, UPGRADE_RESTART_WAIT_S, [&con](size_t i) {
        con.printStatus(strfmt("%s[%s]", kWait.c_str(), kSpinner[i % kSpinner.size()]));
      });
  con.printNL();
  if (attached)
    con.recordStep(kWait, "OK");  // the terminal shows the spinner's line as it was left
  else
    con.finallizeStepStatus("", speaksAnotherVersion(zb) ? "FAIL" : "TIMEOUT", kWait);
  return attached;
}

int updateFunc(const Arguments& args) {
  return runUpgradeFlow(args, &updateSteps);
}
int seFunc(const Arguments& args) {
  return runUpgradeFlow(args, &seSteps);
}
int bootloaderFunc(const Arguments& args) {
  return runUpgradeFlow(args, &bootloaderSteps);
}

}  // namespace qvo
