#pragma once
// The job's "board:" and "path:" names found once per run, before the first step: one probe pass
// (`list --identify`, every line of a machine probed side by side) per machine or service and
// line setting the names need, the passes side by side. Each board then gets the line itself and
// the board serial found there, which its steps check, so no step probes the lines again while
// the other boards hold them.
#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fleet/plan.hpp"

namespace qvo::fleet {

// A line as a probe pass found it.
struct ProbedLine {
  std::string device{};                 // as the listing names it, without a host part
  std::string location{};               // the USB socket; empty when the system gives none
  std::string answer{};                 // "board", "busy", "no board" or "error"
  std::optional<std::string> serial{};  // the board serial, when a board answered
};

// The lines one pass probes: this machine's (no host) or a service's, at one line setting.
struct ProbePass {
  std::optional<std::string> host{};
  int64_t baudrate = 115200;
  int64_t protocol_version = 13;
  auto operator<=>(const ProbePass&) const = default;
};

// What a pass found, or why it found nothing.
using ProbeResult = std::variant<std::vector<ProbedLine>, std::string>;
using LineProber = std::function<ProbeResult(const ProbePass& pass)>;

// A pass as a child process of the tool (`program list --identify --json`), its log appended to
// `log_file`; a pass that has not ended after two minutes is killed.
LineProber childLineProber(std::string program, std::string log_file);

// The lines of `pass` as `list --identify --json` printed them, or the error it reported.
ProbeResult parseProbeOutput(const std::string& output, int exit_status);

// Gives every board whose name is found by probing (resolvedByProbe) its line and the serial
// found there, or a problem that names what was asked and what each line answered. A line that
// two boards would get is a problem of the later board, naming the earlier one.
void resolveProbedNames(std::vector<PlannedBoard>& boards, const LineProber& prober,
                        LineFinder& finder);

}  // namespace qvo::fleet
