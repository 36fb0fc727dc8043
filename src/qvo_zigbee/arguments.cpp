// The command line, parsed the way Python's argparse does it for this tool: sub-command
// first, then its options in any order, "--opt value" or "--opt=value". Single-dash names
// such as -pv and -dbgo are why this parser is our own.
#include "qvo_zigbee/arguments.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "common/log.hpp"
#include "common/qvo_aux.hpp"
#include "common/strfmt.hpp"
#include "common/version.hpp"
#include "platform/line_rates.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "qvo_zigbee/qvo_zigbee.hpp"
#include "qvo_zigbee/rftest.hpp"
#include "zigbee/ezsp.hpp"

namespace qvo::cli {

namespace {

using Action = ParseOutcome::Action;

// ---- The option tables --------------------------------------------------------------------

const std::vector<std::string> kLevelNames = {"CRITICAL", "FATAL", "ERROR", "WARN",
                                              "WARNING",  "INFO",  "DEBUG", "NOTSET"};
const std::vector<std::string> kRailModes = {"CARRIER", "PN9", "B10", "PKG", "MODEM"};

std::vector<std::string> freqNames() {
  std::vector<std::string> names;
  for (const auto& entry : FREQ_ADV) names.emplace_back(entry.name);
  return names;
}

// Channel, power, the protocol version and the radio power values each travel in one byte,
// the timeout in four.
constexpr Range kByte{0, 255, std::nullopt};
constexpr Range kByteOrUnset{0, 255, -1};
constexpr Range kSignedByteOrUnset{-128, 127, -1};
constexpr Range kTimeout{0, 4294967295LL, std::nullopt};

const char* const kBaudHelp = "Baude rate from 9600 to 921600";

// Line rates: only those the host's serial line can be set to, since any other fails at open,
// or, as the board's new UART rate, strands a board that the host can no longer reach. The
// board's UART takes the ones its help names.
std::vector<int64_t> boardUartRates() {
  return hostLineRatesWithin(9600, 921600);
}

Option device() {
  return {.short_name = "-d",
          .long_name = "--device",
          .kind = ValueKind::Text,
          .field = &Arguments::device,
          .help = "Device file (UNIX) or COM-port (WINDOWS)",
          .required = true};
}

// -b and -pti_baud: one of the host's line rates, under the help text they always had.
Option hostRate(const char* short_name, const char* long_name, int64_t Arguments::*field,
                const char* default_value, const char* manual_help) {
  return {.short_name = short_name,
          .long_name = long_name,
          .kind = ValueKind::Integer,
          .field = field,
          .help = kBaudHelp,
          .default_value = default_value,
          .values = hostLineRates(),
          .manual_help = manual_help};
}

Option baudrate() {
  return hostRate("-b", "--baudrate", &Arguments::baudrate, "115200", "Line rate in bit/s");
}

// The versions the EZSP layer speaks, or auto: ask with 13, then adopt the board's version.
Option protocolVersion() {
  return {.short_name = "-pv",
          .long_name = "--protocol_version",
          .kind = ValueKind::Integer,
          .field = &Arguments::protocol_version,
          .help = "Protocol version.",
          .default_value = std::to_string(PROTOCOL_VERSION),
          .range =
              Range{EzspClass::PROTOCOL_VERSION_MIN, EzspClass::PROTOCOL_VERSION_MAX, std::nullopt},
          .words = {{"auto", kProtocolVersionAuto}},
          .manual_help =
              "EZSP protocol version to speak, or auto: ask with 13 and go on with "
              "the board's version when it lies in the range"};
}
static_assert(kProtocolVersionAuto == EzspClass::PROTOCOL_VERSION_AUTO);

Option debugLevel() {
  return {.short_name = "-dbg",
          .long_name = "--debug",
          .kind = ValueKind::Choice,
          .field = &Arguments::debug,
          .help = "Log level",
          .default_value = "ERROR",
          .choices = kLevelNames};
}

Option debugFilename() {
  return {.short_name = "-dbgo",
          .long_name = "--debug_filename",
          .kind = ValueKind::Text,
          .field = &Arguments::debug_filename,
          .help = "Log output file name"};
}

// The bootloader command has always spelled this help "Logging formata".
Option debugFormat(const char* help = "Logging format") {
  return {.short_name = "-dbgf",
          .long_name = "--debug_format",
          .kind = ValueKind::Text,
          .field = &Arguments::debug_format,
          .help = help,
          .default_value = log::kDefaultFormat};
}

// list's -d names no line, only the machine whose lines to list.
Option remoteHost() {
  return {.short_name = "-d",
          .long_name = "--device",
          .kind = ValueKind::RemoteHost,
          .field = &Arguments::device,
          .help = "Remote serial service whose ports to list, @HOST:PORT[/TOKEN]"};
}

Option firmwareFile() {
  return {.long_name = "filename",
          .kind = ValueKind::Path,
          .field = &Arguments::filename,
          .help = "Firmware file",
          .required = true};
}

Option integer(const char* short_name, const char* long_name, int64_t Arguments::*field,
               const char* help, const char* default_value, std::optional<Range> range = {}) {
  return {.short_name = short_name,
          .long_name = long_name,
          .kind = ValueKind::Integer,
          .field = field,
          .help = help,
          .default_value = default_value,
          .range = range};
}

Option choice(const char* short_name, const char* long_name, std::string Arguments::*field,
              const char* help, const char* default_value, std::vector<std::string> choices) {
  return {.short_name = short_name,
          .long_name = long_name,
          .kind = ValueKind::Choice,
          .field = field,
          .help = help,
          .default_value = default_value,
          .choices = std::move(choices)};
}

// Options that came after the eight commands' help texts were fixed: accepted, documented in
// docs/commands.md and the man page, and kept out of those texts.
Option json(bool hidden = true) {
  return {.long_name = "--json",
          .kind = ValueKind::Flag,
          .field = &Arguments::json,
          .help = "Write JSON Lines events on standard output instead of step lines",
          .hidden = hidden};
}

Option progress() {
  return {.long_name = "--progress",
          .kind = ValueKind::Choice,
          .field = &Arguments::progress,
          .help = "Progress as a redrawn bar or as plain lines",
          .default_value = "bar",
          .choices = {"bar", "plain"},
          .hidden = true};
}

// The image checks of update, se and bootloader are a safeguard, not a judgement: a user who
// knows better can still write the file.
Option force() {
  return {.long_name = "--force",
          .kind = ValueKind::Flag,
          .field = &Arguments::force,
          .help = "Write an image that looks wrong for this command or board",
          .hidden = true};
}

// What a fleet run hands each step: the board it found on the line, and the version that makes
// an upgrade step already done.
Option boardSerial() {
  return {.long_name = "--board-serial",
          .kind = ValueKind::Text,
          .field = &Arguments::board_serial,
          .help = "Fail unless the board on the line answers with this board serial",
          .hidden = true,
          .check = [](const std::string& value) -> std::optional<std::string> {
            if (boardSerialNames(value, "0000000000000000-000000")) return std::nullopt;
            return "'" + value + "' is not a board serial (1122334455667788-000042 or 42)";
          }};
}

// Board commands: a results store to record the run into (also QVO_STORE); hidden, so that
// their help stays as it was.
Option hiddenStore() {
  return {.long_name = "--store",
          .kind = ValueKind::Text,
          .field = &Arguments::store,
          .help = "Record this run in the results store (an SQLite file or postgresql:// URL)",
          .hidden = true};
}

Option doneIfVersion() {
  return {.long_name = "--done-if-version",
          .kind = ValueKind::Text,
          .field = &Arguments::done_if_version,
          .help = "Pass at once, writing nothing, when the board already reports this version",
          .hidden = true,
          .check = [](const std::string& value) -> std::optional<std::string> {
            if (value.size() == 8 && std::all_of(value.begin(), value.end(), [](char c) {
                  return std::isxdigit(static_cast<unsigned char>(c));
                }))
              return std::nullopt;
            return "'" + value + "' is not a version as 8 hex digits (07030101)";
          }};
}

// A fleet step's log at INFO keeps the frames of an image transfer only when it fails.
Option holdTraffic() {
  return {.long_name = "--hold-traffic",
          .kind = ValueKind::Flag,
          .field = &Arguments::hold_traffic,
          .help = "Log an image transfer's frames below DEBUG only when it fails",
          .hidden = true};
}

// doctor's -d is optional: without it the host alone is checked.
Option checkedDevice() {
  Option o = device();
  o.required = false;
  o.help = "Also check this line: that it exists and which process holds it";
  return o;
}

// list: which board is on each port, read from the board itself.
Option identify() {
  return {.long_name = "--identify",
          .kind = ValueKind::Flag,
          .field = &Arguments::identify,
          .help = "Open each port briefly and show the board on it (serial, chip, versions, name)"};
}

std::vector<Option> fileCommand(const char* format_help = "Logging format") {
  return {firmwareFile(),
          device(),
          baudrate(),
          protocolVersion(),
          debugLevel(),
          debugFilename(),
          debugFormat(format_help),
          progress(),
          json(),
          force(),
          boardSerial(),
          hiddenStore(),
          doneIfVersion(),
          holdTraffic()};
}

std::vector<Option> radiotestOptions() {
  return {
      device(),
      choice("-m", "--mode", &Arguments::mode, "Rail test mode", "PKG", kRailModes),
      choice("-fr", "--freq", &Arguments::freq, "Radio configuration", "2P4GHZ", freqNames()),
      integer("-c", "--channel", &Arguments::channel, "Channel. For most cases", "11", kByte),
      integer("-p", "--power", &Arguments::power, "Power", "180", kByte),
      integer("-t", "--timeout", &Arguments::timeout, "Timeout in milliseconds", "1000", kTimeout),
      baudrate(),
      protocolVersion(),
      {.short_name = "-om",
       .long_name = "--opened_modem",
       .kind = ValueKind::OptionalBool,
       .field = &Arguments::opened_modem,
       .help = "MODEM mode: set the modem up, end the tool and keep the modem open "
               "(an empty value turns it off)"},
      debugLevel(),
      debugFilename(),
      debugFormat(),
      json(),
      boardSerial(),
      hiddenStore()};
}

std::vector<Option> rftestOptions() {
  Option dut = device();
  dut.help = "The board under test: device file (UNIX) or COM-port (WINDOWS)";
  Option golden = device();
  golden.short_name = "-g";
  golden.long_name = "--golden";
  golden.field = &Arguments::golden;
  golden.help = "The known-good board that hears the board under test and is heard by it";
  return {
      dut,
      golden,
      choice("-dir", "--direction", &Arguments::direction,
             "tx: the board sends and the golden hears, rx: the other way, or both", "both",
             {"tx", "rx", "both"}),
      {.short_name = "-ch",
       .long_name = "--channels",
       .kind = ValueKind::Text,
       .field = &Arguments::channels,
       .help = "Channels to test, separated by commas",
       .default_value = "11,18,26",
       .check = [](const std::string& v) { return rf::channelListProblem(v); }},
      integer("-n", "--packets", &Arguments::packets, "Packets per channel and direction", "100",
              Range{1, rf::kMaxPackets, std::nullopt}),
      choice("-fr", "--freq", &Arguments::freq, "Radio configuration", "2P4GHZ", freqNames()),
      integer("-p", "--power", &Arguments::power, "Power of the board under test", "180", kByte),
      integer("-gp", "--golden-power", &Arguments::golden_power, "Power of the golden", "180",
              kByte),
      {.long_name = "--max-per",
       .kind = ValueKind::Text,
       .field = &Arguments::max_per,
       .help = "Highest packet error rate that passes, in percent",
       .default_value = "5",
       .check = [](const std::string& v) { return rf::percentProblem(v); }},
      integer("", "--min-rssi", &Arguments::min_rssi, "Weakest mean RSSI that passes, in dBm",
              "-80", Range{-128, 127, std::nullopt}),
      integer("", "--max-rssi", &Arguments::max_rssi,
              "Strongest mean RSSI that passes, in dBm (stronger: a shorted cable or the "
              "wrong fixture)",
              "-20", Range{-128, 127, std::nullopt}),
      baudrate(),
      protocolVersion(),
      debugLevel(),
      debugFilename(),
      debugFormat(),
      json(false)};
}

std::vector<Option> uartOptions() {
  return {{.long_name = "new",
           .kind = ValueKind::Integer,
           .field = &Arguments::new_,
           .help = kBaudHelp,
           .required = true,
           .values = boardUartRates(),
           .manual_help = "The board's new UART rate in bit/s"},
          device(),
          baudrate(),
          protocolVersion(),
          debugLevel(),
          debugFilename(),
          debugFormat(),
          json(),
          boardSerial(),
          hiddenStore()};
}

std::vector<Option> ptiOptions() {
  return {{.short_name = "-m",
           .long_name = "--mode",
           .kind = ValueKind::Text,
           .field = &Arguments::mode,
           .help = "True (Enable) or False (Disable)",
           .default_value = "True"},
          hostRate("-pti_baud", "--pti_baud", &Arguments::pti_baud, "460800",
                   "The board's packet trace rate in bit/s"),
          device(),
          baudrate(),
          protocolVersion(),
          debugLevel(),
          debugFilename(),
          debugFormat(),
          json(),
          boardSerial(),
          hiddenStore()};
}

std::vector<Option> radioPowerOptions() {
  return {device(),
          protocolVersion(),
          integer("-dbm", "--dbm", &Arguments::dbm, "Power in dbm", "-1", kSignedByteOrUnset),
          integer("-raw", "--raw", &Arguments::raw,
                  "Power as the radio's raw power level, 0 to 255", "-1", kByteOrUnset),
          baudrate(),
          debugLevel(),
          debugFilename(),
          debugFormat(),
          json(),
          boardSerial(),
          hiddenStore()};
}

Option storeOption() {
  return {.long_name = "--store",
          .kind = ValueKind::Text,
          .field = &Arguments::store,
          .help =
              "Results store: an SQLite file or postgresql://HOST/DB (default: $QVO_STORE, "
              "else qvo_results.sqlite beside the run directories)"};
}

// "2026-12-18", "2026-12-18T10:00", "2026-12-18T10:00:00", "2026-12-18T10:00:00.000Z": the
// beginning of what history's times hold, which compare as text.
std::optional<std::string> checkUtcTime(const std::string& value) {
  static const std::string pattern = "dddd-dd-ddTdd:dd:dd.ddd";
  std::string text = value;
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  const bool shape_ok = [&] {
    if (text.size() != 10 && text.size() != 16 && text.size() != 19 && text.size() != 23)
      return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != pattern[i])
        return false;
    return true;
  }();
  if (shape_ok) return std::nullopt;
  return "'" + value + "' is not a UTC time (2026-12-18, 2026-12-18T10:00 or 2026-12-18T10:00:00Z)";
}

Option utcTime(const char* name, std::optional<std::string> Arguments::*field, const char* help) {
  return {.long_name = name,
          .kind = ValueKind::Text,
          .field = field,
          .help = help,
          .check = checkUtcTime};
}

Option flag(const char* name, bool Arguments::*field, const char* help) {
  return {.long_name = name, .kind = ValueKind::Flag, .field = field, .help = help};
}

Option text(const char* name, std::optional<std::string> Arguments::*field, const char* help) {
  return {.long_name = name, .kind = ValueKind::Text, .field = field, .help = help};
}

// fleet runs steps of the commands above as child processes; its flow stands above this table
// (see Main), so the table names no flow for it.
std::vector<Option> fleetOptions() {
  return {{.long_name = "job",
           .kind = ValueKind::Text,
           .field = &Arguments::job,
           .help = "Job file (TOML): the boards and the steps to run on each; none with "
                   "--retry-failed"},
          {.short_name = "-j",
           .long_name = "--jobs",
           .kind = ValueKind::Integer,
           .field = &Arguments::jobs,
           .help = "Boards served at once (default: every board, at most 8)",
           .range = Range{1, 1024, 0}},
          {.long_name = "--dry-run",
           .kind = ValueKind::Flag,
           .field = &Arguments::dry_run,
           .help = "Resolve the boards and check the images, print the plan; write nothing, "
                   "and open lines only to find board: and path: names"},
          {.long_name = "--run-dir",
           .kind = ValueKind::Text,
           .field = &Arguments::run_dir,
           .help = "Folder for the run's journal, logs and summary (default: qvo_runs/<UTC time>)",
           .manual_help = "Folder for the run's journal, logs and summary (default: qvo_runs/<UTC "
                          "time>): new or empty, this user's own and not writable by others (the "
                          "default qvo_runs/ too, unless it is ours and sticky); one run at a "
                          "time",
           .value_name = "DIR"},
          {.long_name = "--retry-failed",
           .kind = ValueKind::Text,
           .field = &Arguments::retry_failed,
           .help = "Run again only the boards of RUN that did not pass",
           .value_name = "RUN"},
          {.long_name = "--serve",
           .kind = ValueKind::Text,
           .field = &Arguments::serve,
           .help = "Serve a live page of the run on [HOST:]PORT (host default 127.0.0.1)"},
          {.long_name = "--serve-linger",
           .kind = ValueKind::Integer,
           .field = &Arguments::serve_linger,
           .help = "Seconds the page stays after the run ends; -1: until Ctrl+C",
           .default_value = "-1",
           .range = Range{0, 31 * 24 * 3600, -1}},
          {.long_name = "--serve-token",
           .kind = ValueKind::Text,
           .field = &Arguments::serve_token,
           .help = "The page's path /TOKEN/; needed to serve beyond loopback"},
          storeOption(),
          flag("--no-store", &Arguments::no_store, "Record nothing in the results store"),
          json(false)};
}

// history reads the results store that fleet runs write; it stands above this table like fleet.
std::vector<Option> historyOptions() {
  return {{.long_name = "select",
           .kind = ValueKind::Text,
           .field = &Arguments::select,
           .help = "board:SERIAL, or a board's name in the job or the name it reports"},
          text("--run", &Arguments::run, "Only this run (its id)"),
          text("--station", &Arguments::station, "Only runs of this station (host name)"),
          text("--kind", &Arguments::kind, "Only steps of this kind (update, info, ...)"),
          flag("--failed", &Arguments::failed, "Only steps that failed or were interrupted"),
          utcTime("--since", &Arguments::since, "Only steps started at or after this UTC time"),
          utcTime("--until", &Arguments::until, "Only steps started up to this UTC time"),
          flag("--latest", &Arguments::latest,
               "Each board's last step, with the last versions known of it"),
          flag("--csv", &Arguments::csv, "Write CSV (RFC 4180) instead of the table"),
          text("--import", &Arguments::import_dir,
               "Add the results in RUN_DIR's journal to the store (again: nothing twice)"),
          storeOption(),
          json(false)};
}

std::vector<Command> buildCommands() {
  return {
      {"info",
       "Prints board information",
       infoFunc,
       {device(), baudrate(), protocolVersion(), debugLevel(), debugFilename(), debugFormat(),
        json(), boardSerial(), hiddenStore()}},
      {"update", "Firmware upgrade", updateFunc, fileCommand()},
      {"bootloader", "Bootloader upgrade", bootloaderFunc, fileCommand("Logging formata")},
      {"se", "SE Upgrade", seFunc, fileCommand()},
      {"radiotest", "Radio test", radiotestFunc, radiotestOptions()},
      {"uart", "Set UART speed", ultra_uartFunc, uartOptions()},
      {"pti", "Enable/disable PTI", ptiFunc, ptiOptions()},
      {"radio_power", "Set the radio transmit power (dBm, raw level or both)", setRadioPowerFunc,
       radioPowerOptions()},
      {"list",
       "List the serial ports",
       listFunc,
       {remoteHost(), identify(), baudrate(), protocolVersion(), debugLevel(), debugFilename(),
        debugFormat(), json(false)}},
      {"modem_exit",
       "Bring a board left in modem mode (radiotest -om) back",
       modemExitFunc,
       {device(), baudrate(), protocolVersion(), debugLevel(), debugFilename(), debugFormat(),
        json(false)}},
      {"rftest", "Judge a board's radio against a golden board: PER and RSSI per channel",
       rftestFunc, rftestOptions()},
      {"doctor",
       "Check this host for what keeps a board from being reached",
       doctorFunc,
       {checkedDevice(), debugLevel(), debugFilename(), debugFormat(), json(false)}},
      {"fleet", "Run a job file's steps on many boards at once", nullptr, fleetOptions()},
      {"history", "Show the results that fleet runs recorded", nullptr, historyOptions()},
  };
}

// ---- Help and usage texts -----------------------------------------------------------------

constexpr size_t kWidth = 80;
constexpr size_t kHelpColumn = 24;

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

std::string quotedList(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const auto& item : items) quoted.push_back("'" + item + "'");
  return join(quoted, ", ");
}

std::string displayName(const Option& o) {
  if (o.positional() || o.short_name.empty()) return o.long_name;
  return o.short_name + "/" + o.long_name;
}

std::string usagePart(const Option& o) {
  if (o.positional()) return o.required ? valueName(o) : "[" + valueName(o) + "]";
  if (o.kind == ValueKind::Flag) return "[" + o.long_name + "]";
  const std::string name = o.short_name.empty() ? o.long_name : o.short_name;
  const std::string part = name + " " + valueName(o);
  return o.required ? part : "[" + part + "]";
}

// "usage: <head> <parts...>", wrapped under the first part when too long.
std::string usageLine(const std::string& head, const std::vector<std::string>& parts) {
  const std::string lead = "usage: " + head + " ";
  std::string out = lead;
  size_t column = lead.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && column + 1 + parts[i].size() > kWidth) {
      out += "\n" + std::string(lead.size(), ' ');
      column = lead.size();
    } else if (i > 0) {
      out += ' ';
      ++column;
    }
    out += parts[i];
    column += parts[i].size();
  }
  return out + "\n";
}

std::string helpEntry(const std::string& invocation, const std::string& help, size_t indent = 2) {
  std::string line = std::string(indent, ' ') + invocation;
  if (line.size() + 2 <= kHelpColumn)
    return line + std::string(kHelpColumn - line.size(), ' ') + help + "\n";
  return line + "\n" + std::string(kHelpColumn, ' ') + help + "\n";
}

std::string flagEntry(const Flag& flag) {
  return helpEntry(flag.short_name + ", " + flag.long_name, flag.help);
}

std::string invocation(const Option& o) {
  if (o.positional()) return valueName(o);
  if (o.kind == ValueKind::Flag) return o.long_name;
  const std::string value = valueName(o);
  if (o.short_name.empty()) return o.long_name + " " + value;
  return o.short_name + " " + value + ", " + o.long_name + " " + value;
}

std::string helpText(const Option& o) {
  if (!o.default_value || o.required) return o.help;
  return o.help + " (default: " + *o.default_value + ")";
}

std::string commandUsage(const std::string& prog, const Command& cmd) {
  std::vector<std::string> parts = {"[-h]"};
  for (const auto& o : cmd.options)
    if (!o.positional() && !o.hidden) parts.push_back(usagePart(o));
  for (const auto& o : cmd.options)
    if (o.positional()) parts.push_back(usagePart(o));
  return usageLine(prog + " " + cmd.name, parts);
}

std::string commandHelp(const std::string& prog, const Command& cmd) {
  std::string out = commandUsage(prog, cmd) + "\n" + cmd.help + "\n";
  std::string positionals, options = flagEntry(kHelpFlag);
  for (const auto& o : cmd.options)
    if (!o.hidden)
      (o.positional() ? positionals : options) += helpEntry(invocation(o), helpText(o));
  if (!positionals.empty()) out += "\npositional arguments:\n" + positionals;
  return out + "\noptions:\n" + options;
}

std::vector<std::string> commandNames() {
  std::vector<std::string> names;
  for (const auto& cmd : commandTable()) names.push_back(cmd.name);
  return names;
}

std::string topUsage(const std::string& prog) {
  return usageLine(prog, {"[-h]", "[-V]", "{" + join(commandNames(), ",") + "}", "..."});
}

std::string topHelp(const std::string& prog) {
  std::string out = topUsage(prog) + "\n" + kDescription + "\n\npositional arguments:\n";
  out += "  {" + join(commandNames(), ",") + "}\n";
  for (const auto& cmd : commandTable()) out += helpEntry(cmd.name, cmd.help, 4);
  out += "\noptions:\n" + flagEntry(kHelpFlag) + flagEntry(kVersionFlag);
  return out + "\nRun '" + prog + " <command> -h' for the options of a command.\n";
}

// ---- Values -------------------------------------------------------------------------------

std::optional<int64_t> decimal(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  int64_t value = 0;
  // from_chars takes '-' but not '+'; the sign check above has vetted the rest.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> checkRange(const Option& o, int64_t value) {
  if (!o.range || value == o.range->unset) return std::nullopt;
  if (value >= o.range->min && value <= o.range->max) return std::nullopt;
  std::string allowed = strfmt("%lld..%lld", static_cast<long long>(o.range->min),
                               static_cast<long long>(o.range->max));
  if (o.range->unset)
    allowed += strfmt(", or %lld for not given", static_cast<long long>(*o.range->unset));
  for (const auto& word : o.words) allowed += ", or " + word.first;
  return strfmt("%lld is outside %s", static_cast<long long>(value), allowed.c_str());
}

std::optional<std::string> checkValues(const Option& o, int64_t value) {
  if (o.values.empty() || std::find(o.values.begin(), o.values.end(), value) != o.values.end())
    return std::nullopt;
  return strfmt("%lld is not one of the accepted rates: %s", static_cast<long long>(value),
                rateList(o.values).c_str());
}

template <typename T>
void store(const Option& o, Arguments& args, T value) {
  std::visit(
      [&](auto member) {
        using Member = std::remove_reference_t<decltype(args.*member)>;
        if constexpr (std::is_same_v<Member, T> || std::is_same_v<Member, std::optional<T>>)
          args.*member = std::move(value);
      },
      o.field);
}

// Converts and stores one value; the error message (without the option's name) on failure.
std::optional<std::string> assign(const Option& o, const std::optional<std::string>& value,
                                  Arguments& args) {
  switch (o.kind) {
    case ValueKind::OptionalBool:
      store(o, args, !value || !value->empty());
      return std::nullopt;
    case ValueKind::Flag:
      if (value) return "ignored explicit argument '" + *value + "'";
      store(o, args, true);
      return std::nullopt;
    case ValueKind::Text:
      if (o.check)
        if (auto refused = o.check(*value)) return refused;
      store(o, args, *value);
      return std::nullopt;
    case ValueKind::Path:
      store(o, args, absoluteFilename(*value));
      return std::nullopt;
    case ValueKind::Choice:
      if (std::find(o.choices.begin(), o.choices.end(), *value) == o.choices.end())
        return "invalid choice: '" + *value + "' (choose from " + quotedList(o.choices) + ")";
      store(o, args, *value);
      return std::nullopt;
    case ValueKind::RemoteHost:
      if (value->size() < 2 || (*value)[0] != '@' ||
          !remote::parseServiceAddress(std::string_view(*value).substr(1)))
        return "invalid remote host: '" + *value + "' (expected @HOST:PORT[/TOKEN])";
      store(o, args, *value);
      return std::nullopt;
    case ValueKind::Integer: {
      for (const auto& [word, number] : o.words) {
        if (*value != word) continue;
        store(o, args, number);
        return std::nullopt;
      }
      const auto number = decimal(*value);
      if (!number) return "invalid int value: '" + *value + "'";
      if (auto error = checkRange(o, *number)) return error;
      if (auto error = checkValues(o, *number)) return error;
      store(o, args, *number);
      return std::nullopt;
    }
  }
  return "unsupported option kind";
}

void clearField(const Option& o, Arguments& args) {
  std::visit([&](auto member) { args.*member = {}; }, o.field);
}

// ---- Parsing ------------------------------------------------------------------------------

bool isNegativeNumber(const std::string& w) {
  return w.size() > 1 && w[0] == '-' && decimal(w).has_value();
}

// As argparse: a word that starts with '-' is an option, unless it is "-" alone, a negative
// number or contains a blank (then it can only be a value).
bool looksLikeOption(const std::string& w) {
  return w.size() > 1 && w[0] == '-' && !isNegativeNumber(w) && w.find(' ') == std::string::npos;
}

class CommandParser {
 public:
  CommandParser(const std::string& prog, const Command& cmd) : prog_(prog), cmd_(cmd) {
    out_.args.command = cmd.name;
    out_.args.flow = cmd.flow;
  }

  ParseOutcome parse(const std::vector<std::string>& words) {
    if (!applyDefaults()) return std::move(out_);
    bool only_positionals = false;
    for (size_t i = 0; i < words.size() && out_.action == Action::Run; ++i) {
      const std::string& w = words[i];
      if (!only_positionals && w == "--") {
        only_positionals = true;
      } else if (!only_positionals && (isKnownOption(w) || looksLikeOption(w))) {
        i = option(words, i);
      } else {
        positional(w);
      }
    }
    if (out_.action == Action::Run) checkRequired();
    return std::move(out_);
  }

 private:
  bool applyDefaults() {
    for (const auto& o : cmd_.options) {
      clearField(o, out_.args);
      if (!o.default_value) continue;
      if (auto error = assign(o, o.default_value, out_.args))
        return fail("argument " + displayName(o) + ": " + *error);
    }
    return true;
  }

  const Option* find(const std::string& name) const {
    for (const auto& o : cmd_.options)
      if (!o.positional() &&
          ((!o.short_name.empty() && o.short_name == name) || o.long_name == name))
        return &o;
    return nullptr;
  }

  static bool isHelp(const std::string& name) {
    return name == kHelpFlag.short_name || name == kHelpFlag.long_name;
  }

  // The option name of a word, "--debug=INFO" giving "--debug", when it names a known option.
  bool isKnownOption(const std::string& w) const {
    const std::string name = w.substr(0, w.find('='));
    return w.size() > 1 && w[0] == '-' && (isHelp(name) || find(name));
  }

  // Handles the option at words[i]; returns the index of the last word it used.
  size_t option(const std::vector<std::string>& words, size_t i) {
    const std::string& w = words[i];
    const size_t eq = w.find('=');
    const std::string name = w.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = w.substr(eq + 1);
    if (isHelp(name)) {
      if (value) {
        fail("argument -h/--help: ignored explicit argument '" + *value + "'");
      } else {
        out_.action = Action::Help;
        out_.output = commandHelp(prog_, cmd_);
      }
      return i;
    }
    const Option* o = find(name);
    if (!o) {
      fail("unrecognized arguments: " + w);
      return i;
    }
    const bool next_is_value = i + 1 < words.size() && !looksLikeOption(words[i + 1]);
    if (!value && next_is_value && o->kind != ValueKind::Flag) value = words[++i];
    if (!value && o->kind != ValueKind::OptionalBool && o->kind != ValueKind::Flag) {
      fail("argument " + displayName(*o) + ": expected one argument");
      return i;
    }
    seen_.push_back(o);
    if (auto error = assign(*o, value, out_.args))
      fail("argument " + displayName(*o) + ": " + *error);
    return i;
  }

  void positional(const std::string& w) {
    size_t index = 0;
    for (const auto& o : cmd_.options) {
      if (!o.positional() || index++ < positionals_used_) continue;
      ++positionals_used_;
      seen_.push_back(&o);
      if (auto error = assign(o, w, out_.args)) fail("argument " + displayName(o) + ": " + *error);
      return;
    }
    fail("unrecognized arguments: " + w);
  }

  void checkRequired() {
    std::vector<std::string> missing;
    for (const auto& o : cmd_.options)
      if (o.required && std::find(seen_.begin(), seen_.end(), &o) == seen_.end())
        missing.push_back(displayName(o));
    if (!missing.empty()) fail("the following arguments are required: " + join(missing, ", "));
  }

  bool fail(const std::string& message) {
    out_.action = Action::UsageError;
    out_.output =
        commandUsage(prog_, cmd_) + prog_ + " " + cmd_.name + ": error: " + message + "\n";
    return false;
  }

  const std::string prog_;
  const Command& cmd_;
  ParseOutcome out_;
  std::vector<const Option*> seen_;
  size_t positionals_used_ = 0;
};

ParseOutcome topLevelError(const std::string& prog, const std::string& message) {
  return {Action::UsageError, {}, topUsage(prog) + prog + ": error: " + message + "\n"};
}

std::string programName(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return "qvo_zigbee";
  return std::filesystem::path(argv[0]).filename().string();
}

}  // namespace

std::string valueName(const Option& o) {
  if (o.kind == ValueKind::Choice) return "{" + join(o.choices, ",") + "}";
  if (o.positional()) return o.long_name;
  if (!o.value_name.empty()) return o.value_name;
  std::string name = o.long_name.substr(2);
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  return o.kind == ValueKind::OptionalBool ? "[" + name + "]" : name;
}

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = buildCommands();
  return table;
}

ParseOutcome parseArguments(const std::vector<std::string>& argv) {
  const std::string prog = programName(argv);
  std::vector<std::string> words(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  if (!words.empty() && words[0] == "--") words.erase(words.begin());
  if (words.empty()) return {Action::Run, Arguments{.flow = dummyFunc}, ""};
  const std::string& first = words[0];
  if (first == kHelpFlag.short_name || first == kHelpFlag.long_name)
    return {Action::Help, {}, topHelp(prog)};
  if (first == kVersionFlag.short_name || first == kVersionFlag.long_name)
    return {Action::Version, {}, versionLine() + "\n" + kLicenceLine + "\n"};
  if (looksLikeOption(first)) return topLevelError(prog, "unrecognized arguments: " + first);
  for (const auto& cmd : commandTable())
    if (cmd.name == first) return CommandParser(prog, cmd).parse({words.begin() + 1, words.end()});
  return topLevelError(prog, "argument command: invalid choice: '" + first + "' (choose from " +
                                 quotedList(commandNames()) + ")");
}

std::string protocolVersionWord(int64_t protocol_version) {
  return protocol_version == kProtocolVersionAuto ? "auto" : std::to_string(protocol_version);
}

}  // namespace qvo::cli
