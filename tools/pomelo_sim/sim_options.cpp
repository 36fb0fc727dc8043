/*
 * Turns the simulator's command line into SimOptions and prints the help text, both from one table
 * of option declarations. parseSimOptions looks each word up in the table and calls the entry's
 * apply function, which checks the value and stores it straight into the options. Options take
 * effect in the order given, so where two write the same field the later one wins. The first error
 * ends parsing, and the caller then gets a message instead of options.
 */
#include "sim_options.hpp"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "info_block.hpp"

namespace pomelo {

namespace {

using Error = std::optional<std::string>;
using Apply = std::function<Error(SimOptions&, const std::string&)>;

// One row of the table. Headings and options share the type so that the help text can follow the
// table's order; a heading has an empty apply, which must not be called.
struct OptionDecl {
  const char* name;   // nullptr: a heading of the help text
  const char* value;  // nullptr: a switch without value
  const char* help;
  // Returns nullopt on success, otherwise the end of a message that parseSimOptions puts after the
  // option's name and a colon.
  Apply apply;
};

// Reads a whole string as one number, or gives nullopt. The sign check is needed because strtoull
// accepts a minus and wraps the result, so -1 would become the largest 64-bit value.
std::optional<uint64_t> parseUnsigned(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  // strtoull reports overflow only through errno and does not clear it on success, so a value left
  // by an earlier call would look like a failure.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);  // decimal or 0x-hex
  // Requiring the end of the text refuses trailing characters, as in 12x, and text without digits,
  // where end stays at the start.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// The limit follows the type of the target: for a uint8_t field 255 is stored and 256 is refused
// with a message that names 255. On an error the target keeps its value.
template <typename T>
Error setNumber(T& target, const std::string& text) {
  const auto v = parseUnsigned(text);
  if (!v || *v > std::numeric_limits<T>::max())
    return "expects a number from 0 to " + std::to_string(std::numeric_limits<T>::max());
  target = static_cast<T>(*v);
  return std::nullopt;
}

// Overload for fields that may be absent; being more specialized, it is the one chosen for a
// std::optional. It parses into a plain T first, so a refused value leaves the field as it was,
// and an explicit 0 stays distinct from an option not given.
template <typename T>
Error setNumber(std::optional<T>& target, const std::string& text) {
  T value{};
  if (auto error = setNumber(value, text)) return error;
  target = value;
  return std::nullopt;
}

// Value of one hex digit in either case, so b and B both give 11. The -1 for other characters lets
// parseHex tell them from a valid 0.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects digits in pairs and skips spaces and colons wherever they stand, so 0a:1B and 0a1b both
// give the bytes 0x0A 0x1B. Empty text gives zero bytes, not an error.
std::optional<Bytes> parseHex(const std::string& text) {
  Bytes out;
  // First digit of the pair being read, or -1 between pairs; 0 could not serve as the marker
  // because it is a digit's value.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':') continue;
    const int n = nibble(c);
    if (n < 0) return std::nullopt;
    if (high < 0) {
      high = n;
    } else {
      // For 4f this is 4 << 4 | 15, or 0x4F.
      out.push_back(static_cast<uint8_t>(high << 4 | n));
      high = -1;
    }
  }
  // A digit left without its partner makes the whole text invalid rather than being padded.
  if (high >= 0) return std::nullopt;
  return out;
}

// The limit counts decoded bytes, not characters, so separators do not use it up. The target is
// replaced as a whole, and only after the check has passed.
Error setHex(Bytes& target, const std::string& text, size_t max_size) {
  auto bytes = parseHex(text);
  if (!bytes || bytes->size() > max_size)
    return qvo::strfmt("expects up to %zu bytes in hex", max_size);
  target = *bytes;
  return std::nullopt;
}

Error setBlockLength(SimOptions& o, const std::string& text) {
  const auto v = parseUnsigned(text);
  // Any length up to 128 is taken, not just those the message lists, so unusual blocks can be
  // simulated too.
  if (!v || *v > 128) return "expects a length from 0 to 128 (49, 53, 63, 65 or 70 on real boards)";
  o.board.info.block_length = *v;
  return std::nullopt;
}

Error setNewBlockLength(SimOptions& o, const std::string& text) {
  const auto v = parseUnsigned(text);
  if (!v || *v > 128) return "expects a length from 0 to 128";
  // Kept apart from info.block_length, which stays the length reported until an update restarts
  // the board.
  o.board.new_block_length = *v;
  return std::nullopt;
}

Error setSn(SimOptions& o, const std::string& text) {
  Bytes sn;
  // setHex refuses more than 16 bytes and the size test refuses fewer; either way the user sees
  // this message, not the one about an upper limit. The check byte is not examined, so a record
  // with a wrong one can be set on purpose.
  if (auto error = setHex(sn, text, 16); error || sn.size() != 16) return "expects 16 bytes in hex";
  o.board.info.sn_raw = sn;
  return std::nullopt;
}

// A record that reads as valid, told apart from other simulators' by its sequence number.
Error setSerial(SimOptions& o, const std::string& text) {
  const auto v = parseUnsigned(text);
  // The sequence number has three bytes in the record, hence the limit of 0xFFFFFF.
  if (!v || *v > 0xFFFFFF) return "expects a sequence number from 0 to 16777215";
  // Writes the same field as setSn, so of --sn and --serial the last one given decides.
  o.board.info.sn_raw =
      defaultSnRecord(kDefaultSnParent, kDefaultSnTime, static_cast<uint32_t>(*v));
  return std::nullopt;
}

// Matches the words exactly, in lower case; another word leaves the mode unchanged and is
// reported.
Error setSoftReset(SimOptions& o, const std::string& text) {
  if (text == "restart")
    o.board.soft_reset = SoftResetMode::Restart;
  else if (text == "rstack")
    o.board.soft_reset = SoftResetMode::Rstack;
  else
    return "expects restart or rstack";
  return std::nullopt;
}

// Deaf and mute are easy to swap: RadioReceiver lets a deaf radio send and a mute one hear.
Error setRadioFault(SimOptions& o, const std::string& text) {
  if (text == "ok")
    o.board.radio.fault = RadioFault::None;
  else if (text == "dead")
    o.board.radio.fault = RadioFault::Dead;
  else if (text == "deaf")
    o.board.radio.fault = RadioFault::Deaf;
  else if (text == "mute")
    o.board.radio.fault = RadioFault::Mute;
  else
    return "expects ok, dead, deaf or mute";
  return std::nullopt;
}

Error setAirLoss(SimOptions& o, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The range test is negated as a whole because strtod also accepts nan, for which both
  // comparisons are false; asking for v < 0 or v > 1 instead would let it through.
  if (text.empty() || errno != 0 || *end != '\0' || !(v >= 0.0 && v <= 1.0))
    return "expects a share from 0 to 1 (0.05: one frame in twenty)";
  o.board.radio.air_loss = v;
  return std::nullopt;
}

Error setPathLoss(SimOptions& o, const std::string& text) {
  const auto v = parseUnsigned(text);
  // The cap also keeps the loss within the single byte that AirPacket has for a path loss.
  if (!v || *v > 200) return "expects decibels from 0 to 200";
  o.board.radio.path_loss_db = static_cast<uint32_t>(*v);
  return std::nullopt;
}

// The accepted names are those of levelFromName; the message repeats them and has to be kept in
// step by hand.
Error setLogLevel(SimOptions& o, const std::string& text) {
  const auto level = qvo::log::levelFromName(text);
  if (!level) return "expects CRITICAL, ERROR, WARNING, INFO or DEBUG";
  o.log_level = *level;
  return std::nullopt;
}

// A lower level number logs more. From the default ERROR the first call gives INFO and the second
// DEBUG, where further calls stay. It works from the current level, so after --log-level INFO a
// single --verbose is enough to reach DEBUG.
Error moreVerbose(SimOptions& o) {
  o.log_level = o.log_level > qvo::log::INFO ? qvo::log::INFO : qvo::log::DEBUG;
  return std::nullopt;
}

// These macros build the apply functions of the table. NUM picks the setNumber overload from the
// field's own type, so widening a field in the configuration also widens the range its option
// accepts.
#define NUM(field) [](SimOptions& o, const std::string& v) { return setNumber(o.field, v); }
// Here max is the largest number of bytes, passed on to setHex.
#define HEX(field, max) [](SimOptions& o, const std::string& v) { return setHex(o.field, v, max); }
// Has no failing case: the text goes through tokenText, which brings it into the form of a token,
// and is stored.
#define TEXT(field)                                  \
  [](SimOptions& o, const std::string& v) -> Error { \
    o.field = tokenText(v);                          \
    return std::nullopt;                             \
  }
// The value is ignored, since parseSimOptions has already refused one given to a switch.
#define SWITCH(stmt)                               \
  [](SimOptions& o, const std::string&) -> Error { \
    stmt;                                          \
    return std::nullopt;                           \
  }

// The single source for parsing and help, so a new option needs just one row here. The table is
// built on the first call and lives until the program ends, which keeps the pointers handed out by
// findOptionDecl valid. Row order is the order of the help text, and a row belongs to the heading
// above it.
const std::vector<OptionDecl>& optionDecls() {
  static const std::vector<OptionDecl> table = {
      {nullptr, nullptr, "Reporting", {}},
      {"--state", "FILE", "write the board's state as JSON to FILE after each change and at exit",
       [](SimOptions& o, const std::string& v) -> Error {
         // Only the path is recorded; parsing opens no file, so a bad path does not show up as a
         // usage error.
         o.state_file = v;
         return std::nullopt;
       }},
      {"--flash-dump", "FILE",
       "write the written flash region to FILE at each hand-over and at exit",
       [](SimOptions& o, const std::string& v) -> Error {
         o.flash_dump = v;
         return std::nullopt;
       }},
      {"--line-rate", "BAUD",
       "pace every byte in both directions like a UART at BAUD (10 bits a byte; 0: off)",
       NUM(line_rate)},
      {"--verbose", nullptr, "log board events to stderr; twice (or -vv) logs protocol details too",
       [](SimOptions& o, const std::string&) { return moreVerbose(o); }},
      {"--log-level", "LEVEL", "log level: CRITICAL, ERROR (default), WARNING, INFO or DEBUG",
       setLogLevel},
      {"--help", nullptr, "show this text", SWITCH(o.help = true)},

      {nullptr, nullptr, "Information block (numbers in decimal or 0x-hex)", {}},
      {"--block-length", "N",
       "bytes returned for the block (default 70; boards have 49, 53, 63, 65 or 70)",
       setBlockLength},
      {"--core-version", "N", "core_version (16 bits)", NUM(board.info.core_version)},
      {"--build-seq", "N", "build_seq", NUM(board.info.build_seq)},
      {"--build-ts", "N", "build_ts, Unix time", NUM(board.info.build_ts)},
      {"--hw-revision", "N", "hw_revision (16 bits)", NUM(board.info.hw_revision)},
      {"--sdk-version", "N", "sdk_version, the application version (default 0x07030100)",
       NUM(board.info.sdk_version)},
      {"--chip-uuid", "N", "chip_uuid (64 bits)", NUM(board.info.chip_uuid)},
      {"--sn", "HEX",
       "the 16-byte serial-number record as it is: parent id (8 bytes), time stamp (4) and "
       "sequence (3), each little-endian, then the check byte, 0xFF XOR the 15 bytes before it "
       "(another check byte reads as VALID: NO). Default: a valid record with sequence 42",
       setSn},
      {"--serial", "N",
       "a valid serial-number record with sequence number N (0 to 16777215), the default parent "
       "id and time stamp, and its check byte worked out",
       setSerial},
      {"--bootloader-version", "N", "bootloader_version (default 0x02030004)",
       NUM(board.info.bootloader_version)},
      {"--bootloader-crc32", "N", "bootloader_crc32", NUM(board.info.bootloader_crc32)},
      {"--lock-status", "N", "lock_status code (8 bits)", NUM(board.info.lock_status)},
      {"--se-version", "N", "se_version (default 0x00020001)", NUM(board.info.se_version)},
      {"--image-base-min", "N", "image_base_min (default 0x40000)", NUM(board.info.image_base_min)},
      {"--image-base-max", "N", "image_base_max (default 0x80000)", NUM(board.info.image_base_max)},
      {"--page-size", "N", "page_size (16 bits, default 0x2000)", NUM(board.info.page_size)},
      {"--family", "N", "chip family code (default 1, EFR32MG21)", NUM(board.info.family)},
      {"--chip", "N", "chip code within the family (default 4)", NUM(board.info.chip)},
      {"--crc32-key-update", "N", "crc32_key_update", NUM(board.info.crc32_key_update)},
      {"--flags", "N", "flags byte: bit 0 user data valid, bit 1 user data PIN valid (default 3)",
       NUM(board.info.flags)},

      {nullptr, nullptr, "EZSP", {}},
      {"--protocol-version", "N",
       "EZSP protocol version the board speaks (default 13; from 14 on, replies carry 4-byte "
       "statuses)",
       NUM(board.protocol_version)},
      {"--stack-type", "N", "stack type in the version reply (default 2)", NUM(board.stack_type)},
      {"--stack-version", "N", "stack version in the version reply (default 0x7400)",
       NUM(board.stack_version)},
      {"--reset-reason", "N", "reset reason code of RSTACK (default 0x0B)",
       NUM(board.reset_reason)},
      {"--mfg-string", "TEXT", "manufacturing token 1, padded to 16 bytes", TEXT(board.mfg_string)},
      {"--mfg-string-hex", "HEX",
       "manufacturing token 1 as raw bytes (their count is the token length)",
       HEX(board.mfg_string, 32)},
      {"--board-name", "TEXT", "manufacturing token 2 (board name), padded to 16 bytes",
       TEXT(board.board_name)},
      {"--board-name-hex", "HEX", "token 2 as raw bytes (their count is the token length)",
       HEX(board.board_name, 32)},
      {"--token-error", nullptr, "answer both token reads with an empty token",
       SWITCH(o.board.token_mode = TokenMode::Error)},

      {nullptr, nullptr, "Options", {}},
      {"--uart-status", "N", "status byte of the UART speed reply (0 accepts)",
       NUM(board.uart_status)},
      {"--pti-status", "N", "status byte of the PTI reply (0 accepts)", NUM(board.pti_status)},
      {"--radiotest-status", "N", "status byte of the radio test reply (0 accepts)",
       NUM(board.radiotest_status)},
      {"--raw-power-reply", "N", "third byte of the raw power reply (non-zero accepts; default 1)",
       NUM(board.raw_power_accept)},

      {nullptr, nullptr, "Upgrades and faults", {}},
      {"--new-sdk-version", "N", "sdk_version after an application update (default: one higher)",
       NUM(board.new_sdk_version)},
      {"--new-se-version", "N", "se_version after an SE update (default: one higher)",
       NUM(board.new_se_version)},
      {"--new-block-length", "N",
       "block length after an application or SE update restarts the board (default: unchanged)",
       setNewBlockLength},
      {"--new-protocol-version", "N",
       "EZSP protocol version spoken after an application update (default: unchanged)",
       NUM(board.new_protocol_version)},
      {"--new-bootloader-version", "N",
       "bootloader_version after a bootloader update (default: one higher)",
       NUM(board.new_bootloader_version)},
      {"--restart-ms", "MS", "how long a restarting board stays silent (default 1000)",
       NUM(board.restart_ms)},
      {"--soft-reset", "MODE", "restart: silent restart (default); rstack: immediate RSTACK",
       setSoftReset},
      {"--damage-frame", "N",
       "send the N-th DATA frame with a wrong CRC (a NAK naming it gets it again; default 0: none)",
       NUM(board.damage_frame)},
      {"--never-return", nullptr, "stay silent for good after a hand-over or restart",
       SWITCH(o.board.never_return = true)},
      {"--never-answer", nullptr, "never answer anything", SWITCH(o.board.never_answer = true)},
      {"--boot-silence-ms", "MS", "stay silent this long after start", NUM(board.boot_silence_ms)},
      {"--refuse-write", "ADDR", "refuse a flash write that covers ADDR",
       NUM(board.refuse_write_at)},
      {"--refuse-write-status", "N", "status of the refused write (default 1)",
       NUM(board.refuse_write_status)},

      {nullptr, nullptr, "Serial-API modem mode (after a MODEM radio test and a soft reset)", {}},
      {"--notify-interval-ms", "MS", "time between radio receive notifications (default 200)",
       NUM(board.notify_interval_ms)},
      {"--notify-count", "N", "stop after N notifications (default 0: no limit)",
       NUM(board.notify_count)},
      {"--notify-x", "N", "first payload byte of a notification (default 0)", NUM(board.notify_x)},
      {"--notify-channel-index", "N", "channel index of a notification (default 3)",
       NUM(board.notify_channel_index)},
      {"--notify-rssi", "N", "RSSI byte of a notification (default 0xC8)", NUM(board.notify_rssi)},
      {"--notify-frame", "HEX", "radio frame bytes of a notification",
       HEX(board.notify_frame, 240)},
      {"--notify-unknown-every", "N", "every N-th notification carries an unknown function id",
       NUM(board.notify_unknown_every)},
      {"--notify-bad-checksum-every", "N", "every N-th notification has a wrong checksum",
       NUM(board.notify_bad_checksum_every)},
      {"--modem-nak", "N", "answer the first N requests with NAK", NUM(board.modem_nak)},
      {"--modem-can", "N", "answer the first N requests with CAN and a frame of the board's own",
       NUM(board.modem_can)},
      {"--modem-no-ack", nullptr, "never acknowledge a request",
       SWITCH(o.board.modem_no_ack = true)},

      {nullptr,
       nullptr,
       "Shared air (Linux: simulators started with the same DIR hear each other)",
       {}},
      {"--air", "DIR",
       "join the air in DIR (created if missing; refused when another user can write it); in "
       "modem mode the board then reports only the frames it hears",
       [](SimOptions& o, const std::string& v) -> Error {
         // An empty value can arrive through --air= or an empty argument.
         if (v.empty()) return "expects a directory";
         o.air_dir = v;
         // Set together with the directory: the board sees only its BoardConfig, not air_dir, and
         // needs the flag to stop making up its own notifications.
         o.board.on_air = true;
         return std::nullopt;
       }},
      {"--path-loss", "DB",
       "loss of this board's cable, antenna and distance; RSSI = power - both boards' losses "
       "(default 40; frames below about -100 dBm are lost)",
       setPathLoss},
      {"--radio", "STATE", "ok (default), dead (neither sends nor hears), deaf or mute",
       setRadioFault},
      {"--air-loss", "P", "share of the frames this board would hear that are lost (0 to 1)",
       setAirLoss},
      {"--seed", "N", "seed of the RSSI jitter, the sensitivity and the losses (default 1)",
       NUM(board.radio.seed)},
  };
  return table;
}

#undef NUM
#undef HEX
#undef TEXT
#undef SWITCH

// Names must match in full; abbreviations are not found. Headings are skipped first because
// comparing a string with their null name would be undefined behaviour. Returns nullptr for an
// unknown name.
const OptionDecl* findOptionDecl(const std::string& name) {
  for (const auto& s : optionDecls())
    if (s.name != nullptr && name == s.name) return &s;
  return nullptr;
}

// Short forms: -h, -v, -vv.
std::optional<std::vector<std::string>> expandShort(const std::string& arg) {
  // The long names returned must be switches that exist in the table, as parseSimOptions uses the
  // lookup result without a null check and passes an empty value.
  if (arg == "-h") return std::vector<std::string>{"--help"};
  if (arg == "-v") return std::vector<std::string>{"--verbose"};
  if (arg == "-vv") return std::vector<std::string>{"--verbose", "--verbose"};
  return std::nullopt;
}

}  // namespace

// Works on a local SimOptions that is returned only when every argument was accepted, so a caller
// never receives half-applied options. Asking for help merely sets a flag; the arguments after it
// are still checked.
ParseOutcome parseSimOptions(const std::vector<std::string>& args) {
  SimOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (auto expanded = expandShort(name)) {
      for (const auto& n : *expanded) findOptionDecl(n)->apply(options, "");
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first equals sign, so --state=a=b gives the value a=b. Words that do not start
    // with two dashes are left whole and fail the lookup.
    if (const auto eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDecl* decl = findOptionDecl(name);
    // Quotes the argument as typed, including any part after the equals sign.
    if (decl == nullptr) return {std::nullopt, "unknown option " + args[i]};
    if (decl->value != nullptr && !value) {
      if (i + 1 >= args.size()) return {std::nullopt, name + " needs a value " + decl->value};
      // The next word is taken whatever it looks like, so --state --verbose names a file called
      // --verbose. Advancing i keeps it from being read as an option again.
      value = args[++i];
    } else if (decl->value == nullptr && value) {
      return {std::nullopt, name + " takes no value"};
    }
    // Only a switch gets here without a value, and its apply ignores the empty string.
    if (auto error = decl->apply(options, value.value_or("")))
      return {std::nullopt, name + ": " + *error};
  }
  return {options, {}};
}

// Built from the same table as the parser, so the two cannot disagree about which long options
// exist. The short forms are not in the table and are listed by hand at the end.
std::string simHelpText() {
  std::string out =
      "Usage: pomelo_sim [OPTIONS]\n"
      "Simulates a Pomelo board on a pseudo-terminal. The first line of standard output is the\n"
      "path of the terminal to give the tool (-d PATH); runs until SIGTERM or SIGINT.\n";
  for (const auto& s : optionDecls()) {
    if (s.name == nullptr) {
      out += qvo::strfmt("\n%s:\n", s.help);
      continue;
    }
    const std::string left = s.value ? qvo::strfmt("%s %s", s.name, s.value) : s.name;
    // Pads the left column to 28 characters without cutting: --notify-bad-checksum-every N has 29,
    // so its text starts one column further right.
    out += qvo::strfmt("  %-28s %s\n", left.c_str(), s.help);
  }
  out +=
      "\nShort forms: -h (--help), -v (--verbose), -vv (debug). Values follow as the next word or "
      "after '='.\n";
  return out;
}

}  // namespace pomelo
