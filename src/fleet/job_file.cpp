/*
 * Turns the text of a TOML job into a Job, or into the first error found with its place. The raw
 * text is scanned for deep nesting before the parser runs, then a JobReader walks the parsed tree:
 * defaults first, since boards copy them, then boards, then steps. The settings of a board and the
 * options of a step are turned into command-line words and given to the command line's own parser,
 * so its rules hold here too. A check that fails throws a Failure, which parseJob catches beside
 * the TOML parser's own error, so a rejected job comes back as a value.
 */
#include "fleet/job_file.hpp"

#include <algorithm>
#include <set>

#include <toml++/toml.h>

#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "platform/regular_file.hpp"
#include "qvo_zigbee/arguments.hpp"

namespace qvo::fleet {

namespace {

// A failure found while reading, thrown to the one place that turns it into a JobError.
struct Failure {
  SourcePlace place;
  std::string message;
};

// Being noreturn, it lets the value-returning helpers below end in a call to it without a return
// statement.
[[noreturn]] void fail(SourcePlace place, std::string message) {
  throw Failure{place, std::move(message)};
}

SourcePlace placeOf(const toml::source_region& source) {
  return {source.begin.line, source.begin.column};
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Options that fleet gives every step itself: the line, the log and the events it reads, the
// board found on the line and the version that makes an upgrade already done.
const std::set<std::string> kSetByFleet = {
    "device", "json", "debug_filename", "progress", "board-serial", "done-if-version", "store"};
// Keys that readStep handles itself instead of looking them up among the command's options. The
// "expected one of" messages list them after those options.
const std::vector<std::string> kStepKeys = {"command", "expect_version", "timeout_s"};
// The step commands after which expect_version is accepted; readExpectVersion refuses it for the
// others.
const std::set<std::string> kVersionedCommands = {"info", "update", "se", "bootloader"};
constexpr double kMaxTimeoutS = 24 * 3600;

// The key under which an option is written in a job: its long name without dashes.
// Edits (a letter added, left out, changed, or two swapped) from `a` to `b`.
size_t editsBetween(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits from the first i characters of `a` to the first j of `b`. Row 0
  // and column 0 stand for an empty prefix, where the count is just the length of the other side.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of leaving a letter out, adding one, or changing one; the last is free when
      // both letters are already equal.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped count as one edit: "nmae" to "name" gives 1 here, where two changed
      // letters would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// "; did you mean 'command'?" for a misspelt key, when one known key is that close.
std::string suggestion(const std::string& name, const std::vector<std::string>& known) {
  // A short name gets less slack, since two edits could turn it into an unrelated key. "bord" (4
  // letters) may be one edit from "board"; "comand" (6 letters) may be two from a key. The first
  // key within reach is taken, in the order of `known`, even if a later one is closer.
  const size_t most = name.size() < 6 ? 1 : 2;
  for (const std::string& key : known)
    if (editsBetween(name, key) <= most) return "; did you mean '" + key + "'?";
  return "";
}

// Where a table of the job starts, as the messages name it: "[[step]] at 5:1".
std::string tablePlace(const char* table, SourcePlace place) {
  return strfmt("%s at %u:%u", table, place.line, place.column);
}

// An option's long name carries two leading dashes that are cut off here, so "--baudrate" gives
// "baudrate"; a positional's name has none and is used whole.
std::string keyOf(const cli::Option& o) {
  return o.positional() ? o.long_name : o.long_name.substr(2);
}

// `name` must be in the command table, because the result of the search is dereferenced directly.
// readStep checks the name against stepCommands() before it calls this.
const cli::Command& commandNamed(const std::string& name) {
  const auto& table = cli::commandTable();
  return *std::find_if(table.begin(), table.end(), [&](const auto& c) { return c.name == name; });
}

// Lists the keys a step of this command may hold, for messages and suggestions. Options that fleet
// sets itself are left out, so they are not offered to the user.
std::vector<std::string> stepKeysOf(const cli::Command& command) {
  std::vector<std::string> keys;
  for (const auto& o : command.options)
    if (!kSetByFleet.contains(keyOf(o))) keys.push_back(keyOf(o));
  keys.insert(keys.end(), kStepKeys.begin(), kStepKeys.end());
  return keys;
}

// Null for an option that fleet sets as well as for one the command lacks, so a step that writes
// `device` is refused as having an unknown option. The pointer refers into `command`.
const cli::Option* optionOf(const cli::Command& command, const std::string& key) {
  if (kSetByFleet.contains(key)) return nullptr;
  for (const auto& o : command.options)
    if (keyOf(o) == key) return &o;
  return nullptr;
}

std::string textOf(const toml::node& node, const std::string& key) {
  if (const auto* s = node.as_string()) return s->get();
  fail(placeOf(node.source()), "'" + key + "' must be a text in double quotes");
}

int64_t integerOf(const toml::node& node, const std::string& key) {
  if (const auto* i = node.as_integer()) return i->get();
  fail(placeOf(node.source()), "'" + key + "' must be an integer");
}

// An integer, or "auto" for the board's own version.
int64_t protocolVersionOf(const toml::node& node, const std::string& key) {
  // Only the exact text "auto" maps to the special value; other texts fall through to the error
  // below.
  if (const auto* t = node.as_string(); t && t->get() == "auto") return cli::kProtocolVersionAuto;
  if (!node.as_integer())
    fail(placeOf(node.source()), "'" + key + "' must be an integer or \"auto\"");
  return integerOf(node, key);
}

// An option's value as the command line would carry it.
std::string optionValue(const cli::Option& o, const toml::node& node, const std::string& key) {
  if (o.kind == cli::ValueKind::Flag)
    fail(placeOf(node.source()), "'" + key + "' takes true or false");
  if (const auto* s = node.as_string()) return s->get();
  // The integer is written in decimal whatever its form in the job, so 0x10 reaches the command
  // line as "16".
  if (const auto* i = node.as_integer()) return std::to_string(i->get());
  fail(placeOf(node.source()), "'" + key + "' must be a text or an integer");
}

// The message of a usage error, after "<program> <command>: error: ".
std::string usageMessage(const std::string& output) {
  // Searched from the end, so the text after the last marker is kept. Output without a marker is
  // used whole, and trailing newlines go so that the message fits on one line of a JobError.
  const std::string marker = ": error: ";
  const size_t at = output.rfind(marker);
  std::string message = at == std::string::npos ? output : output.substr(at + marker.size());
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

// Runs the command line's own parser over the words a step or board would run with.
void checkWithParser(std::vector<std::string> words, SourcePlace place,
                     const std::vector<std::pair<std::string, SourcePlace>>& keys) {
  // The parser is given a full command line, with the program name first. `words` is a copy, so
  // the caller's own list stays without it.
  words.insert(words.begin(), "qvo_zigbee");
  const cli::ParseOutcome outcome = cli::parseArguments(words);
  if (outcome.action == cli::ParseOutcome::Action::Run) return;
  const std::string message = usageMessage(outcome.output);
  // Looks for the key the parser complains of, to point at its value and not at the whole table.
  // The colon is part of the search, so a key `baud` does not match a message about "--baudrate:".
  for (const auto& [key, key_place] : keys)
    if (message.find("--" + key + ":") != std::string::npos ||
        message.find("argument " + key + ":") != std::string::npos)
      fail(key_place, message);
  // The message names none of the keys, so the place is that of the whole step, board or defaults
  // table.
  fail(place, message);
}

// Holds what one job's tables share: the defaults that boards start from, where those were
// written, and the board names used so far. A reader therefore serves one job and one call of
// read().
class JobReader {
 public:
  JobReader(const std::filesystem::path& dir) : dir_(dir) {}

  void read(const toml::table& root, Job& job) {
    // Boards and steps are only let through here and read after the loop, so [defaults] applies to
    // each board wherever it stands in the file.
    for (const auto& [key, node] : root) {
      const std::string name(key.str());
      if (name == "defaults") {
        readDefaults(tableOf(node, name));
      } else if (name == "store") {
        job.store_url = readStore(tableOf(node, name));
      } else if (name != "board" && name != "step") {
        fail(placeOf(key.source()), "unknown key '" + name +
                                        "' (expected defaults, board, step, store)" +
                                        suggestion(name, {"defaults", "board", "step", "store"}));
      }
    }
    for (const toml::table* t : tablesOf(root, "board")) job.boards.push_back(readBoard(*t));
    for (const toml::table* t : tablesOf(root, "step")) job.steps.push_back(readStep(*t));
    // Something missing has no place of its own, so the error points at the start of the file.
    if (job.boards.empty()) fail({1, 1}, "the job names no board (add a [[board]] table)");
    if (job.steps.empty()) fail({1, 1}, "the job has no step (add a [[step]] table)");
  }

 private:
  static const toml::table& tableOf(const toml::node& node, const std::string& key) {
    if (const auto* t = node.as_table()) return *t;
    fail(placeOf(node.source()), "'" + key + "' must be a table ([" + key + "])");
  }

  // An absent key gives an empty list, which read() then reports as a job without boards or steps.
  // The pointers refer into `root`, which must outlive them.
  static std::vector<const toml::table*> tablesOf(const toml::table& root, const std::string& key) {
    std::vector<const toml::table*> out;
    const toml::node* node = root.get(key);
    if (!node) return out;
    const auto* array = node->as_array();
    // A single-bracket [board] parses as a table, not an array, and is refused here.
    if (!array)
      fail(placeOf(node->source()), "'" + key + "' must be tables written [[" + key + "]]");
    for (const auto& item : *array) {
      // An array of something else, such as board = ["a"], gets past the check above and is caught
      // per item.
      if (!item.as_table())
        fail(placeOf(item.source()), "'" + key + "' must be tables written [[" + key + "]]");
      out.push_back(item.as_table());
    }
    return out;
  }

  // [store] url = "postgresql://db.factory/results": the store a factory's stations share.
  static std::optional<std::string> readStore(const toml::table& t) {
    // Stays unset for a [store] table without a url. An empty url is refused, so a value that is
    // set is never empty.
    std::optional<std::string> url;
    for (const auto& [key, node] : t) {
      if (key.str() != "url")
        fail(placeOf(key.source()),
             "unknown store key '" + std::string(key.str()) + "' (expected url)");
      const auto* value = node.as_string();
      if (!value || value->get().empty())
        fail(placeOf(node.source()), "'url' must be a store's file name or postgresql:// URL");
      url = value->get();
    }
    return url;
  }

  void readDefaults(const toml::table& t) {
    for (const auto& [key, node] : t) {
      const std::string name(key.str());
      if (name == "baudrate") {
        baudrate_ = integerOf(node, name);
      } else if (name == "protocol_version") {
        protocol_version_ = protocolVersionOf(node, name);
      } else {
        fail(placeOf(key.source()), "unknown default '" + name +
                                        "' (expected baudrate, protocol_version)" +
                                        suggestion(name, {"baudrate", "protocol_version"}));
      }
      // Remembered so that a board failing on an inherited value can point at the line in
      // [defaults].
      keys_.emplace_back(name, placeOf(node.source()));
    }
    // Empty words make checkLine use the defaults themselves, so a default out of range is refused
    // even if each board overrides it.
    checkLine({}, placeOf(t.source()));
  }

  JobBoard readBoard(const toml::table& t) {
    // The board starts with the defaults; keys in its own table overwrite them below.
    JobBoard board{
        .baudrate = baudrate_, .protocol_version = protocol_version_, .place = placeOf(t.source())};
    std::vector<std::pair<std::string, SourcePlace>> keys = keys_;
    for (const auto& [key, node] : t) {
      const std::string name(key.str());
      if (name == "name") {
        board.name = textOf(node, name);
      } else if (name == "device") {
        board.device = textOf(node, name);
      } else if (name == "match") {
        board.match = textOf(node, name);
      } else if (name == "baudrate") {
        board.baudrate = integerOf(node, name);
      } else if (name == "protocol_version") {
        board.protocol_version = protocolVersionOf(node, name);
      } else {
        fail(placeOf(key.source()),
             "unknown key '" + name + "' in " + tablePlace("[[board]]", board.place) +
                 " (expected name, device, match, baudrate, protocol_version)" +
                 suggestion(name, {"name", "device", "match", "baudrate", "protocol_version"}));
      }
      keys.emplace_back(name, placeOf(node.source()));
    }
    if (board.name.empty()) fail(board.place, "a board needs a name");
    // insert() reports false when the name is already there. Names must be unique because a past
    // run's results are looked up by board name.
    if (!names_.insert(board.name).second)
      fail(board.place, "a second board is named '" + board.name + "'");
    // An absent key counts as "x" and passes here, so only a key written with an empty text fails.
    if (board.device.value_or("x").empty() || board.match.value_or("x").empty())
      fail(board.place, "board '" + board.name + "' has an empty device or match");
    // Equal means both are given or neither is, and both cases are refused.
    if (board.device.has_value() == board.match.has_value())
      fail(board.place, "board '" + board.name + "' needs exactly one of device and match");
    // The final values are checked, whether they came from the board or from the defaults, so a
    // bad setting is found before a line is opened.
    checkLine({"-b", std::to_string(board.baudrate), "-pv",
               cli::protocolVersionWord(board.protocol_version)},
              board.place, keys);
    return board;
  }

  // The line settings through the parser's own ranges.
  void checkLine(std::vector<std::string> words, SourcePlace place,
                 std::vector<std::pair<std::string, SourcePlace>> keys = {}) {
    if (keys.empty()) keys = keys_;
    if (words.empty())
      words = {"-b", std::to_string(baudrate_), "-pv", cli::protocolVersionWord(protocol_version_)};
    // The line settings are judged as part of an info command. A fixed word fills the device,
    // since a `match` board has no single line yet.
    words.insert(words.begin(), {"info", "-d", "board"});
    checkWithParser(words, place, keys);
  }

  JobStep readStep(const toml::table& t) {
    JobStep step{.place = placeOf(t.source())};
    const toml::node* command = t.get("command");
    if (!command) {
      // Without a command, look for a key that is nearly "command", so "comand" is reported where
      // it was typed. If there is none, the error names the whole step.
      for (const auto& [key, node] : t)
        if (const std::string name(key.str()); !suggestion(name, {"command"}).empty())
          fail(placeOf(key.source()), "unknown key '" + name + "' in " +
                                          tablePlace("[[step]]", step.place) +
                                          suggestion(name, {"command"}));
      fail(step.place, "a step needs a command (one of " + join(stepCommands()) + ")");
    }
    step.command = textOf(*command, "command");
    // This check must come before commandNamed, which relies on the name being known.
    const auto& allowed = stepCommands();
    if (std::find(allowed.begin(), allowed.end(), step.command) == allowed.end())
      fail(placeOf(command->source()),
           "unknown step command '" + step.command + "' (expected one of " + join(allowed) + ")");
    const cli::Command& table = commandNamed(step.command);
    std::vector<std::pair<std::string, SourcePlace>> keys;
    // Kept apart so that positionals come ahead of the options in step.words, however the keys are
    // ordered in the table.
    std::vector<std::string> positionals, options;
    for (const auto& [key, node] : t) {
      const std::string name(key.str());
      if (name == "command") continue;
      // Recorded for the parser check at the end, which uses these places to put its error on the
      // right value.
      keys.emplace_back(name, placeOf(node.source()));
      // expect_version and timeout_s are fleet's own settings: they go into the step's fields and
      // must not become words, as the command would not know them from here.
      if (name == "expect_version") {
        readExpectVersion(step, node);
        continue;
      }
      if (name == "timeout_s") {
        readTimeout(step, node);
        continue;
      }
      const cli::Option* o = optionOf(table, name);
      if (!o)
        fail(placeOf(key.source()), "unknown option '" + name + "' for step " + step.command +
                                        " (expected one of " + join(stepKeysOf(table)) + ")" +
                                        suggestion(name, stepKeysOf(table)));
      if (o->kind == cli::ValueKind::Flag) {
        const auto* flag = node.as_boolean();
        if (!flag) fail(placeOf(node.source()), "'" + name + "' takes true or false");
        // A flag set to false adds no word, the same as leaving it out.
        if (flag->get()) options.push_back(o->long_name);
        if (name == "force") step.force = flag->get();
        continue;
      }
      std::string value = optionValue(*o, node, name);
      // The word on the command line becomes the resolved name, so the step does not depend on the
      // folder fleet is started from.
      if (o->kind == cli::ValueKind::Path) {
        value = imagePath(value, placeOf(node.source()));
        step.image = value;
      }
      if (o->positional())
        positionals.push_back(value);
      else
        options.push_back(o->long_name + "=" + value);
    }
    step.words = positionals;
    step.words.insert(step.words.end(), options.begin(), options.end());
    // The step is tried as it would run, with a device filled in. The baud rate and protocol
    // version are missing because checkLine has already checked them with each board.
    std::vector<std::string> check = {step.command, "-d", "board"};
    check.insert(check.end(), step.words.begin(), step.words.end());
    checkWithParser(check, step.place, keys);
    return step;
  }

  void readExpectVersion(JobStep& step, const toml::node& node) {
    // step.command must already be set, which is why readStep reads the command before the other
    // keys.
    if (!kVersionedCommands.contains(step.command))
      fail(placeOf(node.source()),
           "expect_version needs a step that reads a version "
           "(info, update, se, bootloader)");
    step.expect_version = parseVersionText(textOf(node, "expect_version"));
    if (!step.expect_version)
      fail(placeOf(node.source()), "expect_version must read like 07.03.01.01");
  }

  static void readTimeout(JobStep& step, const toml::node& node) {
    std::optional<double> seconds;
    if (const auto* i = node.as_integer()) seconds = static_cast<double>(i->get());
    if (const auto* f = node.as_floating_point()) seconds = f->get();
    // Written as !(x > 0) so that TOML's nan is refused as well, since each comparison with nan is
    // false; inf fails the upper limit.
    if (!seconds || !(*seconds > 0) || *seconds > kMaxTimeoutS)
      fail(placeOf(node.source()), "timeout_s must be a number of seconds above 0, at most 86400");
    step.timeout_s = seconds;
  }

  // An image named relative to the job's folder; it must be there before any board is touched.
  std::string imagePath(const std::string& name, SourcePlace place) const {
    // An absolute name replaces dir_ altogether. A relative one is joined and tidied as text:
    // ../fw.bin in /jobs/a gives /jobs/fw.bin, without following links.
    const std::filesystem::path path = (dir_ / name).lexically_normal();
    std::error_code ec;
    // The error_code form does not throw a filesystem error, so a failed lookup ends in a Failure
    // with its place in the job. Links are followed, so a link to a regular file is accepted.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) fail(place, "no such file: " + path.string());
    if (!std::filesystem::is_regular_file(status))
      fail(place, "not a regular file: " + path.string());
    return path.string();
  }

  std::filesystem::path dir_;
  // These two hold when [defaults] leaves them out, and match the initial values in JobBoard.
  int64_t baudrate_ = 115200;
  int64_t protocol_version_ = 13;
  std::vector<std::pair<std::string, SourcePlace>> keys_;  // the defaults' keys
  // The board names read so far, to find a second use.
  std::set<std::string> names_;
};

}  // namespace

std::string JobError::text() const {
  // The path and the names in the message come from outside: one line, no terminal escapes.
  const std::string shown = log::controlsEscaped(file);
  if (place.line == 0) return shown + ": " + log::controlsEscaped(message);
  return strfmt("%s:%u:%u: %s", shown.c_str(), place.line, place.column,
                log::controlsEscaped(message).c_str());
}

const std::vector<std::string>& stepCommands() {
  // Built at the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const std::vector<std::string> commands = {"info",        "update", "se",  "bootloader",
                                                    "radio_power", "pti",    "uart"};
  return commands;
}

std::optional<uint32_t> parseVersionText(const std::string& text) {
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && text.size() == 11 && i % 3 == 2) continue;
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    digits += text[i];
  }
  // Exactly eight hex digits fill 32 bits, so the conversion below can neither overflow nor meet
  // an empty text.
  if (digits.size() != 8) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

namespace {

// How deep a job may nest dotted keys, tables and arrays: a job needs three or four levels, and
// the parser and the parsed tree take each level on the stack.
constexpr size_t kMaxNesting = 64;

// The index just past the string that starts at `at` (a quoted key or value, of any of TOML's
// four kinds), counting the line ends inside it.
size_t pastString(std::string_view text, size_t at, uint32_t& line) {
  const char quote = text[at];
  // Three quotes in a row open a multi-line string. Two alone are an empty string: the second
  // closes it, and the result is `at` + 2.
  const bool multi = text.substr(at, 3) == std::string(3, quote);
  size_t i = at + (multi ? 3 : 1);
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') {
      // The index of the line end itself is returned, uncounted, so that tooDeepLine sees it and
      // counts it once.
      if (!multi) return i;  // an unterminated string: the parser reports it
      ++line;
    } else if (text[i] == '\\' && quote == '"') {
      // The character after a backslash is skipped, so an escaped quote does not close the string.
      // If it is a line end, it has to be counted here. Single-quoted strings have no escapes in
      // TOML.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
      ++i;
    } else if (text[i] == quote && (!multi || text.substr(i, 3) == std::string(3, quote))) {
      return i + (multi ? 3 : 1);
    }
  }
  return i;
}

// The line where the job nests deeper than kMaxNesting, read before the parser sees it: each dot
// of a key or table header and each inline table or array opened is a level.
std::optional<uint32_t> tooDeepLine(std::string_view text) {
  // Tells whether a dot means a level: it does in a key or header, but not in a value such as 1.5.
  enum class At { Key, Value, Header };
  At at = At::Key;
  std::vector<std::pair<char, size_t>> open;  // '{' or '[', and the depth outside it
  size_t depth = 0;
  uint32_t line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      // A line end closes a statement only outside brackets; within an array spread over lines,
      // state and depth carry on.
      if (open.empty()) {
        at = At::Key;
        depth = 0;
      }
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      // One less than the index past the string, because the loop adds one.
      i = pastString(text, i, line) - 1;
    } else if (at == At::Key && c == '[' && open.empty()) {
      at = At::Header;
    } else if (at == At::Header && (c == '[' || c == ']')) {
      // [[array of tables]]: the brackets are the header's own
    } else if (at != At::Value && c == '.') {
      ++depth;
    } else if (at == At::Key && c == '=') {
      at = At::Value;
    } else if (c == '{' || c == '[') {
      // The depth outside is saved before it grows, to return to at the closing bracket. In a.b =
      // [[1]] the dot gives 1, the brackets 2 and 3, and closing them goes back to 2 and 1.
      open.emplace_back(c, depth++);
      at = c == '{' ? At::Key : At::Value;
    } else if ((c == '}' || c == ']') && !open.empty()) {
      depth = open.back().second;
      open.pop_back();
      at = At::Value;
    } else if (c == ',' && !open.empty()) {
      // The next item starts one level inside the bracket, dropping the dots of the key before it:
      // in {a.b = 1, c = 2} the depth goes 1, 2, and back to 1 at the comma.
      depth = open.back().second + 1;
      at = open.back().first == '{' ? At::Key : At::Value;
    }
    // Depth 64 still passes; the level that makes it 65 stops the scan.
    if (depth > kMaxNesting) return line;
  }
  return std::nullopt;
}

}  // namespace

std::variant<Job, JobError> parseJob(std::string text, const std::filesystem::path& file,
                                     const std::filesystem::path& dir) {
  const std::string name = file.string();
  // Has to run before toml::parse, whose recursion it limits. It finds only a line, so the column
  // is given as 1.
  if (const auto line = tooDeepLine(text))
    return JobError{name,
                    {*line, 1},
                    strfmt("keys, tables and arrays nest deeper than %zu levels here; a job "
                           "needs a few",
                           kMaxNesting)};
  try {
    const toml::table root = toml::parse(std::string_view(text), std::string_view(name));
    // `text` may be moved only now, because the parser read it through a view.
    Job job{.file = file, .dir = dir, .text = std::move(text)};
    JobReader(dir).read(root, job);
    return job;
  } catch (const toml::parse_error& e) {
    return JobError{name, placeOf(e.source()), std::string(e.description())};
  } catch (const Failure& f) {
    return JobError{name, f.place, f.message};
  }
}

std::variant<Job, JobError> readJobFile(const std::filesystem::path& file,
                                        std::optional<std::filesystem::path> dir) {
  const RegularFileRead read = readRegularFile(file.string(), kMaxJobFileBytes);
  if (!read.data) return JobError{file.string(), {}, "cannot read the job file: " + read.cause};
  std::error_code ec;
  // Made absolute first, so that a bare "job.toml" gives the current folder and not an empty path.
  const std::filesystem::path folder =
      dir.value_or(std::filesystem::absolute(file, ec).parent_path());
  return parseJob(std::string(read.data->begin(), read.data->end()), file, folder);
}

}  // namespace qvo::fleet
