#include "fleet/line_probe.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/strfmt.hpp"
#include "platform/child_process.hpp"
#include "platform/interrupt.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"
#include "qvo_zigbee/arguments.hpp"

namespace qvo::fleet {

namespace {

using Json = nlohmann::json;

// Every probe of a pass runs at once and ends within seconds; this only bounds a pass that hangs.
constexpr auto kPassLimit = std::chrono::minutes(2);
// How often a pass looks at the run's interrupt flag, and how long it then waits for the child.
constexpr auto kInterruptLook = std::chrono::milliseconds(100);
constexpr auto kInterruptGrace = std::chrono::seconds(5);

std::string textOr(const Json& event, const char* key, const std::string& fallback = "") {
  const auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The line's name as the steps open it: a listed name is that service's line, never an alias or
// another service's.
ProbedLine lineOf(const Json& event) {
  ProbedLine line{listedDevicePart(textOr(event, "device")),
                  textOr(event, "path"),
                  textOr(event, "board"),
                  {},
                  textOr(event, "detail")};
  if (line.answer == "board") line.serial = textOr(event, "board_serial");
  return line;
}

// The pass's output as it comes, each port_probed line handed to `found` at once.
class ProbeOutput {
 public:
  explicit ProbeOutput(const LineFound& found) : found_(found) {}
  void add(const std::string& chunk) {
    text_ += chunk;
    for (size_t end; (end = text_.find('\n', scanned_)) != std::string::npos; scanned_ = end + 1)
      if (found_)
        if (auto line = parseProbedLine(text_.substr(scanned_, end - scanned_))) found_(*line);
  }
  const std::string& text() const { return text_; }

 private:
  const LineFound& found_;
  std::string text_;
  size_t scanned_ = 0;
};

// Reads the child's whole output, killing it when the pass outlives its limit. The run's
// interrupt (Ctrl+C, SIGTERM) is passed on at once rather than after the pass, as it is to a
// step, with the kill after a grace period.
std::string outputWithin(ChildProcess& child, const LineFound& found) {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    auto deadline = Clock::now() + kPassLimit;
    bool interrupted = false;
    while (!ended.wait_for(guard, kInterruptLook, [&] { return done; })) {
      if (!interrupted && interruptRequested()) {
        interrupted = true;
        child.interrupt();
        deadline = std::min(deadline, Clock::now() + kInterruptGrace);
      }
      if (Clock::now() >= deadline) {
        child.kill();
        return;
      }
    }
  });
  ProbeOutput output(found);
  for (std::string chunk; !(chunk = child.readSome()).empty();) output.add(chunk);
  {
    std::lock_guard guard(lock);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  return output.text();
}

std::string withHost(const std::string& device, const std::optional<std::string>& host) {
  return host ? device + "@" + *host : device;
}

std::string listed(const std::vector<std::string>& items, const char* none) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? none : out;
}

// A line's answer, and why a line that could not be probed could not.
std::string answerText(const ProbedLine& line) {
  if (line.serial) return line.device + " " + *line.serial;
  const bool why = !line.detail.empty() && (line.answer == "error" || line.answer == "busy");
  return line.device + " " + line.answer + (why ? " (" + line.detail + ")" : "");
}

// The fix when lines could not be opened for want of access.
std::string accessHint(const std::vector<ProbedLine>& lines, bool remote) {
  for (const ProbedLine& line : lines)
    if (line.detail.find("Permission denied") != std::string::npos)
      return remote ? "the service's user on its host needs the dialout group"
                    : "add your user to the dialout group (sudo usermod -aG dialout \"$USER\", "
                      "then log out and in again)";
  return "";
}

// Lines named in a "matched no board" beyond these are counted: a bench of 32 lines would
// otherwise fill the screen with its answers.
constexpr size_t kFoundNamed = 3;

// The part of a board serial after its dash, as a number (the sequence alone when no dash).
std::optional<long long> sequenceOf(const std::string& serial) {
  const std::string digits = serial.substr(serial.find('-') + 1);
  if (digits.empty() || digits.size() > 12 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(digits);
}

// What the lines answered, when they are more than a few the boards closest to `wanted` first
// (its parent, then its sequence's distance), then the lines that could not be probed, then a
// count of the rest.
std::string foundText(const std::string& wanted, const std::vector<ProbedLine>& lines) {
  if (lines.size() <= kFoundNamed + 1) {
    std::vector<std::string> answers;
    for (const ProbedLine& line : lines) answers.push_back(answerText(line));
    return listed(answers, "no ports");
  }
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const size_t dash = wanted.find('-');
  const std::string parent = dash == std::string::npos ? "" : lower(wanted.substr(0, dash));
  const auto wanted_sequence = sequenceOf(wanted);
  const auto distance = [&](const ProbedLine& line) {
    if (!line.serial) return std::make_pair(line.answer == "no board" ? 3 : 2, 0LL);
    const bool same_parent = parent.empty() || lower(line.serial->substr(0, dash)) == parent;
    const auto sequence = sequenceOf(*line.serial);
    return std::make_pair(same_parent ? 0 : 1, sequence && wanted_sequence
                                                   ? std::llabs(*sequence - *wanted_sequence)
                                                   : LLONG_MAX);
  };
  std::vector<const ProbedLine*> order;
  for (const ProbedLine& line : lines) order.push_back(&line);
  std::stable_sort(order.begin(), order.end(), [&](const ProbedLine* a, const ProbedLine* b) {
    return distance(*a) < distance(*b);
  });
  std::vector<std::string> answers;
  for (size_t i = 0; i < kFoundNamed; ++i) answers.push_back(answerText(*order[i]));
  return listed(answers, "") + strfmt(" and %zu more lines (qvo_zigbee list --identify shows them)",
                                      lines.size() - kFoundNamed);
}

struct Found {
  std::optional<std::string> device;  // the line, without the host part
  std::optional<std::string> serial;
  std::string problem;
};

Found findBoard(const std::string& alias, const std::vector<ProbedLine>& lines) {
  const std::string wanted = alias.substr(6);
  if (!boardSerialNames(wanted, "0000000000000000-000000"))
    return {{},
            {},
            "the alias " + alias +
                " is not a board serial: give it as list --identify shows it "
                "(1122334455667788-000042) or its sequence alone (000042 or 42)"};
  std::vector<const ProbedLine*> matches;
  std::vector<std::string> names;
  for (const ProbedLine& line : lines) {
    if (line.serial && boardSerialNames(wanted, *line.serial) == true) {
      matches.push_back(&line);
      names.push_back(line.device);
    }
  }
  if (matches.size() == 1) return {matches.front()->device, matches.front()->serial, ""};
  if (matches.empty())
    return {{}, {}, "the alias " + alias + " matched no board; found: " + foundText(wanted, lines)};
  return {{}, {}, "the alias " + alias + " matched several boards: " + listed(names, "")};
}

Found findSocket(const std::string& alias, const std::vector<ProbedLine>& lines) {
  const std::string path = alias.substr(5);
  std::vector<const ProbedLine*> matches;
  std::vector<std::string> seen, names;
  for (const ProbedLine& line : lines) {
    if (locationMatches(line.location, path)) {
      matches.push_back(&line);
      names.push_back(line.device);
    }
    if (!line.location.empty()) seen.push_back(line.device + " at " + line.location);
  }
  if (matches.size() == 1) return {matches.front()->device, matches.front()->serial, ""};
  if (matches.empty())
    return {
        {}, {}, "the alias " + alias + " matched no port; USB paths seen: " + listed(seen, "none")};
  return {{}, {}, "the alias " + alias + " matched several ports: " + listed(names, "")};
}

// Every pass the boards need, run side by side.
PassResults runPasses(const std::vector<PlannedBoard>& boards, const LineProber& prober) {
  PassResults results;
  for (const PlannedBoard& board : boards)
    if (resolvedByProbe(board)) results.emplace(passOf(board), std::string());
  std::vector<std::thread> threads;
  for (auto& [pass, result] : results)
    threads.emplace_back(
        [&prober, &pass = pass, &result = result] { result = prober(pass, LineFound()); });
  for (std::thread& t : threads) t.join();
  return results;
}

// The later of two boards on one line gets the problem (two lines named directly were refused
// by the plan already).
void refuseSharedLines(std::vector<PlannedBoard>& boards, const std::vector<bool>& probed,
                       LineFinder& finder) {
  std::map<std::string, size_t> users;  // line identity -> the first board on it
  for (size_t i = 0; i < boards.size(); ++i) {
    PlannedBoard& board = boards[i];
    if (board.problem) continue;
    const auto [it, fresh] = users.emplace(lineIdentity(board.device, finder), i);
    if (fresh || !(probed[i] || probed[it->second])) continue;
    board.problem = "boards '" + boards[it->second].name + "' and '" + board.name +
                    "' are on one line (" + shownDevice(board.device) + ")";
  }
}

// The machine whose lines a pass probes: this one for a service on its loopback.
std::string machineOf(const std::optional<std::string>& host) {
  if (!host) return "";
  const auto address = remote::parseServiceAddress(*host);
  if (!address) return *host;
  const std::string name = canonicalServiceHost(address->host);
  return name == "loopback" ? "" : name + ":" + std::to_string(std::stoi(address->port));
}

}  // namespace

ProbePass passOf(const PlannedBoard& board) {
  return {splitPortName(board.device).host, board.baudrate, board.protocol_version};
}

std::optional<ProbedLine> parseProbedLine(const std::string& json_line) {
  const Json event = Json::parse(json_line, nullptr, false);
  if (!event.is_object() || textOr(event, "event") != "port_probed") return std::nullopt;
  return lineOf(event);
}

ProbeResult parseProbeOutput(const std::string& output, int exit_status) {
  std::vector<ProbedLine> lines;
  std::string error;
  size_t at = 0;
  while (at < output.size()) {
    const size_t end = std::min(output.find('\n', at), output.size());
    const Json event = Json::parse(output.substr(at, end - at), nullptr, false);
    at = end + 1;
    if (!event.is_object()) continue;
    const std::string kind = textOr(event, "event");
    if (kind == "port") {
      lines.push_back(lineOf(event));
    } else if (kind == "result" && event.contains("status") && event["status"] != 0) {
      error = textOr(event, "error");
    }
  }
  if (exit_status == 0 && error.empty()) return lines;
  return "probing the lines failed: " +
         (error.empty() ? "list --identify ended with exit status " + std::to_string(exit_status)
                        : error);
}

LineProber childLineProber(std::string program, std::string log_file) {
  return [program = std::move(program), log_file = std::move(log_file)](const ProbePass& pass,
                                                                        const LineFound& found) {
    std::vector<std::string> argv = {program,      "list",
                                     "--identify", "--json",
                                     "-b",         std::to_string(pass.baudrate),
                                     "-pv",        cli::protocolVersionWord(pass.protocol_version)};
    if (pass.host) argv.insert(argv.end(), {"-d", "@" + *pass.host});
    // The probes' records (each port's traffic and answer) are the run's record of them.
    if (log_file != nullDevice()) argv.insert(argv.end(), {"-dbg", "INFO", "-dbgo", log_file});
    try {
      const auto child = ChildProcess::start(argv, log_file);
      const std::string output = outputWithin(*child, found);
      return parseProbeOutput(output, child->wait());
    } catch (const std::exception& e) {
      return ProbeResult(std::string("probing the lines failed: ") + e.what());
    }
  };
}

std::vector<SkippedBoard> skipLinesWithoutBoard(std::vector<PlannedBoard>& boards,
                                                const LineProber& prober) {
  std::map<ProbePass, ProbeResult> results;
  for (const PlannedBoard& board : boards)
    if (board.needs_board && !board.problem && !results.contains(passOf(board)))
      results.emplace(passOf(board), prober(passOf(board), LineFound()));
  std::vector<SkippedBoard> skipped;
  std::erase_if(boards, [&](PlannedBoard& board) {
    if (!board.needs_board || board.problem) return false;
    const auto* lines = std::get_if<std::vector<ProbedLine>>(&results.at(passOf(board)));
    if (!lines) return false;
    const std::string device = splitPortName(board.device).device;
    const auto line = std::find_if(lines->begin(), lines->end(),
                                   [&](const ProbedLine& l) { return l.device == device; });
    if (line != lines->end() && line->answer == "board") {
      board.serial = line->serial;
      return false;
    }
    skipped.push_back({board.name, shownDevice(board.device),
                       line == lines->end()
                           ? "the service no longer offers the line"
                           : "no board answers there (" + answerText(*line) + ")"});
    return true;
  });
  return skipped;
}

void resolveProbedNames(std::vector<PlannedBoard>& boards, const LineProber& prober,
                        LineFinder& finder) {
  resolveFoundNames(boards, runPasses(boards, prober), finder);
}

void resolveFoundNames(std::vector<PlannedBoard>& boards, const PassResults& results,
                       LineFinder& finder) {
  std::vector<bool> probed(boards.size(), false);
  for (size_t i = 0; i < boards.size(); ++i) {
    PlannedBoard& board = boards[i];
    if (!resolvedByProbe(board)) continue;
    probed[i] = true;
    const ProbeResult& result = results.at(passOf(board));
    if (const auto* error = std::get_if<std::string>(&result)) {
      board.problem = *error;
      continue;
    }
    const auto& lines = std::get<std::vector<ProbedLine>>(result);
    const SplitName split = splitPortName(board.device);
    const Found found = split.device.starts_with("board:") ? findBoard(split.device, lines)
                                                           : findSocket(split.device, lines);
    if (!found.device) {
      board.problem =
          found.problem + (split.host ? " (on " + remote::hostForLog(*split.host) + ")" : "");
      board.hint = accessHint(lines, split.host.has_value());
      continue;
    }
    board.device = withHost(*found.device, split.host);
    board.serial = found.serial;
  }
  refuseSharedLines(boards, probed, finder);
}

EarlyNames::EarlyNames(std::vector<PlannedBoard> boards, LineFinder& finder)
    : boards_(std::move(boards)), finder_(finder), direct_identity_(boards_.size()) {
  for (size_t i = 0; i < boards_.size(); ++i) {
    const PlannedBoard& board = boards_[i];
    if (board.problem) continue;
    if (!resolvedByProbe(board))
      direct_identity_[i] = lineIdentity(board.device, finder_);
    else if (std::find(passes_.begin(), passes_.end(), passOf(board)) == passes_.end())
      passes_.push_back(passOf(board));
  }
}

void EarlyNames::lineFound(const ProbePass& pass, const ProbedLine& line) {
  reported_[pass].push_back({line, lineIdentity(withHost(line.device, pass.host), finder_)});
}

void EarlyNames::passEnded(const ProbePass& pass, ProbeResult result) {
  results_[pass] = std::move(result);
}

// The board's line if its name found one line so far (or it was named by its line).
std::optional<EarlyNames::Candidate> EarlyNames::lineSoFar(size_t index) const {
  const PlannedBoard& board = boards_[index];
  const SplitName split = splitPortName(board.device);
  if (!resolvedByProbe(board))
    return Candidate{board, direct_identity_[index], machineOf(split.host)};
  const auto reported = reported_.find(passOf(board));
  if (reported == reported_.end()) return std::nullopt;
  std::vector<ProbedLine> lines;
  for (const Reported& r : reported->second) lines.push_back(r.line);
  const Found found = split.device.starts_with("board:") ? findBoard(split.device, lines)
                                                         : findSocket(split.device, lines);
  if (!found.device) return std::nullopt;
  Candidate candidate{board, "", machineOf(split.host)};
  candidate.plan.device = withHost(*found.device, split.host);
  candidate.plan.serial = found.serial;
  for (const Reported& r : reported->second)
    if (r.line.device == *found.device) candidate.identity = r.identity;
  return candidate;
}

// Whether a pass that has not ended may still open the line: it has not reported it yet.
bool EarlyNames::stillProbed(const std::string& identity, const std::string& machine) const {
  for (const ProbePass& pass : passes_) {
    if (results_.contains(pass) || machineOf(pass.host) != machine) continue;
    const auto reported = reported_.find(pass);
    if (reported == reported_.end() ||
        std::none_of(reported->second.begin(), reported->second.end(),
                     [&](const Reported& r) { return r.identity == identity; }))
      return true;
  }
  return false;
}

std::vector<std::optional<PlannedBoard>> EarlyNames::ready() const {
  std::vector<std::optional<Candidate>> lines(boards_.size());
  std::map<std::string, int> users;  // line identity -> the boards that may be on it so far
  for (size_t i = 0; i < boards_.size(); ++i) {
    if (boards_[i].problem) continue;
    lines[i] = lineSoFar(i);
    if (lines[i]) ++users[lines[i]->identity];
  }
  std::vector<std::optional<PlannedBoard>> ready(boards_.size());
  for (size_t i = 0; i < boards_.size(); ++i) {
    if (boards_[i].problem)
      ready[i] = boards_[i];
    else if (lines[i] && users[lines[i]->identity] == 1 &&
             !stillProbed(lines[i]->identity, lines[i]->machine))
      ready[i] = lines[i]->plan;
  }
  return ready;
}

std::vector<PlannedBoard> EarlyNames::resolved() const {
  std::vector<PlannedBoard> boards = boards_;
  resolveFoundNames(boards, results_, finder_);
  return boards;
}

}  // namespace qvo::fleet
