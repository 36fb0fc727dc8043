// The port listing of POSIX systems, from libserialport (USB ids, serial number, description).
#include <libserialport.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/port_list.hpp"
#include "platform/usb_location.hpp"

namespace qvo {

namespace {

std::optional<std::string> optionalText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The USB interface of a tty, read where the kernel shows where the device sits.
std::string usbLocation(const std::string& device) {
  const std::string tty = device.substr(device.rfind('/') + 1);
  char resolved[PATH_MAX];
  const std::string link = "/sys/class/tty/" + tty + "/device";
  if (::realpath(link.c_str(), resolved) == nullptr) return "";
  return usbLocationFromSysfsPath(resolved);
}

PortRecord recordOf(sp_port* port) {
  PortRecord record;
  record.name = sp_get_port_name(port);
  int vid = 0, pid = 0;
  if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
    record.vid = vid;
    record.pid = pid;
    if (auto serial = optionalText(sp_get_port_usb_serial(port))) record.uuid = *serial;
    record.description = optionalText(sp_get_port_description(port)).value_or("");
    record.location = usbLocation(record.name);
  } else {
    record.uuid = std::string("-");
  }
  return record;
}

}  // namespace

std::vector<PortRecord> systemPortList() {
  std::vector<PortRecord> records;
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) return records;
  for (sp_port** p = ports; *p != nullptr; ++p) records.push_back(recordOf(*p));
  sp_free_port_list(ports);
  return records;
}

// Only looked at, never opened: opening a line may reset the board behind it.
std::string extraPortProblem(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISCHR(st.st_mode)) return "not a character device, so no serial line";
  return "";
}

}  // namespace qvo
