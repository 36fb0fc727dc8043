// Port name aliases and port listings.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <limits>

#include "common/log.hpp"
#include "common/log_escape.hpp"
#include "common/strfmt.hpp"
#include "platform/platform_name.hpp"
#include "port/qvo_serialport.hpp"

namespace qvo {

namespace {

// Empty until setLocalPortLister fills it, and localPortList then asks the system instead. As a
// local static it is built on first use, whatever the order in which source files are initialised.
PortLister& localLister() {
  static PortLister lister;
  return lister;
}

// Empty until setBoardLocator supplies one; until then boardBySerial answers "board:" aliases with
// a cause instead of a name.
BoardLocator& boardLocator() {
  static BoardLocator locator;
  return locator;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// substr cuts the length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Letters past F give 16 or more and other characters 99, so callers reject a bad digit with one
// comparison against their base.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Magnitude of a digit string in `base`; nullopt on a bad digit, no digits or overflow.
std::optional<uint64_t> parseDigits(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const unsigned d = static_cast<unsigned>(digitValue(c));
    if (d >= base) return std::nullopt;
    // Tested before multiplying: value * base + d would pass the maximum exactly when value is
    // above (max - d) / base, so a wrapped result never arises.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

// The name at `index` of the sorted names; a negative index counts from the end.
std::optional<std::string> pickByIndex(std::vector<std::string> names, int64_t index) {
  // Sorting makes an index independent of the order in which ports were listed. With three names,
  // -1 becomes 2, the last one, while -4 becomes -1 and is refused.
  std::sort(names.begin(), names.end());
  const auto size = static_cast<int64_t>(names.size());
  if (index < 0) index += size;
  if (index < 0 || index >= size) return std::nullopt;
  return names[static_cast<size_t>(index)];
}

// Brings both kinds of uuid to one text form for comparison: text is lowered, and a number becomes
// lower-case hex without "0x", so 255 gives "ff" and -255 gives "-ff".
std::string uuidKey(const std::variant<std::string, int64_t>& uuid) {
  if (const auto* text = std::get_if<std::string>(&uuid)) return lowerCase(*text);
  const int64_t value = std::get<int64_t>(uuid);
  // Negated as unsigned, because the smallest int64_t has no positive counterpart and negating it
  // as signed would overflow.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
  return (value < 0 ? "-" : "") + strfmt("%llx", static_cast<unsigned long long>(magnitude));
}

// A host whose listing cannot be had counts as a host without ports, so callers see an empty list
// and no error.
std::vector<PortRecord> hostOrLocalList(const std::optional<std::string>& host) {
  if (!host) return localPortList();
  return extractHostInfo(*host).value_or(std::vector<PortRecord>{});
}

}  // namespace

// Reads an optional sign, an optional 0x, 0o or 0b in either case, then digits: "-0x10" gives -16.
// Empty text, a lone sign and a bare prefix all fail in parseDigits, which wants at least one
// digit.
std::optional<int64_t> parseIntLiteral(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0') {
    const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
    base = kind == 'x' ? 16 : kind == 'o' ? 8 : kind == 'b' ? 2 : 10;
    if (base != 10) text.remove_prefix(2);
  }
  // A decimal number may not start with a zero: "010" is refused, "0" alone passes.
  if (base == 10 && text.size() > 1 && text[0] == '0') return std::nullopt;
  const auto magnitude = parseDigits(text, base);
  // `negative` adds one to the limit, so a magnitude of 2^63 is accepted with a minus sign and
  // refused without it.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + negative;
  if (!magnitude || *magnitude > limit) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

// The swap hands the previous lister back, so a caller can put it in place again later.
PortLister setLocalPortLister(PortLister lister) {
  std::swap(localLister(), lister);
  return lister;
}

// Appends the names in `path_list` to `records`, skipping empty entries and names already listed.
// Since `records` grows during the loop, a name given twice is added once. A non-empty answer from
// `problem` leaves the name out with a warning; without a `problem` function no name is
// questioned.
std::vector<PortRecord> withExtraPorts(std::vector<PortRecord> records, std::string_view path_list,
                                       char separator, const ExtraPortProblem& problem) {
  while (!path_list.empty()) {
    // For the last entry find gives npos, which the min turns into the remaining length; the min
    // below likewise keeps remove_prefix within the text.
    const size_t end = std::min(path_list.find(separator), path_list.size());
    const std::string name(path_list.substr(0, end));
    path_list.remove_prefix(std::min(end + 1, path_list.size()));
    const bool listed = std::any_of(records.begin(), records.end(),
                                    [&](const PortRecord& r) { return r.name == name; });
    if (name.empty() || listed) continue;
    if (const std::string why = problem ? problem(name) : ""; !why.empty()) {
      log::warning(strfmt("QVO_EXTRA_PORTS: %s left out: %s", name.c_str(), why.c_str()));
      continue;
    }
    records.push_back({name, 0, 0, std::string("-"), ""});
  }
  return records;
}

// The extra ports are added to the result of a replaced lister too, not just to the system's own
// list.
std::vector<PortRecord> localPortList() {
  std::vector<PortRecord> records = localLister() ? localLister()() : systemPortList();
  const char* extra = std::getenv("QVO_EXTRA_PORTS");
  if (extra == nullptr) return records;
  return withExtraPorts(std::move(records), extra, pathListSeparator(), extraPortProblem);
}

std::vector<PortRecord> Port::portList(const std::optional<std::string>& host,
                                       std::optional<int64_t> vidpid_filter) {
  std::vector<PortRecord> records = hostOrLocalList(host);
  if (vidpid_filter) {
    std::erase_if(records, [&](const PortRecord& r) { return r.combinedId() != *vidpid_filter; });
  }
  return records;
}

// The uuids are compared as text after uuidKey, so "0x" has to go first. Records without a uuid
// never match, and the sorted result gives portByUUID a stable first name.
std::vector<std::string> Port::portListByUUID(const std::string& uuid,
                                              const std::optional<std::string>& host) {
  const std::string key = lowerCase(startsWith(uuid, "0x") ? uuid.substr(2) : uuid);
  std::vector<std::string> names;
  for (const PortRecord& record : portList(host)) {
    if (record.uuid && uuidKey(*record.uuid) == key) names.push_back(record.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> Port::portByUUID(const std::string& uuid,
                                            const std::optional<std::string>& host) {
  const std::string prefixed = startsWith(uuid, "0x") ? uuid : "0x" + uuid;
  const auto names = portListByUUID(prefixed.substr(2), host);
  if (names.empty()) return std::nullopt;
  return names.front();
}

// A path without the interface part matches every interface of that device: "1-3.2:1.0" is matched
// by itself and by "1-3.2", but not by "1-3". An empty location or path matches nothing.
bool locationMatches(const std::string& location, const std::string& path) {
  if (location.empty() || path.empty()) return false;
  return location == path || location.substr(0, location.find(':')) == path;
}

namespace {

struct SerialParts {
  std::string hex;       // empty when only the sequence is given
  std::string sequence;  // decimal digits
};

std::optional<SerialParts> serialParts(const std::string& text) {
  const size_t dash = text.find('-');
  SerialParts parts{dash == std::string::npos ? "" : text.substr(0, dash),
                    dash == std::string::npos ? text : text.substr(dash + 1)};
  const auto all = [](const std::string& s, int (*is)(int)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [is](char c) {
      return is(static_cast<unsigned char>(c)) != 0;
    });
  };
  // Eight decimal digits here and sixteen hex digits below keep stoul and stoull in
  // boardSerialNames within range, so neither can throw.
  if (!all(parts.sequence, ::isdigit) || parts.sequence.size() > 8) return std::nullopt;
  if (dash != std::string::npos && (parts.hex.size() != 16 || !all(parts.hex, ::isxdigit)))
    return std::nullopt;
  return parts;
}

}  // namespace

// nullopt means that `wanted` is not written as a serial at all; false means that it is, but
// `serial` is another board's or lacks its hex part. Both parts are compared as numbers, so "42"
// matches a sequence of "00000042" and the case of hex letters does not matter.
std::optional<bool> boardSerialNames(const std::string& wanted, const std::string& serial) {
  const auto asked = serialParts(wanted);
  if (!asked) return std::nullopt;
  const auto actual = serialParts(serial);
  if (!actual || actual->hex.empty()) return false;
  if (std::stoul(asked->sequence) != std::stoul(actual->sequence)) return false;
  return asked->hex.empty() ||
         std::stoull(asked->hex, nullptr, 16) == std::stoull(actual->hex, nullptr, 16);
}

BoardLocator setBoardLocator(BoardLocator locator) {
  std::swap(boardLocator(), locator);
  return locator;
}

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? "none" : out;
}

// "path:<location>": the one port on that physical socket.
DeviceResolution portOnSocket(const std::string& alias, const std::optional<std::string>& host) {
  const std::string path = alias.substr(5);
  std::vector<std::string> matches, seen;
  for (const PortRecord& record : Port::portList(host)) {
    if (locationMatches(record.location, path)) matches.push_back(record.name);
    if (!record.location.empty()) seen.push_back(record.name + " at " + record.location);
  }
  std::sort(matches.begin(), matches.end());
  // Several matches are an error rather than a choice: the path "1-3.2" fits both "1-3.2:1.0" and
  // "1-3.2:1.1", and the message then lists the names.
  if (matches.size() == 1) return {matches.front()};
  if (matches.empty())
    return {std::nullopt,
            "the alias " + alias + " matched no port; USB paths seen: " + joined(seen)};
  return {std::nullopt, "the alias " + alias + " matched several ports: " + joined(matches)};
}

DeviceResolution boardBySerial(const std::string& alias, const std::optional<std::string>& host) {
  if (!boardLocator())
    return {std::nullopt, "the alias " + alias +
                              " needs the boards probed, which only "
                              "qvo_zigbee does"};
  return boardLocator()(alias.substr(6), host);
}

}  // namespace

namespace {

constexpr std::string_view kLinePrefix = "line:";

// Bytes that a device part cannot carry as they are: the host's at sign, the index's hash and
// control characters (which would also reach a terminal).
bool breaksName(unsigned char c) {
  return c == '@' || c == '#' || c < 0x20 || c == 0x7F;
}

// The name "line:" stands for, or nullopt when a percent sign is not followed by two hex digits.
std::optional<std::string> unescapedLine(std::string_view text) {
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      name += text[i];
      continue;
    }
    // "%4" at the end of the text stops here, while a final "%40" passes because i + 2 is its last
    // index.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = digitValue(text[i + 1]), low = digitValue(text[i + 2]);
    if (high > 15 || low > 15) return std::nullopt;
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return name;
}

}  // namespace

// The inverse of resolveDevicePart for a listed name. A plain name stays as it is; one that is
// empty, starts like an alias, holds a breaking byte or is not UTF-8 is written with "line:". So
// "a#1" becomes "line:a%231", while "50%" stays, as percent signs only have a meaning after that
// prefix.
std::string listedDevicePart(const std::string& name) {
  const bool utf8 = log::validUtf8(name);
  bool plain = utf8 && !name.empty();
  for (std::string_view prefix : {"vidpid:", "uuid:", "path:", "board:", "line:"})
    plain = plain && !startsWith(name, prefix);
  for (unsigned char c : name) plain = plain && !breaksName(c);
  if (plain) return name;
  std::string part(kLinePrefix);
  // Bytes from 0x80 up are escaped only when the name is not valid UTF-8, so that accented names
  // stay readable.
  for (unsigned char c : name)
    part += breaksName(c) || c == '%' || (!utf8 && c >= 0x80)
                ? strfmt("%%%02X", c)
                : std::string(1, static_cast<char>(c));
  return part;
}

// portNameFromAlias sends the "path:", "board:" and "line:" forms here, and this sends only the
// other forms there, so the two cannot call each other endlessly. A new prefix must be handled on
// both sides.
DeviceResolution Port::resolveDevicePart(const std::string& alias,
                                         const std::optional<std::string>& host) {
  if (startsWith(alias, kLinePrefix)) {
    if (auto name = unescapedLine(std::string_view(alias).substr(kLinePrefix.size())))
      return {std::move(name)};
    return {std::nullopt,
            "the name " + alias + " has a % that is not followed by two hex digits (%40 is @)"};
  }
  if (startsWith(alias, "path:") || startsWith(alias, "board:")) {
    if (alias.find('#') != std::string::npos)
      return {std::nullopt, "the alias " + alias +
                                " takes no #index: path: and board: name one "
                                "port or none"};
    return startsWith(alias, "path:") ? portOnSocket(alias, host) : boardBySerial(alias, host);
  }
  return {portNameFromAlias(alias, host)};
}

std::optional<std::string> Port::portNameFromAlias(const std::string& alias,
                                                   const std::optional<std::string>& host) {
  if (startsWith(alias, "path:") || startsWith(alias, "board:") || startsWith(alias, kLinePrefix))
    return resolveDevicePart(alias, host).name;
  // Without a '#', `hash` is npos and substr takes the whole alias; the index then stays 0, the
  // first name in sorted order.
  const size_t hash = alias.find('#');
  const std::string name = alias.substr(0, hash);
  int64_t index = 0;
  if (hash != std::string::npos) {
    const auto parsed = parseIntLiteral(std::string_view(alias).substr(hash + 1));
    if (!parsed) {
      log::error(strfmt("Port: invalid index in port name:%s", alias.c_str()));
      return std::nullopt;
    }
    index = *parsed;
  }
  if (startsWith(name, "vidpid:")) {
    const auto vidpid = parseIntLiteral(std::string_view(name).substr(7));
    if (!vidpid) {
      log::error(strfmt("Port: invalid vidpid in port name:%s", alias.c_str()));
      return std::nullopt;
    }
    std::vector<std::string> names;
    for (const PortRecord& record : portList(host, *vidpid)) names.push_back(record.name);
    return pickByIndex(std::move(names), index);
  }
  // Lowered first, so that a prefix typed as "0X" is also removed by portListByUUID.
  if (startsWith(name, "uuid:"))
    return pickByIndex(portListByUUID(lowerCase(name.substr(5)), host), index);
  // A plain name is returned without being looked up in a listing, so a result does not mean that
  // the port exists.
  return name;
}

// Resolves the name first, then searches the same host's listing for its record. A blank url, an
// alias that resolves to nothing and a name not in the listing all give nullopt, as does an
// exception, which is logged and goes no further.
std::optional<PortRecord> Port::portMetadata(const std::string& porturl) {
  if (porturl.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
  try {
    const SplitName split = splitPortName(porturl);
    const auto name = resolveDevicePart(split.device, split.host).name;
    if (!name) return std::nullopt;
    for (PortRecord& record : hostOrLocalList(split.host)) {
      // The list is a temporary of this loop, so the record can be moved out instead of copied.
      if (record.name == *name) return std::move(record);
    }
  } catch (const std::exception& e) {
    log::error(
        strfmt("Port.portMetadata exception for port:%s Trace:%s", porturl.c_str(), e.what()));
  }
  return std::nullopt;
}

}  // namespace qvo
