// The host checks of Windows: the COM ports, their device instance ids, and whether another
// program holds one (Windows lets one program open a COM port at a time).
#include <windows.h>

#include <algorithm>

#include "platform/port_list_windows.hpp"
#include "platform/windows_port_names.hpp"
#include "port/qvo_serialport.hpp"
#include "qvo_zigbee/doctor.hpp"

namespace qvo {

namespace {

using Result = HostCheck::Result;

// A kind of its own for unlisted open errors keeps portCheck from calling a line free or held on
// an answer it does not know; such a port gets a warning rather than a failure.
enum class LineState { Free, Held, Missing, Other };

// Opens the port for a moment, exclusively as every program does, and closes it again.
LineState lineState(const std::string& name) {
  // Share mode 0 makes the open fail while another handle to the port exists, and that failure is
  // how a holder is noticed. OPEN_EXISTING is what Windows requires for a device. Until
  // CloseHandle below, other programs are shut out in the same way, so nothing slow belongs
  // between the two calls.
  HANDLE h = ::CreateFileA(win32DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return LineState::Free;
  }
  // The error code belongs to the thread's latest Win32 call, so it is read before another call
  // can replace it.
  switch (::GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return LineState::Held;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return LineState::Missing;
    default:
      return LineState::Other;
  }
}

std::string instanceIdOf(const std::string& name, const std::vector<ComPortInstance>& ids) {
  // Ports are compared by number, not by text. The first operand matters: without it, an entry
  // that has no number would equal a name that has none and lend it a foreign instance id.
  for (const ComPortInstance& id : ids)
    if (comPortNumber(id.name) && comPortNumber(id.name) == comPortNumber(name))
      return id.instance_id;
  return "no device instance (a mapped or virtual port)";
}

HostCheck portCheck(const std::string& name, const std::vector<ComPortInstance>& ids) {
  const std::string id = instanceIdOf(name, ids);
  switch (lineState(name)) {
    case LineState::Free:
      return {name, Result::Ok, id + ", free"};
    case LineState::Held:
      return {name, Result::Fail, id + ", held by another program",
              "close it; Resource Monitor (resmon), CPU tab, Associated Handles, searching for "
              "\"Serial\" names the program"};
    case LineState::Missing:
      return {name, Result::Fail, "no such port",
              "qvo_zigbee list shows the ports present; Device Manager lists them under "
              "Ports (COM & LPT)"};
    // Leaves the switch for the warning below. With no default label, a compiler can point out an
    // enumerator added later and not handled here.
    case LineState::Other:
      break;
  }
  return {name, Result::Warn, id + ", could not be opened to check it"};
}

}  // namespace

// The count of ports comes first, then one check per port, or a single one when a device is given.
// With three ports and a device that resolves to COM5 the result is "3 present" and the check of
// COM5.
std::vector<HostCheck> hostChecks(const std::optional<std::string>& device) {
  std::vector<std::string> names;
  for (const PortRecord& r : localPortList()) names.push_back(r.name);
  std::vector<HostCheck> checks;
  if (names.empty())
    checks.push_back({"COM ports", Result::Fail, "no COM port is present",
                      "check the cable (a charge-only cable has no data lines), the board's "
                      "power and, in Device Manager, that the adapter has its driver"});
  else
    checks.push_back({"COM ports", Result::Ok, std::to_string(names.size()) + " present"});
  if (device) {
    const SplitName split = splitPortName(*device);
    // The calls below open ports of this machine, so a remote line ends the checks with a warning,
    // not a failure.
    if (split.host) {
      checks.push_back({*device, Result::Warn, "a line of another machine",
                        "run qvo_zigbee doctor on that machine"});
      return checks;
    }
    const DeviceResolution resolved = Port::resolveDevicePart(split.device);
    if (!resolved.name) {
      checks.push_back({*device, Result::Fail,
                        resolved.problem.empty() ? "no port matches it" : resolved.problem,
                        "qvo_zigbee list shows the ports and their names"});
      return checks;
    }
    // Replaces the whole list, so the other ports are not opened at all.
    names = {*resolved.name};
  }
  const std::vector<ComPortInstance> ids = comPortInstances();
  for (const std::string& name : names) checks.push_back(portCheck(name, ids));
  return checks;
}

}  // namespace qvo
