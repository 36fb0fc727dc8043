#include "fleet/plan.hpp"

#include <algorithm>
#include <map>

#include "common/qvo_serialport.hpp"
#include "common/regular_file.hpp"
#include "common/remote_protocol.hpp"
#include "common/strfmt.hpp"
#include "fleet/line_identity.hpp"
#include "programmer/image_kind.hpp"
#include "programmer/message.hpp"
#include "programmer/package_format.hpp"
#include "programmer/sign.hpp"
#include "qvo_zigbee/diagnosis.hpp"

namespace qvo::fleet {

namespace {

class SystemLineFinder : public LineFinder {
 public:
  std::optional<std::string> resolveAlias(const std::string& alias,
                                          const std::optional<std::string>& host) override {
    return Port::portNameFromAlias(alias, host);
  }

  std::vector<std::string> matchAlias(const std::string& alias,
                                      const std::optional<std::string>& host) override {
    std::vector<std::string> names;
    if (alias.starts_with("uuid:")) return Port::portListByUUID(uuidDigits(alias.substr(5)), host);
    const auto vidpid = parseIntLiteral(std::string_view(alias).substr(7));
    if (!vidpid) return names;
    for (const PortRecord& record : Port::portList(host, *vidpid)) names.push_back(record.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<std::vector<std::string>> serviceLines(const std::string& host) override {
    const auto records = extractHostInfo(host);
    if (!records) return std::nullopt;
    std::vector<std::string> names;
    for (const PortRecord& record : *records) names.push_back(record.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string localIdentity(const std::string& device) override {
    return localLineIdentity(device);
  }

 private:
  static std::string uuidDigits(const std::string& uuid) {
    return uuid.starts_with("0x") || uuid.starts_with("0X") ? uuid.substr(2) : uuid;
  }
};

bool isAlias(const std::string& device) {
  return device.starts_with("vidpid:") || device.starts_with("uuid:");
}

std::string withHost(const std::string& device, const std::optional<std::string>& host) {
  return host ? device + "@" + *host : device;
}

class Planner {
 public:
  Planner(const Job& job, LineFinder& finder) : job_(job), finder_(finder) {}

  Plan plan() {
    Plan plan;
    for (const JobBoard& board : job_.boards) {
      if (board.device)
        add(plan, board, board.name, resolveDevice(board));
      else
        expandMatch(plan, board);
    }
    return plan;
  }

 private:
  struct Resolved {
    std::string device;
    std::optional<std::string> problem;
  };

  Resolved resolveDevice(const JobBoard& board) {
    const SplitName split = splitPortName(*board.device);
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
    if (lines.empty() && !problem) problem = "match " + *board.match + " selected no port";
    if (problem) {
      add(plan, board, board.name, {*board.match, problem});
      return;
    }
    for (size_t i = 0; i < lines.size(); ++i)
      add(plan, board, board.name + "#" + std::to_string(i), {withHost(lines[i], split.host), {}});
  }

  void add(Plan& plan, const JobBoard& board, const std::string& name, Resolved resolved) {
    if (!resolved.problem) refuseSecondUse(board, name, resolved.device);
    plan.boards.push_back({.name = name,
                           .given = board.device.value_or(board.match.value_or("")),
                           .device = resolved.device,
                           .baudrate = board.baudrate,
                           .protocol_version = board.protocol_version,
                           .problem = resolved.problem});
  }

  // Locally a line is known by its device number or real path; through a service by the
  // service's host and port and the line's name there (the token is no part of it).
  std::string identity(const std::string& device) {
    const SplitName split = splitPortName(device);
    if (!split.host) return finder_.localIdentity(split.device);
    const auto address = remote::parseServiceAddress(*split.host);
    if (!address) return "service " + *split.host + " " + split.device;
    return "service " + address->host + ":" + address->port + " " + split.device;
  }

  void refuseSecondUse(const JobBoard& board, const std::string& name, const std::string& device) {
    const auto [it, fresh] = users_.emplace(identity(device), name);
    if (fresh) return;
    throw JobError{job_.file.string(), board.place,
                   "boards '" + it->second + "' and '" + name + "' are on one line (" +
                       shownDevice(device) + ")"};
  }

  const Job& job_;
  LineFinder& finder_;
  std::map<std::string, std::string> users_;  // line identity -> board name
};

std::string stepText(const JobStep& step) {
  std::string text = step.command;
  for (const auto& word : step.words)
    text +=
        " " + (step.image && word == *step.image ? std::filesystem::path(word).filename().string()
                                                 : word);
  return text;
}

}  // namespace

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
    return Planner(job, finder).plan();
  } catch (const JobError& e) {
    return e;
  }
}

std::string planText(const Plan& plan, const Job& job) {
  std::string steps;
  for (const JobStep& step : job.steps) steps += (steps.empty() ? "" : "; ") + stepText(step);
  size_t width = 0;
  for (const auto& board : plan.boards) width = std::max(width, board.name.size());
  std::string out;
  for (const auto& board : plan.boards) {
    const std::string line =
        board.problem ? "UNRESOLVED: " + *board.problem : shownDevice(board.device) + "  " + steps;
    out += strfmt("%-*s  %s\n", static_cast<int>(width), board.name.c_str(), line.c_str());
  }
  return out;
}

std::optional<std::string> imageProblem(const JobStep& step) {
  if (!step.image) return std::nullopt;
  const bool boot = step.command == "bootloader";
  RegularFileRead file = readRegularFile(*step.image, boot ? kMaxPackageFile : kMaxImageFile);
  if (!file.data) return "Invalid open file " + *step.image + ": " + file.cause;
  if (boot) {
    const auto decoded = QVOProgSign::decoder(*file.data, QVOProgMessageLanguage{});
    if (decoded.error != QVOProgSign::ERROR_OK || !decoded.pkqvo_data)
      return "Invalid pkqvo file " + *step.image + ": " + decoded.error_str;
    return std::nullopt;
  }
  const ImageKind kind = detectImageKind(*file.data);
  if (step.force || kind == ImageKind::Binary) return std::nullopt;
  const Diagnosis refused = imageKindRefusal(step.command, *step.image, kind);
  return refused.error + ". Hint: " + refused.hint;
}

}  // namespace qvo::fleet
