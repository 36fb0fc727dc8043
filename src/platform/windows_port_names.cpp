/*
 * Parses Windows port names and device instance ids as plain text, without any system call. The
 * parsers work from the front and give nullopt as soon as a part does not fit, whereas
 * win32DevicePath hands an unrecognised name back unchanged.
 */
#include "platform/windows_port_names.hpp"

#include <algorithm>
#include <cctype>

namespace qvo {

namespace {

// `prefix` must be written in capitals, since only `text` is raised before the comparison.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// "<tag>xxxx" at the front of `text`: the four hex digits' value, and `text` moved past them.
std::optional<int64_t> takeField(std::string_view& text, std::string_view tag) {
  if (!startsWithNoCase(text, tag) || text.size() < tag.size() + 4) return std::nullopt;
  int64_t value = 0;
  for (char c : text.substr(tag.size(), 4)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    value = value * 16 + digit;
  }
  // Moved only once all four digits have passed, so a failed call leaves `text` as it was.
  text.remove_prefix(tag.size() + 4);
  return value;
}

}  // namespace

std::string win32DevicePath(const std::string& name) {
  // The min keeps substr from throwing on a name shorter than three characters.
  const std::string_view digits = std::string_view(name).substr(std::min<size_t>(3, name.size()));
  const bool com_port = startsWithNoCase(name, "COM") && !digits.empty() && digits[0] != '0' &&
                        digits.find_first_not_of("0123456789") == std::string_view::npos;
  return com_port ? "\\\\.\\" + name : name;
}

std::optional<int> comPortNumber(std::string_view name) {
  if (startsWithNoCase(name, "\\\\.\\")) name.remove_prefix(4);
  if (!startsWithNoCase(name, "COM")) return std::nullopt;
  const std::string_view digits = name.substr(3);
  // The three-digit bound comes before the sum, so `number` cannot overflow; COM256 passes and
  // COM257 is refused below.
  if (digits.empty() || digits.size() > 3 || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  if (number > 256) return std::nullopt;
  return number;
}

std::optional<UsbHardwareId> parseUsbHardwareId(std::string_view id) {
  std::string_view rest = id;
  if (!startsWithNoCase(rest, "USB\\")) return std::nullopt;
  rest.remove_prefix(4);
  const auto vid = takeField(rest, "VID_");
  const auto pid = vid ? takeField(rest, "&PID_") : std::nullopt;
  if (!pid) return std::nullopt;
  // Further parts of the device id (&MI_00 of one interface of a composite device, &REV_...).
  const size_t slash = rest.find('\\');
  // The four digits must end the field: a fifth one, as in "PID_EA601", is refused here.
  if (!rest.empty() && rest[0] != '&' && rest[0] != '\\') return std::nullopt;
  UsbHardwareId result{*vid, *pid, std::nullopt};
  if (slash == std::string_view::npos) return result;
  const std::string_view instance = rest.substr(slash + 1);
  // An id without an instance, or with an empty one, still yields its vid and pid, only without a
  // serial.
  if (!instance.empty() && instance.find('&') == std::string_view::npos &&
      instance.find('\\') == std::string_view::npos)
    result.serial = std::string(instance);
  return result;
}

}  // namespace qvo
