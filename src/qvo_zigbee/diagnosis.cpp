/*
 * Turns the facts a failed run leaves behind, such as a port error, a transfer failure or a
 * refused setting, into one error sentence and one hint. The builders keep no state: facts go in,
 * a Diagnosis comes out, and helpers in the unnamed namespace supply wording that several of them
 * share. Port names pass through portFacts() first, which masks the service token. The result goes
 * to diagnose(), which logs and stores it, or to rememberDiagnosis(), which only stores it;
 * lastDiagnosis() then reads that one shared record.
 */
#include "qvo_zigbee/diagnosis.hpp"

#include <variant>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "port/remote_protocol.hpp"
#include "programmer/sign.hpp"
#include "zigbee/ezsp.hpp"
#include "zigbee/status.hpp"

namespace qvo {

namespace {
// Holds the run's single record as a function-local static, so it is built on first use and does
// not depend on the order in which other globals are initialised. The four record functions below
// all reach it through here.
std::optional<Diagnosis>& runDiagnosis() {
  static std::optional<Diagnosis> d;
  return d;
}

// Starts with "; " because it is glued to the end of a hint, so the hint before it must not end in
// a full stop.
const char* const kForce = "; --force writes it anyway";

// `format` is the name shown to the user, `bfd` the name objcopy takes after -I: "Intel HEX" goes
// with "ihex", "Motorola S-record" with "srec".
Diagnosis textImageRefusal(const std::string& filename, const char* format, const char* bfd) {
  return {strfmt("%s is %s text, not a binary image", filename.c_str(), format),
          strfmt("convert it with objcopy -O binary (objcopy -I %s -O binary %s image.bin) and "
                 "give the .bin file",
                 bfd, filename.c_str()) +
              kForce};
}

// "EFR32MG21 (EFR32MG21A020F1024IM32)" by the chip family table; codes it lacks in hex.
std::string targetText(const ChipTarget& t) {
  // A family code missing from the table still gives a usable text: 0x7F would read "unknown
  // family 0x7F".
  std::string text =
      QVOProgSign::familyName(t.family).value_or(strfmt("unknown family 0x%02X", t.family));
  // The chip name is added only when the code is present and the table knows it; otherwise the
  // family stands alone.
  if (t.chip)
    if (auto name = QVOProgSign::chipName(t.family, *t.chip)) text += " (" + *name + ")";
  return text;
}

// The device once when it is what the user typed, else as resolved and as given.
std::string deviceText(const PortFacts& p) {
  // For a remote port `given` ends in "@" and the masked host, while `resolved` is compared as a
  // bare device, so the host part is split off first. An alias shows both names: "/dev/ttyUSB0
  // (given as vidpid:0x10C4EA60)".
  if (p.resolved && *p.resolved != splitPortName(p.given).device)
    return *p.resolved + " (given as " + p.given + ")";
  return p.given;
}

// The id is either text or an integer. An absent id and the placeholder "-" both become an empty
// string, which describePorts() takes as nothing to print; an integer is printed in hex, so 255
// reads "ff".
std::string uuidText(const PortRecord& r) {
  if (!r.uuid) return "";
  if (const auto* s = std::get_if<std::string>(&*r.uuid)) return *s == "-" ? "" : *s;
  return strfmt("%llx", static_cast<long long>(std::get<int64_t>(*r.uuid)));
}

// Shared by the failed reset and the silent version request, where the same link faults are worth
// checking.
const char* const kCheckLink =
    "check the speed -b (the board's UART rate, 115200 unless changed with the uart command), "
    "the cable, and whether the board was left in modem mode (radiotest -m MODEM -om; "
    "qvo_zigbee modem_exit brings it back)";

const char* const kByIdHint = "name the board by its stable path under /dev/serial/by-id";

// A remote port and a local one need different advice: the cable to check is on the service's
// host, and /dev/serial/by-id paths are suggested only for a local board.
std::string missingHint(const PortFacts& p, const std::vector<PortRecord>& seen) {
  if (p.remote)
    return seen.empty() ? "the service lists no serial port: check the board's cable on its host"
                        : "the service offers: " + describePorts(seen) + "; give one of them";
  if (!seen.empty())
    return "the serial ports present are: " + describePorts(seen) + "; " + kByIdHint;
  return std::string("no serial port is present: check the cable and the board's power, then ") +
         kByIdHint;
}

// A 403 has two likely causes, told apart by whether the user typed a token at all. The token
// itself never enters this text.
std::string forbiddenHint(const PortFacts& p) {
  if (p.token_given)
    return "the token in the path is wrong: give the service's --token as -d "
           "DEVICE@host:port/TOKEN";
  return "the service requires a token: give it as a path, -d DEVICE@host:port/TOKEN";
}

// Each refusal of the service, known by its words, with its fix; the rest get the service's
// log and its listing, so no refusal goes without a hint.
std::string serviceRefusalHint(const std::string& reason) {
  struct Rule {
    const char* words;
    const char* hint;
  };
  // The words are matched as case-sensitive substrings of the service's reason, so rewording a
  // reason there silently drops its hint here to the general one at the end.
  static constexpr Rule kRules[] = {
      {"--allow-pty",
       "the line is a pseudo-terminal, such as pomelo_sim's: start the service with --allow-pty, "
       "or with the line in its QVO_EXTRA_PORTS, to offer it; or name a real serial line"},
      {"is not a serial line of this machine",
       "name a line that the service offers: qvo_zigbee list -d @host:port/TOKEN lists them"},
      {"NUL byte", "give the device name without control characters"},
      {"already serves", "open each line on a connection of its own"},
      {"gave no answer",
       "the service stopped answering or closed the connection: check that it still runs; its "
       "log on its host says why"},
      {"WebSocket upgrade refused",
       "something other than qvo_serial_service answers at that address (or a proxy refuses "
       "WebSocket): check the host and the port"},
  };
  // The first match wins, so a rule with more specific words has to stand before a broader one
  // that could match the same reason.
  for (const Rule& rule : kRules)
    if (reason.find(rule.words) != std::string::npos) return rule.hint;
  return "the service's log on its host says why; qvo_zigbee list -d @host:port/TOKEN lists the "
         "lines it offers";
}

// `reached` is an absolute address, so the bytes done are its distance from `start`: start 0x4000
// and reached 0x4800 give 2048 bytes written.
std::string progressText(const std::string& filename, const TransferFailure& f) {
  return strfmt("%s at 0x%08X: %u of %zu bytes written from 0x%08X", filename.c_str(), f.reached,
                f.reached - f.start, f.total, f.start);
}

const char* const kRunAgain =
    "the board holds a partial image; run the same command again to complete it";

// What went wrong comes first, then where: a board that refused the write is told from a line
// that carried no answer, since only the second is helped by the cable or by running again.
Diagnosis writeFailureDiagnosis(const std::string& filename, const TransferFailure& f) {
  // Ends up after the cause in both texts below, which is why each of those formats ends with a
  // space.
  const std::string where = strfmt("while writing %s (%u of %zu bytes written from 0x%08X)",
                                   filename.c_str(), f.reached - f.start, f.total, f.start);
  // A status that fits in one byte is taken as the board's own answer, so running again is not
  // advised. Values outside 0 to 0xFF, negative ones included, mean that no valid answer came.
  if (f.status >= 0 && f.status <= 0xFF)
    return {strfmt("the board refused the write at 0x%08X (status 0x%02X) ", f.reached, f.status) +
                where,
            "the board does not take this image at that address, and running the command again "
            "will not change it: check that the image is built for this board (qvo_zigbee info "
            "shows its image area)"};
  // A status without a known name is shown in hex. The temporary strings behind c_str() live until
  // the end of the whole return expression, so strfmt() can still read them.
  const auto name = ZigbeeStatus::name(f.status);
  return {strfmt("no valid answer from the board to the write at 0x%08X (%s) ", f.reached,
                 name ? std::string(*name).c_str() : strfmt("0x%X", f.status).c_str()) +
              where,
          std::string("check the cable and the board's power; ") + kRunAgain};
}

}  // namespace

std::string diagnosisText(const Diagnosis& d) {
  // Without this case an unknown fix would leave a dangling ". Hint: " in the log.
  if (d.hint.empty()) return d.error;
  return d.error + ". Hint: " + d.hint;
}

void diagnose(const Diagnosis& d) {
  // Uses the same joined text that other callers get from diagnosisText(), while the stored record
  // keeps error and hint apart.
  log::error(diagnosisText(d));
  rememberDiagnosis(d);
}

void rememberDiagnosis(const Diagnosis& d) {
  runDiagnosis() = d;
}

const std::optional<Diagnosis>& lastDiagnosis() {
  // The caller gets a reference to the live record, not a snapshot: a later rememberDiagnosis() or
  // clearDiagnosis() changes what it sees. Copy it to keep it.
  return runDiagnosis();
}

void clearDiagnosis() {
  runDiagnosis().reset();
}

PortFacts portFacts(const std::string& device, int baudrate,
                    const std::optional<std::string>& resolved) {
  // For a name without a host, only `given`, `resolved` and `baudrate` are filled in; `remote`
  // stays false and `service` empty, which the other functions rely on to choose local wording.
  const SplitName split = splitPortName(device);
  PortFacts p;
  p.given = split.device;
  p.resolved = resolved;
  p.baudrate = baudrate;
  if (split.host) {
    // Masking happens here, once, so the texts built from `given` and `service` carry the masked
    // host instead of the token.
    const std::string masked = remote::hostForLog(*split.host);
    p.given += "@" + masked;
    p.remote = true;
    p.service = "ws://" + masked;
    // A host that masking changed must have held a token. forbiddenHint() uses this to tell a
    // wrong token from a missing one.
    p.token_given = masked != *split.host;
  }
  return p;
}

std::string describePorts(const std::vector<PortRecord>& ports) {
  if (ports.empty()) return "none";
  std::string out;
  for (const PortRecord& r : ports) {
    if (!out.empty()) out += ", ";
    out += r.name;
    // With both ids zero there are no USB details worth showing, so the port is listed by its name
    // alone.
    if (r.vid == 0 && r.pid == 0) continue;
    // Ids are padded to four digits, so 0x403 appears as 0403. Serial, description and location
    // follow only when they are not empty, which avoids labels with nothing behind them.
    std::string details =
        strfmt("%04llX:%04llX", static_cast<long long>(r.vid), static_cast<long long>(r.pid));
    if (const std::string uuid = uuidText(r); !uuid.empty()) details += " serial " + uuid;
    if (!r.description.empty()) details += " " + r.description;
    if (!r.location.empty()) details += " at " + r.location;
    out += " (" + details + ")";
  }
  return out;
}

Diagnosis openFailureDiagnosis(const PortFacts& p, const PortError& e,
                               const std::vector<PortRecord>& seen) {
  const std::string dev = deviceText(p);
  // Empty for a local port, so `cannot` reads naturally in both cases.
  const std::string where = p.remote ? " through the service at " + p.service : "";
  const std::string cannot = "cannot open " + dev + where + ": " + e.text;
  // Each kind that has a known fix returns from its own case. Without a default label, a compiler
  // can warn when a new PortErrorKind is not handled here.
  switch (e.kind) {
    case PortErrorKind::Missing:
      return {cannot, missingHint(p, seen)};
    case PortErrorKind::PermissionDenied:
      return {cannot, p.remote ? "the service's user on its host needs the dialout group"
                               : "add your user to the dialout group (sudo usermod -aG dialout "
                                 "\"$USER\", then log out and in again)"};
    // The phrase is added only when the reason lacks it, so the error does not say "in use" twice.
    // fuser needs a real device, hence the resolved name before the alias.
    case PortErrorKind::InUse:
      return {cannot + (e.text.find("in use") == std::string::npos ? " (in use by another program)"
                                                                   : ""),
              "close the other program that holds the line (a terminal, ModemManager, another "
              "qvo_zigbee); fuser -v " +
                  p.resolved.value_or(p.given) + " names it"};
    // rfind(prefix, 0) == 0 tests only the start of the name. Those two aliases bring a complete
    // message in e.text, while the others get one composed here with the list of ports seen.
    case PortErrorKind::NoSuchAlias:
      // path: and board: say themselves what they were asked and what they found.
      if (p.given.rfind("path:", 0) == 0 || p.given.rfind("board:", 0) == 0)
        return {e.text,
                "qvo_zigbee list --identify shows each port's USB path and board serial; "
                "-d also takes a device name"};
      return {"the alias " + p.given + " matched no port; ports seen: " + describePorts(seen),
              "check the vendor and product id (vidpid:0xVVVVPPPP), the serial number "
              "(uuid:...) and the #index against qvo_zigbee list; -d also takes a device name"};
    case PortErrorKind::ServiceUnreachable:
      return {"cannot reach the serial service at " + p.service + " for " + dev + ": " + e.text,
              "check that qvo_serial_service runs on that host and port and listens on an "
              "address this machine reaches (--listen)"};
    case PortErrorKind::ServiceForbidden:
      return {"the serial service at " + p.service + " refused the connection for " + dev + ": " +
                  e.text,
              forbiddenHint(p)};
    case PortErrorKind::ServiceRefused:
      return {"the serial service at " + p.service + " refused to open " + dev + ": " + e.text,
              serviceRefusalHint(e.text)};
    case PortErrorKind::ServiceFlooded:
      return {"the connection to the serial service at " + p.service + " for " + dev +
                  " was given up: " + e.text,
              "check that " + p.service +
                  " is a qvo_serial_service and not another program on that port"};
    // No fix is known for this kind, so it leaves the switch for the plain error with an empty
    // hint.
    case PortErrorKind::Other:
      break;
  }
  return {cannot, ""};
}

Diagnosis listingFailureDiagnosis(const PortFacts& p, const std::optional<PortError>& failure) {
  // Only a refusal over the token gets its own words. A missing `failure` and every other kind
  // share the general text, which does not quote the reason.
  if (failure && failure->kind == PortErrorKind::ServiceForbidden)
    return {"the serial service at " + p.service + " refused the listing: " + failure->text,
            forbiddenHint(p)};
  return {"no port list from " + p.service,
          "check that qvo_serial_service runs there, on that port, with that token"};
}

Diagnosis resetFailureDiagnosis(const PortFacts& p) {
  return {strfmt("the board on %s did not answer the ASH reset at %d bit/s", deviceText(p).c_str(),
                 p.baudrate),
          kCheckLink};
}

Diagnosis versionFailureDiagnosis(const PortFacts& p, int asked, std::optional<int> board) {
  // Three outcomes: a version this tool cannot speak, one it can speak but was not asked for, and
  // no version at all. With 8 asked for and a supported 9 on the board, the hint is "-pv auto (or
  // -pv 9)".
  if (board && *board != asked) {
    const std::string error =
        strfmt("the board on %s speaks EZSP protocol version %d, not the %d asked for",
               deviceText(p).c_str(), *board, asked);
    if (!EzspClass::supportedVersion(*board))
      return {error, strfmt("this tool speaks EZSP protocol versions %d to %d",
                            EzspClass::PROTOCOL_VERSION_MIN, EzspClass::PROTOCOL_VERSION_MAX)};
    // A board on newer firmware than the line that set it up: auto follows it through upgrades.
    return {error, strfmt("run again with -pv auto (or -pv %d)", *board)};
  }
  return {strfmt("the board on %s answered the ASH reset but not the EZSP version request",
                 deviceText(p).c_str()),
          kCheckLink};
}

Diagnosis transferFailureDiagnosis(const std::string& filename, const TransferFailure& f) {
  using Kind = TransferFailure::Kind;
  // The kind decides which fields of `f` are read: `detail` for File and Package, the sizes and
  // `room` for TooLarge, and the addresses for Write and Interrupted. `status` counts only for
  // Write.
  switch (f.kind) {
    case Kind::File:
      return {"cannot read the firmware file " + filename + ": " + f.detail,
              "give a regular, readable file below the image size limit"};
    case Kind::Package:
      return {"Invalid pkqvo file " + filename + ": " + f.detail,
              "the package is damaged or is no pkqvo package: fetch or build it again"};
    case Kind::Area:
      return {"the board reports an image area that cannot hold any image",
              "qvo_zigbee info shows it (IMAGE MIN, IMAGE MAX, PAGE SIZE); the board's "
              "information block needs repair"};
    // Both sizes are shown because a file can fit by its byte count and still not fit once it is
    // rounded up to whole pages.
    case Kind::TooLarge:
      return {strfmt("%s is too large: %lld bytes (%lld in whole pages) for an image area of "
                     "%lld bytes",
                     filename.c_str(), static_cast<long long>(f.size),
                     static_cast<long long>(f.aligned_size), static_cast<long long>(f.room)),
              "give an image built for this board; qvo_zigbee info shows its image area"};
    case Kind::Write:
      return writeFailureDiagnosis(filename, f);
    case Kind::Interrupted:
      return {"writing " + progressText(filename, f) + " was interrupted", kRunAgain};
  }
  // Reached only by a kind that none of the cases above names.
  return {"the transfer of " + filename + " failed", ""};
}

Diagnosis restartTimeoutDiagnosis(const std::string& device, double limit_s) {
  // portFacts() is called just to mask a token in the device name; the 0 is a baud rate that this
  // text does not use.
  return {strfmt("the board on %s did not answer within %.0f s after the hand-over",
                 portFacts(device, 0).given.c_str(), limit_s),
          "power the board off and on and run qvo_zigbee info: a higher version means the "
          "update went through, the same version means running the same command again"};
}

Diagnosis notUpdatedDiagnosis(const std::string& device, uint32_t before, uint32_t after) {
  // Versions are printed as eight hex digits, so the two line up and can be compared by eye.
  return {strfmt("the version on %s did not rise: %08X before, %08X after",
                 portFacts(device, 0).given.c_str(), before, after),
          "the board already runs this image or a newer one, or rejected it: give a newer image "
          "built for this board"};
}

Diagnosis radioPowerRefusal(const PortFacts& port, const RefusedPower& refused) {
  // At least one of the two settings has to be present, or the sentence would end after "did not
  // accept".
  std::vector<std::string> values;
  if (refused.dbm)
    values.push_back(
        strfmt("the transmit power of %lld dBm", static_cast<long long>(*refused.dbm)));
  if (refused.raw)
    values.push_back(
        strfmt("the raw transmit power level %lld", static_cast<long long>(*refused.raw)));
  // With both refused the text reads "the transmit power of 30 dBm nor the raw transmit power
  // level 5"; with one there is no joining word.
  std::string what;
  for (const std::string& v : values) what += (what.empty() ? "" : " nor ") + v;
  return {"the board on " + deviceText(port) + " did not accept " + what,
          "the value is most likely outside the range that the board's radio supports: set one "
          "within it (if the board did not answer at all, the records above say so)"};
}

Diagnosis imageKindRefusal(const std::string& command, const std::string& filename,
                           ImageKind kind) {
  // Empty is the one refused kind whose hint does not offer --force, since there are no bytes to
  // write.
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
    // A plain binary is what these commands take, so a caller has no reason to ask for its
    // refusal; it gets the bare sentence below.
    case ImageKind::Binary:
      break;
  }
  return {filename + " is not taken", ""};
}

Diagnosis chipFamilyRefusal(const std::string& filename, const ChipTarget& package,
                            const ChipTarget& board) {
  // The hint names the board's family without its chip, because the family is what the package has
  // to match.
  return {
      strfmt("%s is built for %s; the board is %s", filename.c_str(), targetText(package).c_str(),
             targetText(board).c_str()),
      "use the bootloader package built for " + targetText({board.family, std::nullopt}) + kForce};
}

}  // namespace qvo
