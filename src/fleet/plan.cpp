/*
 * Turns the boards of a job into a plan that gives each board a device or a problem, and holds
 * helpers that print a plan and check a step's image. makePlan runs a Planner, which walks the
 * boards in job order, asks a LineFinder for lines, and passes each result to add(), where its
 * name and line are compared with those before it. A line that cannot be found becomes that
 * board's problem and planning goes on, while a mistake in the job itself is thrown as a JobError
 * and ends the plan. The comparison of lines rests on lineIdentity, which brings different
 * spellings of one line to one string.
 */
#include "fleet/plan.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "common/asio.hpp"
#include "common/strfmt.hpp"
#include "fleet/line_identity.hpp"
#include "platform/regular_file.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"
#include "programmer/image_kind.hpp"
#include "programmer/message.hpp"
#include "programmer/package_format.hpp"
#include "programmer/sign.hpp"
#include "qvo_zigbee/diagnosis.hpp"

namespace qvo::fleet {

namespace {

// Holds no state, so the one instance systemLineFinder() keeps can serve plan after plan.
class SystemLineFinder : public LineFinder {
 public:
  std::optional<std::string> resolveAlias(const std::string& alias,
                                          const std::optional<std::string>& host) override {
    const auto name = Port::portNameFromAlias(alias, host);
    return name ? std::optional(listedDevicePart(*name)) : std::nullopt;
  }

  std::vector<std::string> matchAlias(const std::string& alias,
                                      const std::optional<std::string>& host) override {
    std::vector<std::string> names;
    // Lines found by uuid stay in the order portListByUUID gives; only the vidpid lines below are
    // sorted here.
    if (alias.starts_with("uuid:")) {
      for (const std::string& name : Port::portListByUUID(uuidDigits(alias.substr(5)), host))
        names.push_back(listedDevicePart(name));
      return names;
    }
    // 7 is the length of "vidpid:". The prefix is not tested here, and substr throws on a shorter
    // text, so callers check isAlias first, as expandMatch does.
    const auto vidpid = parseIntLiteral(std::string_view(alias).substr(7));
    if (!vidpid) return names;
    std::vector<std::string> listed;
    for (const PortRecord& record : Port::portList(host, *vidpid)) listed.push_back(record.name);
    // Sorting makes the number in a board's "<name>#<i>" independent of the listing's order. The
    // order is by bytes: "ttyUSB10" comes before "ttyUSB2".
    std::sort(listed.begin(), listed.end());
    for (const std::string& name : listed) names.push_back(listedDevicePart(name));
    return names;
  }

  std::optional<std::vector<std::string>> serviceLines(const std::string& host) override {
    const auto records = extractHostInfo(host);
    // Unreachable must stay distinct from an empty list: expandMatch reports the two with
    // different problems.
    if (!records) return std::nullopt;
    std::vector<std::string> listed;
    for (const PortRecord& record : *records) listed.push_back(record.name);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> names;
    for (const std::string& name : listed) names.push_back(listedDevicePart(name));
    return names;
  }

  std::string localIdentity(const std::string& device) override {
    return localLineIdentity(device);
  }

  bool localLineExists(const std::string& device) override {
    // The qualification matters: the bare name would find this member first and call itself
    // without end.
    return qvo::fleet::localLineExists(device);
  }

 private:
  // "uuid:0x1a2b" and "uuid:1a2b" are both looked up as "1a2b".
  static std::string uuidDigits(const std::string& uuid) {
    return uuid.starts_with("0x") || uuid.starts_with("0X") ? uuid.substr(2) : uuid;
  }
};

bool isAlias(const std::string& device) {
  return device.starts_with("vidpid:") || device.starts_with("uuid:");
}

// These names pass through planning unresolved; resolvedByProbe() tells later which boards still
// wait for their line.
bool isProbedName(const std::string& device) {
  return device.starts_with("board:") || device.starts_with("path:");
}

// One part of an address: "127", "0177" and "0x7f" all give 127. A lone "0" stays decimal, and a
// bare "0x" is read as octal and refused at its x.
std::optional<uint64_t> addressPart(std::string_view part) {
  int base = 10;
  if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // from_chars stops quietly at the first character that does not fit, so the end has to be
  // compared too: "08" stops at the 8 and is refused. Overflow comes back in ec.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// inet_aton's forms: one to four parts, each decimal, octal (0...) or hex (0x...), the last
// filling the bytes left.
std::optional<uint32_t> ipv4Address(const std::string& host) {
  std::vector<uint64_t> parts;
  size_t at = 0;
  for (;;) {
    const size_t dot = host.find('.', at);
    // After a trailing dot `at` equals the size, which substr still accepts; the empty part is
    // then refused by addressPart.
    const std::string part = host.substr(at, dot == std::string::npos ? dot : dot - at);
    const auto value = addressPart(part);
    if (!value) return std::nullopt;
    parts.push_back(*value);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  // Tested before the shifts below, whose counts would leave their range with more parts.
  if (parts.size() > 4) return std::nullopt;
  uint64_t address = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
    address |= parts[i] << (24 - 8 * i);
  }
  // The last part fills what the others leave: in "127.1" it may take 24 bits, up to 16777215, and
  // the result is 127.0.0.1. A single part may take all 32 bits, hence the 64-bit arithmetic.
  const uint64_t last_max = (uint64_t{1} << (8 * (5 - parts.size()))) - 1;
  if (parts.back() > last_max) return std::nullopt;
  return static_cast<uint32_t>(address | parts.back());
}

std::string lowerCase(std::string text) {
  // tolower is undefined for negative values, which a plain char above 0x7F may have.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An IPv4 address as the plan compares hosts: a loopback address, or the unspecified one (which
// a connection takes to this machine), is "loopback".
std::string ipv4Host(uint32_t v4) {
  if ((v4 >> 24) == 127 || v4 == 0) return "loopback";
  return strfmt("%u.%u.%u.%u", v4 >> 24, (v4 >> 16) & 0xFF, (v4 >> 8) & 0xFF, v4 & 0xFF);
}

std::string withHost(const std::string& device, const std::optional<std::string>& host) {
  return host ? device + "@" + *host : device;
}

// Serves one plan() call: the two maps are not cleared, so a second call would meet its own names
// and throw. The job and the finder are held by reference and must outlive it.
class Planner {
 public:
  Planner(const Job& job, LineFinder& finder) : job_(job), finder_(finder) {}

  Plan plan() {
    Plan plan;
    for (const JobBoard& board : job_.boards) {
      // expandMatch reads board.match without a test, so a board without a device must have one.
      if (board.device)
        add(plan, board, board.name, resolveDevice(board));
      else
        expandMatch(plan, board);
    }
    return plan;
  }

 private:
  // With a problem set, `device` is just the job's own text, kept for display and not for use.
  struct Resolved {
    std::string device;
    std::optional<std::string> problem;
  };

  Resolved resolveDevice(const JobBoard& board) {
    const SplitName split = splitPortName(*board.device);
    // Checked first, so that the finder is not asked about a malformed address.
    if (split.host && !remote::parseServiceAddress(*split.host))
      return {*board.device, "the service address " + remote::hostForLog(*split.host) +
                                 " is not HOST:PORT[/TOKEN] with a port from 1 to 65535"};
    if (isProbedName(split.device)) return {*board.device, std::nullopt};
    if (!split.host && !isAlias(split.device) && !finder_.localLineExists(split.device))
      return {*board.device, "no such device: " + split.device};
    // A plain name on a service passes without a look at whether the service offers it; a local
    // one has passed localLineExists by now.
    if (!isAlias(split.device)) return {*board.device, std::nullopt};
    if (const auto name = finder_.resolveAlias(split.device, split.host))
      return {withHost(*name, split.host), std::nullopt};
    return {*board.device,
            "the alias " + split.device + " matched no port" +
                (split.host ? " of " + remote::hostForLog(*split.host) : std::string())};
  }

  void expandMatch(Plan& plan, const JobBoard& board) {
    const SplitName split = splitPortName(*board.match);
    std::vector<std::string> lines;
    std::optional<std::string> problem;
    // "@HOST:PORT" alone, with no device before it, selects all the lines the service offers.
    if (split.device.empty() && split.host) {
      const auto offered = finder_.serviceLines(*split.host);
      if (!offered)
        problem = "the serial service at " + remote::hostForLog(*split.host) + " cannot be reached";
      lines = offered.value_or(std::vector<std::string>{});
    } else if (isAlias(split.device) && split.device.find('#') == std::string::npos) {
      lines = finder_.matchAlias(split.device, split.host);
    } else {
      throw JobError{job_.file.string(), board.place,
                     "match takes an alias without #index (vidpid:... or uuid:...) or a "
                     "service's @HOST:PORT[/TOKEN], not '" +
                         *board.match + "'"};
    }
    // An unreachable service also leaves `lines` empty; its own problem is kept.
    if (lines.empty() && !problem) problem = "match " + *board.match + " selected no port";
    if (problem) {
      // A match that fails still yields one board, under the entry's plain name, so that it shows
      // in the plan.
      add(plan, board, board.name, {*board.match, problem});
      return;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      // A match named "bench" with two lines gives the boards "bench#0" and "bench#1".
      add(plan, board, board.name + "#" + std::to_string(i), {withHost(lines[i], split.host), {}});
      // add() either throws or appends, so back() is the board just made.
      plan.boards.back().needs_board = split.device.empty();
    }
  }

  // Both checks throw before the board is appended. A board with a problem has its name checked
  // but not its line, since it has none to compare.
  void add(Plan& plan, const JobBoard& board, const std::string& name, Resolved resolved) {
    refuseName(board, name);
    // A board: or path: name is compared once the probe has found its line.
    if (!resolved.problem && !isProbedName(splitPortName(resolved.device).device))
      refuseSecondUse(board, name, resolved.device);
    plan.boards.push_back({.name = name,
                           .given = board.device.value_or(board.match.value_or("")),
                           .device = resolved.device,
                           .baudrate = board.baudrate,
                           .protocol_version = board.protocol_version,
                           .problem = resolved.problem});
  }

  void refuseSecondUse(const JobBoard& board, const std::string& name, const std::string& device) {
    // emplace leaves an existing entry alone, so `it` then points at the earlier board, which the
    // error names.
    const auto [it, fresh] = users_.emplace(lineIdentity(device, finder_), name);
    if (fresh) return;
    throw JobError{job_.file.string(), board.place,
                   "boards '" + it->second + "' and '" + name + "' are on one line (" +
                       shownDevice(device) + ")"};
  }

  // Where a board of the plan comes from, for an error that names it.
  static std::string origin(const JobBoard& board, const std::string& name) {
    if (board.device || name == board.name)
      return strfmt("board '%s' at line %u", name.c_str(), board.place.line);
    // The rest after the entry's name is the index: "#2" for "bench#2".
    return strfmt("match '%s' at line %u (its line %s)", board.name.c_str(), board.place.line,
                  name.substr(board.name.size()).c_str());
  }

  // Each board's name is its own (the journal, a retry and its log file know it by it) and fits
  // a file name; the names a match makes are checked as the job's own are.
  void refuseName(const JobBoard& board, const std::string& name) {
    // The suffix of a match counts too: an entry's name of 250 bytes fits by itself, but "#0"
    // makes it 252 and is refused.
    if (name.size() > kMaxBoardNameBytes)
      throw JobError{job_.file.string(), board.place,
                     strfmt("the board name '%s...' is %zu bytes long; a board name may hold at "
                            "most %zu bytes (its log file is named after it)",
                            utf8Prefix(name, 32).c_str(), name.size(), kMaxBoardNameBytes)};
    // Catches as well a board the job names "bench#0" beside a match named "bench".
    const auto [it, fresh] = names_.emplace(name, origin(board, name));
    if (fresh) return;
    throw JobError{job_.file.string(), board.place,
                   "two boards are named '" + name + "': " + it->second + " and " +
                       origin(board, name) + "; give one of them another name"};
  }

  // At most `bytes` of `text`, cut before a character rather than inside one.
  static std::string utf8Prefix(const std::string& text, size_t bytes) {
    size_t end = std::min(bytes, text.size());
    // Bytes of the form 10xxxxxx continue a character. If one of three bytes starts at 31, a cut
    // at 32 falls inside it and moves back to 31.
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    return text.substr(0, end);
  }

  const Job& job_;
  LineFinder& finder_;
  std::map<std::string, std::string> users_;  // line identity -> board name
  std::map<std::string, std::string> names_;  // board name -> where it comes from
};

// Each byte in hex, the highest first: 0x01020A00 gives "01.02.0A.00".
std::string versionDots(uint32_t v) {
  return strfmt("%02X.%02X.%02X.%02X", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

std::string stepText(const JobStep& step) {
  std::string text = step.command;
  // The image's path is shortened to its file name to keep the plan's lines short; other words
  // stay as given.
  for (const auto& word : step.words)
    text +=
        " " + (step.image && word == *step.image ? std::filesystem::path(word).filename().string()
                                                 : word);
  return text;
}

}  // namespace

bool resolvedByProbe(const PlannedBoard& board) {
  // Looks at `device`, not `given`, so the answer turns false once a found line replaces the name.
  return !board.problem && isProbedName(splitPortName(board.device).device);
}

std::string canonicalServiceHost(const std::string& host) {
  const std::string name = lowerCase(host);
  boost::system::error_code ec;
  const std::string self = lowerCase(boost::asio::ip::host_name(ec));
  // The test of ec keeps a failed host_name from counting as a match.
  if (name == "localhost" || name.ends_with(".localhost") || (!ec && name == self))
    return "loopback";
  if (const auto v4 = ipv4Address(name)) return ipv4Host(*v4);
  const auto v6 = boost::asio::ip::make_address_v6(name, ec);
  // A name that is no address is not looked up, so a host given once by name and once by address
  // counts as two.
  if (ec) return name;
  if (v6.is_loopback() || v6.is_unspecified()) return "loopback";
  if (v6.is_v4_mapped()) {
    const auto bytes = v6.to_bytes();
    return ipv4Host(static_cast<uint32_t>(bytes[12]) << 24 |
                    static_cast<uint32_t>(bytes[13]) << 16 | static_cast<uint32_t>(bytes[14]) << 8 |
                    bytes[15]);
  }
  return v6.to_string();
}

std::string lineIdentity(const std::string& device, LineFinder& finder) {
  const SplitName split = splitPortName(device);
  if (!split.host) return finder.localIdentity(split.device);
  const auto address = remote::parseServiceAddress(*split.host);
  if (!address) return "service " + *split.host + " " + split.device;
  const std::string host = canonicalServiceHost(address->host);
  if (host == "loopback") return finder.localIdentity(split.device);
  // stoi drops leading zeros of the port, and lexically_normal turns "/dev/./ttyS0" into
  // "/dev/ttyS0" by text alone, since the path belongs to another machine's file system.
  return "service " + host + ":" + std::to_string(std::stoi(address->port)) + " " +
         std::filesystem::path(split.device).lexically_normal().string();
}

std::string shownDevice(const std::string& device) {
  const SplitName split = splitPortName(device);
  return split.host ? split.device + "@" + remote::hostForLog(*split.host) : device;
}

LineFinder& systemLineFinder() {
  static SystemLineFinder finder;
  return finder;
}

std::variant<Plan, JobError> makePlan(const Job& job, LineFinder& finder) {
  try {
    // The boards planned before a JobError are lost with it. Other exceptions pass through to the
    // caller.
    return Planner(job, finder).plan();
  } catch (const JobError& e) {
    return e;
  }
}

std::string planText(const Plan& plan, const Job& job) {
  // The steps are the same for each board, so their text is built once.
  std::string steps;
  for (const JobStep& step : job.steps) {
    steps += (steps.empty() ? "" : "; ") + stepText(step);
    if (step.expect_version) steps += " -> " + versionDots(*step.expect_version);
  }
  std::vector<std::pair<std::string, std::string>> rows;  // name, device
  size_t name_width = 0, device_width = 0;
  for (const auto& board : plan.boards) {
    std::string device = shownDevice(board.device);
    // After a probe the name from the job is shown behind the line it led to, as in "/dev/ttyUSB0
    // (board:12)".
    if (board.given != board.device && isProbedName(splitPortName(board.given).device))
      device += " (" + shownDevice(board.given) + ")";
    rows.emplace_back(board.name, device);
    name_width = std::max(name_width, board.name.size());
    // An unresolved board prints its problem in place of its device, so its device must not widen
    // the column.
    if (!board.problem) device_width = std::max(device_width, device.size());
  }
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& problem = plan.boards[i].problem;
    const std::string rest = problem ? "UNRESOLVED: " + *problem
                                     : strfmt("%-*s  %s", static_cast<int>(device_width),
                                              rows[i].second.c_str(), steps.c_str());
    out += strfmt("%-*s  %s\n", static_cast<int>(name_width), rows[i].first.c_str(), rest.c_str());
    if (problem && !plan.boards[i].hint.empty())
      out += std::string(name_width + 2, ' ') + "hint: " + plan.boards[i].hint + "\n";
  }
  return out;
}

std::optional<std::string> imageProblem(const JobStep& step) {
  if (!step.image) return std::nullopt;
  const bool boot = step.command == "bootloader";
  RegularFileRead file = readRegularFile(*step.image, boot ? kMaxPackageFile : kMaxImageFile);
  if (!file.data) return "Invalid open file " + *step.image + ": " + file.cause;
  if (boot) {
    // Decoded just to see whether it can be; the result is dropped.
    const auto decoded = QVOProgSign::decoder(*file.data, QVOProgMessageLanguage{});
    if (decoded.error != QVOProgSign::ERROR_OK || !decoded.pkqvo_data)
      return "Invalid pkqvo file " + *step.image + ": " + decoded.error_str;
    return std::nullopt;
  }
  const ImageKind kind = detectImageKind(*file.data);
  // `force` skips the check of the kind, not the reading and the size limit above.
  if (step.force || kind == ImageKind::Binary) return std::nullopt;
  const Diagnosis refused = imageKindRefusal(step.command, *step.image, kind);
  return refused.error + ". Hint: " + refused.hint;
}

}  // namespace qvo::fleet
