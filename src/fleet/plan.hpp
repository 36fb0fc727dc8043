#pragma once
// The job's boards resolved to serial lines: aliases looked up, `match` entries expanded into a
// board per line they select, and no line given to two boards.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fleet/job_file.hpp"

namespace qvo::fleet {

struct PlannedBoard {
  std::string name{};    // a `match` entry's boards are "<name>#<index>", as the alias counts
  std::string given{};   // the device or match text of the job
  std::string device{};  // what the steps get as -d: the resolved line, with its host part
  int64_t baudrate = 115200;
  int64_t protocol_version = 13;
  // Set when the board's line could not be resolved; the board then fails without a step.
  std::optional<std::string> problem{};
  // The board serial found on the line when a board: or path: name was resolved by probing; the
  // steps refuse a board there that answers otherwise.
  std::optional<std::string> serial{};
  // The likely fix of `problem` where the probe knows it (no access to the lines); empty: the
  // run's own advice for an unresolved line.
  std::string hint{};
  // A line that a match over a whole service's lines selected: a board only where one answers
  // (the service's own terminals are lines too).
  bool needs_board = false;
};

// Whether the board's line is found by probing the boards ("board:" and "path:" names), once
// per run before the first step, and not yet found.
bool resolvedByProbe(const PlannedBoard& board);

// The longest board name: its log file ("<name>.log") within the 255 bytes of a file's name.
constexpr size_t kMaxBoardNameBytes = 251;

struct Plan {
  std::vector<PlannedBoard> boards{};
};

// How the lines are found: the local system's and the services' listings by default; tests
// replace them. A listed name is given as a device part (listedDevicePart), so that a service
// cannot send a step elsewhere by the names it lists.
struct LineFinder {
  virtual ~LineFinder() = default;
  // Resolves "vidpid:...[#i]" or "uuid:...[#i]" on `host` (nullopt: this machine); nullopt when
  // nothing matches.
  virtual std::optional<std::string> resolveAlias(const std::string& alias,
                                                  const std::optional<std::string>& host) = 0;
  // Every line an alias without index selects, sorted as #index counts them.
  virtual std::vector<std::string> matchAlias(const std::string& alias,
                                              const std::optional<std::string>& host) = 0;
  // Every line a service offers, sorted; nullopt when it cannot be reached.
  virtual std::optional<std::vector<std::string>> serviceLines(const std::string& host) = 0;
  // What identifies a local line however it is named.
  virtual std::string localIdentity(const std::string& device) = 0;
  // Whether a local line's name names something (Windows' COM ports are not known this way).
  virtual bool localLineExists(const std::string&) { return true; }
};

LineFinder& systemLineFinder();

// The boards in job order. Two boards on one line are a job error at the second one.
std::variant<Plan, JobError> makePlan(const Job& job, LineFinder& finder = systemLineFinder());

// What identifies the line a resolved device names: locally its identity, through a service
// its host and port and the line's name there; a service on this machine's loopback offers this
// machine's lines, so its lines are local ones.
std::string lineIdentity(const std::string& device, LineFinder& finder);

// A service host as the plan compares them: in lower case, an IPv4 address in its four-part
// form (127.1 is 127.0.0.1, also when mapped into IPv6), an IPv6 address in its short form;
// "loopback" for every name of this machine: localhost, its host name, and the loopback and
// unspecified addresses (0.0.0.0, 0, ::, ::ffff:127.0.0.1), which a connection takes here.
std::string canonicalServiceHost(const std::string& host);

// A device as the run shows it: a service's token (its path) as "/***".
std::string shownDevice(const std::string& device);

// The plan as --dry-run prints it: a line per board (name, resolved device, steps, each step's
// expected version), in aligned columns.
std::string planText(const Plan& plan, const Job& job);

// Checks a step's image as its command would before writing (readable regular file within the
// size limit, its kind, a bootloader package that decodes), without a board: the chip family
// comparison needs the board and is left to the step. nullopt when it may be written.
std::optional<std::string> imageProblem(const JobStep& step);

}  // namespace qvo::fleet
