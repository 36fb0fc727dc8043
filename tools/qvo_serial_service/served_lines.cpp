/*
 * Decides which device a client's name stands for and whether it may be served, and keeps two
 * clients off one line. Resolving yields an identity or a refusal text and reserves nothing.
 * Holding a line is a separate step, in a mutex-guarded list that needs the same identity for
 * claim and release.
 */
#include "served_lines.hpp"

#include <algorithm>

namespace qvo::service {

namespace {

// Listing names are resolved too, so a link and its target match by device number; a record that
// no longer resolves is skipped.
bool listed(const LineIdentity& line, const std::vector<PortRecord>& listing) {
  return std::any_of(listing.begin(), listing.end(), [&](const PortRecord& record) {
    const auto listed_line = serialDevice(record.name);
    return listed_line && listed_line->rdev == line.rdev;
  });
}

}  // namespace

std::variant<LineIdentity, std::string> resolveServedLine(const std::string& device,
                                                          const std::vector<PortRecord>& listing,
                                                          const ServedLines& rules) {
  // The system would read the name only up to the NUL, so it would open another line than
  // the one the client named.
  if (device.find('\0') != std::string::npos)
    return std::string("a device name may not hold a NUL byte");
  const auto line = serialDevice(device);
  const std::string not_served = device + " is not a serial line of this machine";
  if (!line) return not_served;
  if (ptyMultiplexer(*line))
    return device + " is the pseudo-terminal multiplexer, which opens a new pseudo-terminal " +
           "each time; it is not a serial line";
  // Tested before the pseudo-terminal rule, so a listed pseudo-terminal is served even with
  // allow_pty false.
  if (listed(*line, listing)) return *line;
  if (!pseudoTerminal(*line)) return not_served;
  if (rules.allow_pty) return *line;
  return device + " is a pseudo-terminal; the service offers those only when started with " +
         "--allow-pty or with the line in its QVO_EXTRA_PORTS";
}

bool DeviceClaims::claim(const LineIdentity& line) {
  std::lock_guard g(lock_);
  // Either match blocks the claim, while release needs both, so it removes just the entry that was
  // claimed.
  const bool held = std::any_of(in_use_.begin(), in_use_.end(), [&](const LineIdentity& other) {
    return other.rdev == line.rdev || other.real_path == line.real_path;
  });
  if (held) return false;
  in_use_.push_back(line);
  return true;
}

void DeviceClaims::release(const LineIdentity& line) {
  std::lock_guard g(lock_);
  std::erase_if(in_use_, [&](const LineIdentity& other) {
    return other.rdev == line.rdev && other.real_path == line.real_path;
  });
}

}  // namespace qvo::service
