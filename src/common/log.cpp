/*
 * Formats log records with a Python-style pattern and writes them to one destination, through a
 * single State shared by the threads. Both record functions cap the level for the calling thread,
 * drop what lies below the configured level, escape the text and pass it to writeRecord, which
 * formats and writes under the mutex. Records with a dump may instead go to a bounded queue in
 * memory while a TrafficHoldScope lives. An error record or writeHeld writes that queue out; the
 * end of the last scope discards it and logs only a count.
 */
#include "common/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "common/log_escape.hpp"
#include "common/log_system.hpp"
#include "common/strfmt.hpp"

namespace qvo::log {

namespace {

using Value = std::variant<long long, double, std::string>;

double unixNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The mutex covers the pattern, the streams and the held records. The level and the two hold
// fields are atomic because they are also read without it, so a record below the level is dropped
// without taking the lock.
struct State {
  std::atomic<int> level{ERROR};
  std::string pattern = kDefaultFormat;
  std::unique_ptr<std::ofstream> file;
  std::ostream* override_stream = nullptr;
  std::mutex mutex;
  double start = unixNow();
  // Traffic records held by a TrafficHoldScope, formatted, and how many went unwritten.
  std::atomic<bool> hold_on{false};
  std::atomic<int> hold_scopes{0};
  std::deque<std::string> held;
  // Counts each held text plus its newline, so it has to change together with `held`.
  size_t held_bytes = 0;
  size_t dropped = 0;
};

State& state() {
  // Built at the first call, so logging works during static initialisation too; `start`, the zero
  // of relativeCreated, is taken at that moment.
  static State s;
  return s;
}

std::string levelName(int level) {
  switch (level) {
    case CRITICAL:
      return "CRITICAL";
    case ERROR:
      return "ERROR";
    case WARNING:
      return "WARNING";
    case INFO:
      return "INFO";
    case DEBUG:
      return "DEBUG";
    case NOTSET:
      return "NOTSET";
    default:
      return strfmt("Level %d", level);
  }
}

// Python's repr of a float: the shortest digits that read back as the same value, written
// positionally for decimal exponents -4 to 15 and in exponent form outside them.
std::string pythonFloat(double v) {
  // These must leave first: their printed form has no exponent for the search below to find.
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
  std::string sci;
  int digits = 1;
  // Seventeen significant digits bring any finite double back exactly, so the loop ends through
  // its break.
  for (; digits <= 17; ++digits) {
    sci = strfmt("%.*e", digits - 1, v);
    if (std::strtod(sci.c_str(), nullptr) == v) break;
  }
  const int exponent = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exponent < -4 || exponent >= 16) return sci;
  // Digits left after the point, but at least one: 1234.5 needs 5 digits at exponent 3, so 5-1-3 =
  // 1 decimal; 100 needs 1 digit at exponent 2, and the minimum of one gives "100.0".
  return strfmt("%.*f", std::max(digits - 1 - exponent, 1), v);
}

// Python's repr of a text: quoted, with the quote and control characters escaped.
std::string pythonRepr(const std::string& text) {
  // Double quotes are used only when the text holds a single quote and no double one: it's becomes
  // "it's" without a backslash. With both kinds present, single quotes are used and the inner ones
  // escaped.
  const char quote =
      text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == quote || c == '\\')
      out += std::string("\\") + c;
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (u < 0x20 || u == 0x7F)
      out += strfmt("\\x%02x", u);
    else
      out += c;
  }
  return out + quote;
}

std::string asctime(double created) {
  const auto secs = static_cast<time_t>(created);
  // The fraction is cut, not rounded up, so it fits three digits: a time ending in .25 gives
  // ",250".
  const int msecs = static_cast<int>((created - std::floor(created)) * 1000);
  const std::tm tm = localTime(secs).value_or(std::tm{});
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return strfmt("%s,%03d", buf, msecs);
}

// Looks up a field by its pattern name. An empty result means that the name is unknown, which
// parse relies on to reject a pattern. The type chosen here also decides which conversions render
// accepts.
std::optional<Value> attribute(std::string_view name, const RecordView& rec) {
  const double msecs = std::floor((rec.created - std::floor(rec.created)) * 1000);
  if (name == "message" || name == "msg") return std::string(rec.message);
  if (name == "levelname") return levelName(rec.level);
  if (name == "levelno") return static_cast<long long>(rec.level);
  if (name == "asctime") return asctime(rec.created);
  if (name == "created") return rec.created;
  if (name == "msecs") return msecs;
  if (name == "relativeCreated") return (rec.created - state().start) * 1000.0;
  if (name == "process") return processId();
  if (name == "thread") return threadId();
  if (name == "processName") return std::string("MainProcess");
  if (name == "threadName") return std::string("MainThread");
  if (name == "name") return std::string("root");
  return std::nullopt;
}

std::string asText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
  return pythonFloat(std::get<double>(v));
}

struct Placeholder {
  std::string name;
  std::string modifiers;  // flags, width and precision, without '%' and conversion
  char conversion;
};

// Widths and precisions above this make a malformed pattern: a record must not grow to
// gigabytes because of one placeholder.
constexpr size_t kMaxWidth = 4096;

// Moves the digits at p[j] into `modifiers`; false when their number exceeds kMaxWidth.
bool takeBoundedNumber(const std::string& p, size_t& j, std::string& modifiers) {
  size_t value = 0;
  for (; j < p.size() && std::isdigit(static_cast<unsigned char>(p[j])); ++j) {
    value = value * 10 + static_cast<size_t>(p[j] - '0');
    // Checked at each digit, so `value` cannot overflow however long the digits run: 4096 passes
    // and 4097 fails. No digits at all is fine, since width and precision are optional.
    if (value > kMaxWidth) return false;
    modifiers += p[j];
  }
  return true;
}

// Splits the pattern into literal text and placeholders; nullopt when malformed.
std::optional<std::vector<std::variant<std::string, Placeholder>>> parse(const std::string& p) {
  std::vector<std::variant<std::string, Placeholder>> parts;
  std::string literal;
  bool has_field = false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      literal += p[i];
      continue;
    }
    if (i + 1 < p.size() && p[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    if (i + 1 >= p.size() || p[i + 1] != '(') return std::nullopt;
    const size_t close = p.find(')', i + 2);
    if (close == std::string::npos) return std::nullopt;
    // For "%(levelname)-8s" the name is "levelname", the modifiers become "-8" and the conversion
    // is 's'.
    Placeholder ph{p.substr(i + 2, close - i - 2), "", 0};
    if (ph.name.empty()) return std::nullopt;
    size_t j = close + 1;
    while (j < p.size() && std::string_view("#0+- ").find(p[j]) != std::string_view::npos)
      ph.modifiers += p[j++];
    if (!takeBoundedNumber(p, j, ph.modifiers)) return std::nullopt;
    if (j < p.size() && p[j] == '.') {
      ph.modifiers += p[j++];
      if (!takeBoundedNumber(p, j, ph.modifiers)) return std::nullopt;
    }
    if (j >= p.size() || std::string_view("diouxXeEfFgGcrsa").find(p[j]) == std::string_view::npos)
      return std::nullopt;
    ph.conversion = p[j];
    // A dummy record is enough to test the name. formatRecord dereferences attribute's result
    // without a check because unknown names are turned away here.
    if (!attribute(ph.name, RecordView{INFO, "", 0})) return std::nullopt;
    if (!literal.empty()) parts.emplace_back(std::move(literal));
    literal.clear();
    parts.emplace_back(std::move(ph));
    has_field = true;
    // Leaves `i` on the conversion character; the loop's own increment then steps past it.
    i = j;
  }
  if (!literal.empty()) parts.emplace_back(std::move(literal));
  if (!has_field) return std::nullopt;  // as Python's logging, a pattern must name a field
  return parts;
}

std::optional<std::string> render(const Placeholder& ph, const Value& v) {
  // The format handed to strfmt is rebuilt from checked flags, bounded numbers and a conversion
  // chosen to match the argument's type. Pattern text never reaches it unchecked, and a new
  // conversion needs an argument of the matching type.
  const std::string head = "%" + ph.modifiers;
  switch (ph.conversion) {
    case 's':
      return strfmt((head + "s").c_str(), asText(v).c_str());
    case 'r':
    case 'a': {
      const auto* text = std::get_if<std::string>(&v);
      return strfmt((head + "s").c_str(), (text ? pythonRepr(*text) : asText(v)).c_str());
    }
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c': {
      long long n;
      if (const auto* i = std::get_if<long long>(&v))
        n = *i;
      else if (const auto* d = std::get_if<double>(&v))
        n = static_cast<long long>(*d);
      else
        return std::nullopt;
      const char conv = ph.conversion == 'u' || ph.conversion == 'i' ? 'd' : ph.conversion;
      if (conv == 'c') return strfmt((head + "c").c_str(), static_cast<int>(n));
      // The "ll" matches the long long argument: "%(process)5d" is printed with "%5lld".
      return strfmt((head + "ll" + conv).c_str(), n);
    }
    default: {
      double d;
      if (const auto* i = std::get_if<long long>(&v))
        d = static_cast<double>(*i);
      else if (const auto* f = std::get_if<double>(&v))
        d = *f;
      else
        return std::nullopt;
      return strfmt((head + ph.conversion).c_str(), d);
    }
  }
}

}  // namespace

std::optional<int> levelFromName(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kLevels[] = {
      {"CRITICAL", 50}, {"FATAL", 50}, {"ERROR", 40}, {"WARN", 30},
      {"WARNING", 30},  {"INFO", 20},  {"DEBUG", 10}, {"NOTSET", 0}};
  for (const auto& [n, v] : kLevels)
    if (n == name) return v;
  return std::nullopt;
}

std::optional<std::string> formatRecord(const std::string& pattern, const RecordView& rec) {
  const auto parts = parse(pattern);
  if (!parts) return std::nullopt;
  std::string out;
  for (const auto& part : *parts) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      out += *text;
      continue;
    }
    const auto& ph = std::get<Placeholder>(part);
    // Some mismatches show only here: "%(message)d" parses, but text cannot be rendered as a
    // number.
    const auto rendered = render(ph, *attribute(ph.name, rec));
    if (!rendered) return std::nullopt;
    out += *rendered;
  }
  return out;
}

bool validPattern(const std::string& pattern) {
  // Rendering a sample record also catches a conversion that does not suit its field.
  return formatRecord(pattern, RecordView{ERROR, "", unixNow()}).has_value();
}

bool configure(int level, const std::optional<std::string>& filename, const std::string& pattern) {
  if (!validPattern(pattern)) return false;
  // The pattern is checked and the file opened before the state is touched, so a failure leaves
  // the old settings in force. Without a filename `file` stays null, and the assignment below
  // closes any earlier log file.
  std::unique_ptr<std::ofstream> file;
  if (filename) {
    file = std::make_unique<std::ofstream>(*filename, std::ios::app | std::ios::binary);
    if (!file->is_open()) return false;
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.level = level;
  s.pattern = pattern;
  s.file = std::move(file);
  return true;
}

void setStream(std::ostream* out) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The stream is not owned: it has to outlive its use here, until another call replaces it.
  s.override_stream = out;
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.level = ERROR;
  s.pattern = kDefaultFormat;
  s.file.reset();
}

void whileNoRecordIsWritten(const std::function<void()>& read) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Runs with the log's mutex held, and that mutex is not recursive, so `read` must not write a
  // record or call configure, setStream or reset.
  read();
}

bool isEnabledFor(int level) {
  // Looks at the configured level only, not at the calling thread's ceiling, so a record may still
  // be dropped after this returned true.
  return level >= state().level;
}

namespace {

struct ThreadScope {
  bool active = false;
  std::string prefix;
  int ceiling = CRITICAL;
};

thread_local ThreadScope t_scope;

// The level after this thread's scope, if any, has capped it.
int scopedLevel(int level) {
  return t_scope.active ? std::min(level, t_scope.ceiling) : level;
}

std::ostream& destination(State& s) {
  // A stream from setStream wins over the log file, and standard error is the last resort. Call it
  // with the lock held, as configure may replace the file.
  return s.override_stream ? *s.override_stream : s.file ? *s.file : std::cerr;
}

// With the lock held: a record of ours about the held ones, then those records.
void writeHeldLocked(State& s, const std::string& about) {
  if (s.held.empty() && s.dropped == 0) return;
  std::ostream& out = destination(s);
  if (const auto text = formatRecord(s.pattern, RecordView{INFO, about, unixNow()}))
    out << *text << '\n';
  for (const std::string& text : s.held) out << text << '\n';
  out.flush();
  s.held.clear();
  // Cleared once written, so the same records are neither repeated before the next error nor
  // counted when the scope ends.
  s.held_bytes = s.dropped = 0;
}

std::string heldCount(const State& s) {
  // Records pushed out of the queue count as well, since neither kind was written.
  return strfmt("%zu traffic records", s.held.size() + s.dropped);
}

// `safe` is escaped already; the thread's scope prefix is ours and escaped here too.
void writeRecord(State& s, int level, std::string safe) {
  if (t_scope.active) safe = controlsEscaped(t_scope.prefix) + safe;
  std::lock_guard lock(s.mutex);
  const auto text = formatRecord(s.pattern, RecordView{level, safe, unixNow()});
  if (!text) return;
  // `level` is already capped by the thread's scope, so an error lowered to WARNING does not
  // release the held records. They go out before the new record, under the same lock, so no other
  // thread's record lands between them.
  if (level >= ERROR && !s.held.empty())
    writeHeldLocked(s, strfmt("the last %zu traffic records before this failure (%zu earlier ones "
                              "not kept; -dbg DEBUG keeps them all):",
                              s.held.size(), s.dropped));
  std::ostream& out = destination(s);
  out << *text << '\n';
  out.flush();
}

// Kept in memory instead of written: the latest records, within their limit.
bool heldBack(State& s, int level, const std::string& safe) {
  // Each condition sends the record on to be written at once: holding is off, no scope lives, or
  // the log is at DEBUG and shows everything.
  if (!s.hold_on || s.hold_scopes == 0 || s.level <= DEBUG) return false;
  std::lock_guard lock(s.mutex);
  auto text = formatRecord(s.pattern, RecordView{level, safe, unixNow()});
  // Still reported as held, so the caller does not try to write a record that cannot be formatted.
  if (!text) return true;
  s.held_bytes += text->size() + 1;
  s.held.push_back(std::move(*text));
  // The oldest go first. Three records of 6000 bytes count 18003 with their newlines, above the
  // limit of 16384, so one is dropped and 12002 remain. The newest stays even when it alone
  // exceeds the limit.
  while (s.held_bytes > kHeldTrafficBytes && s.held.size() > 1) {
    s.held_bytes -= s.held.front().size() + 1;
    s.held.pop_front();
    ++s.dropped;
  }
  return true;
}

}  // namespace

ThreadRecordScope::ThreadRecordScope(std::string prefix, int ceiling) {
  t_scope = {true, std::move(prefix), ceiling};
}

ThreadRecordScope::~ThreadRecordScope() {
  // The state belongs to the thread, so the scope has to end on the thread that made it. It
  // returns to "no scope", not to an earlier prefix and ceiling.
  t_scope = {};
}

void record(int level, std::string_view message) {
  State& s = state();
  // Capped before the comparison: under a ceiling of WARNING (30), an error (40) becomes 30 and is
  // dropped by a log at level ERROR.
  level = scopedLevel(level);
  if (level < s.level) return;
  // Names, paths and a service's texts end up in messages: escaped here, one record stays
  // one line and no call site can forget it.
  writeRecord(s, level, controlsEscaped(message));
}

void recordWithDump(int level, std::string_view head, std::string_view dump) {
  State& s = state();
  level = scopedLevel(level);
  if (level < s.level) return;
  // The dump's rows keep their line breaks; nothing else in it may pass unescaped.
  std::string safe = controlsEscaped(head);
  size_t start = 0;
  // Each row is escaped without its newline, which is then added back; escaping the whole dump
  // would turn the breaks into \x0A. The last row, or an empty dump, ends the loop where no
  // newline is found.
  for (size_t end = dump.find('\n');; end = dump.find('\n', start)) {
    safe += controlsEscaped(dump.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    safe += '\n';
    start = end + 1;
  }
  if (heldBack(s, level, safe)) return;
  writeRecord(s, level, std::move(safe));
}

void holdTraffic(bool on) {
  // Only sets the switch: records already held stay until an error, writeHeld or the end of the
  // last scope.
  state().hold_on = on;
}

TrafficHoldScope::TrafficHoldScope() {
  ++state().hold_scopes;
}

TrafficHoldScope::~TrafficHoldScope() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Scopes share one queue, so only the last to end reports and clears it. It stays silent when
  // nothing was held or when the records have been written already.
  if (--s.hold_scopes > 0 || (s.held.empty() && s.dropped == 0)) return;
  if (const auto text = formatRecord(
          s.pattern,
          RecordView{INFO, heldCount(s) + " not kept (-dbg DEBUG keeps them)", unixNow()})) {
    destination(s) << *text << '\n';
    destination(s).flush();
  }
  s.held.clear();
  s.held_bytes = s.dropped = 0;
}

void TrafficHoldScope::writeHeld() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Writes the whole shared queue, including records made under other living scopes. The scope
  // goes on holding afterwards, and its end counts only what came later.
  writeHeldLocked(s, strfmt("the last %zu traffic records (%zu earlier ones not kept; -dbg DEBUG "
                            "keeps them all):",
                            s.held.size(), s.dropped));
}

}  // namespace qvo::log
