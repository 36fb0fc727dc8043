/*
 * Walks a sysfs path component by component and keeps the last one shaped like a USB interface
 * name. The small parsers share a cursor that moves past what they accept.
 */
#include "platform/usb_location.hpp"

#include <cctype>

namespace qvo {

namespace {

// Consumes one or more digits at `at`.
bool digits(std::string_view text, size_t& at) {
  const size_t start = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  return at > start;
}

bool expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "<bus>-<port>[.<port>...]:<configuration>.<interface>"
bool isUsbInterface(std::string_view name) {
  size_t at = 0;
  if (!digits(name, at) || !expect(name, at, '-') || !digits(name, at)) return false;
  while (at < name.size() && name[at] == '.')
    if (!expect(name, at, '.') || !digits(name, at)) return false;
  // "1-3.2", a device without an interface, fails here for lack of a colon; trailing text fails
  // the length check.
  return expect(name, at, ':') && digits(name, at) && expect(name, at, '.') && digits(name, at) &&
         at == name.size();
}

}  // namespace

std::string usbLocationFromSysfsPath(std::string_view path) {
  std::string found;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // A later match replaces an earlier one, so the interface nearest the end of the path wins.
    if (isUsbInterface(part)) found = std::string(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return found;
}

}  // namespace qvo
