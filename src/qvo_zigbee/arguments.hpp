#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qvo {

struct Arguments;
using FlowFunc = int (*)(const Arguments&);

// One record per run, a field per option (named after the long option). The parser fills
// every field of the chosen sub-command from the option tables below, defaults included.
struct Arguments {
  std::string command{};  // empty: no sub-command
  std::string device{};
  int64_t baudrate = 115200;
  int64_t protocol_version = 13;  // cli::kProtocolVersionAuto: auto
  std::string debug = "ERROR";
  std::optional<std::string> debug_filename{};
  std::string debug_format = "%(levelname)-8s [%(asctime)s]  %(message)s";
  std::string filename{};        // update, bootloader, se: made absolute by the parser
  std::string mode{};            // radiotest: "PKG"; pti: "True"
  std::string freq = "2P4GHZ";   // radiotest
  int64_t channel = 11;          // radiotest
  int64_t power = 180;           // radiotest
  int64_t timeout = 1000;        // radiotest, milliseconds
  bool opened_modem = false;     // radiotest
  int64_t new_ = 0;              // uart: the new rate (positional "new")
  int64_t pti_baud = 460800;     // pti
  int64_t dbm = -1;              // radio_power; -1: not given
  int64_t raw = -1;              // radio_power; -1: not given
  std::string progress = "bar";  // update, se, bootloader: "bar" or "plain"
  bool json = false;             // every command: JSON Lines on standard output
  bool force = false;            // update, se, bootloader: write an image that looks wrong
  bool identify = false;         // list: probe each port for the board on it
  // Board commands: the board serial the board on -d must answer with (a fleet run found it
  // there); another board there fails the run before any of its steps.
  std::optional<std::string> board_serial{};
  bool hold_traffic = false;  // a fleet step's image transfer logs its frames only on failure
  // update, se, bootloader: "07030101"; a board that already reports it passes, nothing written.
  std::optional<std::string> done_if_version{};

  // rftest: the board under test is -d, the known-good board beside it --golden
  std::string golden{};
  std::string direction = "both";     // tx: the board sends, rx: it hears, or both
  std::string channels = "11,18,26";  // low, middle and high
  int64_t packets = 100;              // per channel and direction
  int64_t golden_power = 180;         // the golden's power byte (the board's is --power)
  std::string max_per = "5";          // percent
  int64_t min_rssi = -80;             // dBm
  int64_t max_rssi = -20;             // dBm

  // fleet
  std::string job{};                          // the job file
  int64_t jobs = 0;                           // boards at once; 0: all, at most 8
  bool dry_run = false;                       // resolve and check, open nothing
  std::optional<std::string> run_dir{};       // where the run's files go
  std::optional<std::string> retry_failed{};  // the run whose unfinished boards to run
  std::optional<std::string> serve{};         // [HOST:]PORT of the station page
  int64_t serve_linger = -1;                  // seconds the page stays after the run; -1: Ctrl+C
  std::optional<std::string> serve_token{};   // the page's path, needed beyond loopback
  // fleet, history: the results store (a file or a postgresql:// URL); fleet: none at all
  std::optional<std::string> store{};
  bool no_store = false;

  // history
  std::string select{};                     // "board:SERIAL" or a board's name; empty: all
  std::optional<std::string> run{};         // a run id
  std::optional<std::string> station{};     // a station's host name
  std::optional<std::string> kind{};        // a step kind (command)
  std::optional<std::string> since{};       // UTC time
  std::optional<std::string> until{};       // UTC time
  std::optional<std::string> import_dir{};  // a run directory whose journal to add
  bool failed = false;                      // failed and interrupted steps only
  bool latest = false;                      // each board's last known state
  bool csv = false;                         // RFC 4180 instead of the table
  FlowFunc flow = nullptr;
};

namespace cli {

enum class ValueKind {
  Text,          // any word
  Path,          // a file name, made absolute against the current directory
  Integer,       // decimal, optional sign
  Choice,        // one of `choices`, exactly
  OptionalBool,  // -om: alone true; with a value, true unless the value is empty
  RemoteHost,    // list's -d: "@host:port[/token]", a remote serial service
  Flag,          // --json: true when given, takes no value
};

// Accepted values of an integer option; `unset` is a sentinel that is accepted as well.
struct Range {
  int64_t min;
  int64_t max;
  std::optional<int64_t> unset;
};

using Field = std::variant<std::string Arguments::*, std::optional<std::string> Arguments::*,
                           int64_t Arguments::*, bool Arguments::*>;

// One declaration per option or positional argument.
struct Option {
  std::string short_name{};  // "-d"; empty for a positional argument
  std::string long_name{};   // "--device"; for a positional argument, its name ("filename")
  ValueKind kind = ValueKind::Text;
  Field field{};
  std::string help{};
  std::optional<std::string> default_value{};  // applied through the same conversion as input
  bool required = false;
  std::vector<std::string> choices{};
  std::optional<Range> range{};
  // An integer option that takes only these values (line rates), ascending; empty: any.
  std::vector<int64_t> values{};
  // Words an integer option takes besides numbers, each standing for a number ("auto").
  std::vector<std::pair<std::string, int64_t>> words{};
  // The manual's wording where the help text, kept as it always was, would mislead.
  std::string manual_help{};
  // The value's name in the help where the option's name in capitals would not say what it
  // takes ("RUN" for --retry-failed); empty: that name.
  std::string value_name{};
  // Accepted but left out of the help and usage texts, which stay as they were before it.
  bool hidden = false;
  // A text value's own check: the error message when it is refused.
  std::function<std::optional<std::string>(const std::string&)> check{};

  // A positional argument has no dashes; an option may have a long name only ("--json").
  bool positional() const { return short_name.empty() && !long_name.starts_with("-"); }
};

struct Command {
  std::string name;
  std::string help;
  // Null for a command that the program's entry runs itself (fleet).
  FlowFunc flow;
  std::vector<Option> options;  // in help order
};

// The sub-commands in help order.
const std::vector<Command>& commandTable();

// The value's name in help texts: "DEVICE", "{A,B}", "[OPENED_MODEM]", "filename".
std::string valueName(const Option& o);

inline constexpr const char* kDescription = "Marqen Zigbee Serial Tool";

// An option without a value: the top level's -h and -V, and every command's -h.
struct Flag {
  std::string short_name;
  std::string long_name;
  std::string help;
};
inline const Flag kHelpFlag{"-h", "--help", "show this help message and exit"};
inline const Flag kVersionFlag{"-V", "--version", "show the program's version and exit"};

struct ParseOutcome {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::Run;
  Arguments args;      // Run: the record; without a sub-command `flow` is dummyFunc
  std::string output;  // Help, Version: the text; UsageError: the usage line and the message
};

// -pv auto: ask with 13 and adopt the board's version.
inline constexpr int64_t kProtocolVersionAuto = 0;
// -pv's value as the command line writes it: the number, or "auto".
std::string protocolVersionWord(int64_t protocol_version);

// argv[0] names the program in usage and help texts.
ParseOutcome parseArguments(const std::vector<std::string>& argv);

}  // namespace cli
}  // namespace qvo
