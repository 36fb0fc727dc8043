// The port listing of Windows: USB ports from SetupAPI (the COM port interface class), with
// vendor id, product id and serial number from the device instance id; every other port from
// the SERIALCOMM registry key, which lists all of them by name.
#include <windows.h>
// after windows.h, which defines the types it uses
#include <setupapi.h>

#include <algorithm>
#include <string>

#include "platform/port_list.hpp"
#include "platform/port_list_windows.hpp"
#include "platform/windows_port_names.hpp"

namespace qvo {

namespace {

// The device interface class of COM ports (GUID_DEVINTERFACE_COMPORT of ntddser.h, which
// needs the kernel's headers).
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

std::string registryText(HKEY key, const char* name) {
  char value[256] = {};
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return "";
  return std::string(value, strnlen(value, size));
}

std::string deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
  char value[512] = {};
  if (!::SetupDiGetDeviceRegistryPropertyA(devices, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(value), sizeof value - 1,
                                           nullptr))
    return "";
  return value;
}

std::string instanceId(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  char id[512] = {};
  if (!::SetupDiGetDeviceInstanceIdA(devices, &device, id, sizeof id - 1, nullptr)) return "";
  return id;
}

std::string portNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  std::string name = registryText(key, "PortName");
  ::RegCloseKey(key);
  return name;
}

// Calls `each` with every present COM port device node of SetupAPI.
template <typename Each>
void forEachComPort(Each each) {
  HDEVINFO devices = ::SetupDiGetClassDevsA(&kComPortInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (devices == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) each(devices, device);
  ::SetupDiDestroyDeviceInfoList(devices);
}

// Ports on USB, described as libserialport describes them on Linux.
std::vector<PortRecord> usbPorts() {
  std::vector<PortRecord> records;
  forEachComPort([&](HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const auto usb = parseUsbHardwareId(instanceId(devices, device));
    const std::string name = portNameOf(devices, device);
    if (!usb || name.empty()) return;
    PortRecord record{name, usb->vid, usb->pid, std::nullopt, ""};
    if (usb->serial) record.uuid = *usb->serial;
    record.description = deviceProperty(devices, device, SPDRP_DEVICEDESC);
    // The first of the location paths ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)"), the
    // socket the adapter is plugged into, whatever its serial number.
    record.location = deviceProperty(devices, device, SPDRP_LOCATION_PATHS);
    records.push_back(std::move(record));
  });
  return records;
}

std::vector<std::string> serialCommNames() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    char value_name[256];
    DWORD name_size = sizeof value_name;
    char data[256] = {};
    DWORD data_size = sizeof data - 1;
    DWORD type = 0;
    if (::RegEnumValueA(key, i, value_name, &name_size, nullptr, &type,
                        reinterpret_cast<BYTE*>(data), &data_size) != ERROR_SUCCESS)
      break;
    if (type == REG_SZ) names.emplace_back(data, strnlen(data, data_size));
  }
  ::RegCloseKey(key);
  return names;
}

}  // namespace

std::vector<ComPortInstance> comPortInstances() {
  std::vector<ComPortInstance> ports;
  forEachComPort([&](HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const std::string name = portNameOf(devices, device);
    if (!name.empty()) ports.push_back({name, instanceId(devices, device)});
  });
  return ports;
}

std::vector<PortRecord> systemPortList() {
  std::vector<PortRecord> records = usbPorts();
  for (const std::string& name : serialCommNames()) {
    const bool listed = std::any_of(records.begin(), records.end(),
                                    [&](const PortRecord& r) { return r.name == name; });
    if (!listed && !name.empty()) records.push_back({name, 0, 0, std::string("-"), ""});
  }
  return records;
}

// COM names are no paths to look at; a name that is no port fails when it is opened.
std::string extraPortProblem(const std::string&) {
  return "";
}

}  // namespace qvo
