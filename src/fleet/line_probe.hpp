#pragma once
// The job's "board:" and "path:" names found once per run, before the first step: one probe pass
// (`list --identify`, every line of a machine probed side by side) per machine or service and
// line setting the names need, the passes side by side. Each board then gets the line itself and
// the board serial found there, which its steps check, so no step probes the lines again while
// the other boards hold them.
#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fleet/plan.hpp"

namespace qvo::fleet {

// A line as a probe pass found it.
struct ProbedLine {
  std::string device{};    // the listed name as a device part (listedDevicePart), without a host
  std::string location{};  // the USB socket; empty when the system gives none
  std::string answer{};    // "board", "busy", "no board" or "error"
  std::optional<std::string> serial{};  // the board serial, when a board answered
  std::string detail{};                 // why there is no board ("cannot open: ...")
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
// Told of each line as the pass finds it, before the pass ends.
using LineFound = std::function<void(const ProbedLine& line)>;
using LineProber = std::function<ProbeResult(const ProbePass& pass, const LineFound& found)>;
using PassResults = std::map<ProbePass, ProbeResult>;

// A pass as a child process of the tool (`program list --identify --json`), its log appended to
// `log_file`; a pass that has not ended after two minutes is killed.
LineProber childLineProber(std::string program, std::string log_file);

// The lines of `pass` as `list --identify --json` printed them, or the error it reported.
ProbeResult parseProbeOutput(const std::string& output, int exit_status);

// The line of one `port_probed` event of `list --identify --json`; nullopt for another line.
std::optional<ProbedLine> parseProbedLine(const std::string& json_line);

// The pass that finds a board's name.
ProbePass passOf(const PlannedBoard& board);

// Gives every board whose name is found by probing (resolvedByProbe) its line and the serial
// found there, or a problem that names what was asked and what each line answered. A line that
// two boards would get is a problem of the later board, naming the earlier one.
void resolveProbedNames(std::vector<PlannedBoard>& boards, const LineProber& prober,
                        LineFinder& finder);
// The same from what the passes found (`results` holds every pass the boards need).
void resolveFoundNames(std::vector<PlannedBoard>& boards, const PassResults& results,
                       LineFinder& finder);

// A board left out of the run, and why.
struct SkippedBoard {
  std::string name;
  std::string device;
  std::string reason;
};
// Takes out of `boards` the lines a match selected where no board answers (needs_board), by one
// pass per service, and gives the others the serial found there; a pass that fails leaves its
// lines in, to fail as they would have.
std::vector<SkippedBoard> skipLinesWithoutBoard(std::vector<PlannedBoard>& boards,
                                                const LineProber& prober);

// The boards' names as the passes report their lines, ahead of their end: the lines without a
// board are waited for a whole receive window, the boards answer at once. A board may start when
// its name is found on one line so far, no other board of the run is on that line, and no pass
// still running may yet probe it. What the passes found in the end decides (resolved()): a
// serial that turns up on a second line later refuses its board then, as a name found twice.
class EarlyNames {
 public:
  EarlyNames(std::vector<PlannedBoard> boards, LineFinder& finder);
  // Every pass the boards need.
  const std::vector<ProbePass>& passes() const { return passes_; }
  void lineFound(const ProbePass& pass, const ProbedLine& line);
  void passEnded(const ProbePass& pass, ProbeResult result);
  bool ended() const { return results_.size() == passes_.size(); }
  // Per board: its plan as it may start now (its line found; or a problem, which holds no
  // line), or nullopt while the passes may still change it.
  std::vector<std::optional<PlannedBoard>> ready() const;
  // Every board as the passes found it; once they all ended.
  std::vector<PlannedBoard> resolved() const;

 private:
  struct Reported {
    ProbedLine line;
    std::string identity;
  };
  struct Candidate {
    PlannedBoard plan;
    std::string identity;
    std::string machine;
  };
  std::optional<Candidate> lineSoFar(size_t board) const;
  bool stillProbed(const std::string& identity, const std::string& machine) const;

  std::vector<PlannedBoard> boards_;
  LineFinder& finder_;
  std::vector<std::string> direct_identity_;  // of the boards named by their line
  std::vector<ProbePass> passes_;
  std::map<ProbePass, std::vector<Reported>> reported_;
  PassResults results_;
};

}  // namespace qvo::fleet
