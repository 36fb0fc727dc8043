#include "fleet/line_probe.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/child_process.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"

namespace qvo::fleet {

namespace {

using Json = nlohmann::json;

// Every probe of a pass runs at once and ends within seconds; this only bounds a pass that hangs.
constexpr auto kPassLimit = std::chrono::minutes(2);

std::string textOr(const Json& event, const char* key, const std::string& fallback = "") {
  const auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Reads the child's whole output, killing it when the pass outlives its limit.
std::string outputWithin(ChildProcess& child) {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    if (!ended.wait_for(guard, kPassLimit, [&] { return done; })) child.kill();
  });
  std::string output;
  for (std::string chunk; !(chunk = child.readSome()).empty();) output += chunk;
  {
    std::lock_guard guard(lock);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  return output;
}

std::string withHost(const std::string& device, const std::optional<std::string>& host) {
  return host ? device + "@" + *host : device;
}

std::string listed(const std::vector<std::string>& items, const char* none) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? none : out;
}

std::string answerText(const ProbedLine& line) {
  return line.device + " " + (line.serial ? *line.serial : line.answer);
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
  std::vector<std::string> answers, names;
  for (const ProbedLine& line : lines) {
    answers.push_back(answerText(line));
    if (line.serial && boardSerialNames(wanted, *line.serial) == true) {
      matches.push_back(&line);
      names.push_back(line.device);
    }
  }
  if (matches.size() == 1) return {matches.front()->device, matches.front()->serial, ""};
  if (matches.empty())
    return {
        {}, {}, "the alias " + alias + " matched no board; found: " + listed(answers, "no ports")};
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

ProbePass passOf(const PlannedBoard& board) {
  return {splitPortName(board.device).host, board.baudrate, board.protocol_version};
}

// Every pass the boards need, run side by side.
std::map<ProbePass, ProbeResult> runPasses(const std::vector<PlannedBoard>& boards,
                                           const LineProber& prober) {
  std::map<ProbePass, ProbeResult> results;
  for (const PlannedBoard& board : boards)
    if (resolvedByProbe(board)) results.emplace(passOf(board), std::string());
  std::vector<std::thread> threads;
  for (auto& [pass, result] : results)
    threads.emplace_back([&prober, &pass = pass, &result = result] { result = prober(pass); });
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

}  // namespace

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
      ProbedLine line{textOr(event, "device"), textOr(event, "path"), textOr(event, "board"), {}};
      if (line.answer == "board") line.serial = textOr(event, "board_serial");
      lines.push_back(std::move(line));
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
  return [program = std::move(program), log_file = std::move(log_file)](const ProbePass& pass) {
    std::vector<std::string> argv = {program,      "list",
                                     "--identify", "--json",
                                     "-b",         std::to_string(pass.baudrate),
                                     "-pv",        std::to_string(pass.protocol_version)};
    if (pass.host) argv.insert(argv.end(), {"-d", "@" + *pass.host});
    try {
      const auto child = ChildProcess::start(argv, log_file);
      const std::string output = outputWithin(*child);
      return parseProbeOutput(output, child->wait());
    } catch (const std::exception& e) {
      return ProbeResult(std::string("probing the lines failed: ") + e.what());
    }
  };
}

void resolveProbedNames(std::vector<PlannedBoard>& boards, const LineProber& prober,
                        LineFinder& finder) {
  const auto results = runPasses(boards, prober);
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
      continue;
    }
    board.device = withHost(*found.device, split.host);
    board.serial = found.serial;
  }
  refuseSharedLines(boards, probed, finder);
}

}  // namespace qvo::fleet
