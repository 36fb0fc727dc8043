// The host checks of Linux. Facts come from files below a root folder, so that a test can build
// the host it means; the rules of each check are plain code over those facts.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "common/strfmt.hpp"
#include "platform/usb_location.hpp"
#include "port/qvo_serialport.hpp"
#include "qvo_zigbee/doctor_posix.hpp"

namespace qvo {

namespace fs = std::filesystem;

namespace {

using Result = HostCheck::Result;

// ---- Facts --------------------------------------------------------------------------------

struct UsbPort {
  std::string tty;       // "ttyUSB0"
  std::string location;  // "1-3.2:1.0"
  std::string vid, pid;  // four lower-case hex digits each, as sysfs writes them
  // Kept as the unresolved path below the root, so that ftdiLatency() can read the driver's
  // attributes through it.
  fs::path device_dir;   // sys/class/tty/<tty>/device
};

// A file that is missing, unreadable or empty gives an empty string and no error. Callers count on
// that: sysfs attributes and process files can vanish between listing and reading.
std::string readFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because tolower() is undefined for negative values, which
  // a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The USB device folder above an interface folder holds idVendor and idProduct.
void readUsbIds(const fs::path& interface_dir, UsbPort& port) {
  // Climbs from the resolved folder towards the root: from .../1-3.2/1-3.2:1.0/ttyUSB0 it reaches
  // 1-3.2, which has the ids. The loop must stop at "/", whose parent is itself. When nothing is
  // found, both ids stay empty.
  for (fs::path dir = interface_dir; dir.has_relative_path(); dir = dir.parent_path()) {
    // The nearest folder wins. Hubs further up have an idVendor too, so climbing on would report
    // the hub instead of the adapter.
    if (fs::exists(dir / "idVendor")) {
      port.vid = lower(readFirstLine(dir / "idVendor"));
      port.pid = lower(readFirstLine(dir / "idProduct"));
      return;
    }
  }
}

std::vector<UsbPort> usbPorts(const fs::path& root) {
  std::vector<UsbPort> ports;
  std::error_code ec;
  // The error_code form turns a missing folder into an empty listing instead of an exception, so a
  // host without it simply has no ports.
  for (const auto& entry : fs::directory_iterator(root / "sys/class/tty", ec)) {
    const fs::path device = entry.path() / "device";
    // The class entry is a link, and the USB location can be read only from the real path behind
    // it. Entries with no device link, such as virtual consoles, fail here and are skipped.
    const fs::path real = fs::canonical(device, ec);
    if (ec) continue;
    UsbPort port{entry.path().filename().string(), usbLocationFromSysfsPath(real.string()), "", "",
                 device};
    // An empty location means that the path does not run through a USB interface, so on-board
    // serial lines drop out here.
    if (port.location.empty()) continue;
    readUsbIds(real, port);
    ports.push_back(std::move(port));
  }
  // Directory order is unspecified. Sorting keeps the output stable and fixes which port
  // serialGroup() looks at first. The order is by text, so ttyUSB10 comes before ttyUSB2.
  std::sort(ports.begin(), ports.end(),
            [](const UsbPort& a, const UsbPort& b) { return a.tty < b.tty; });
  return ports;
}

struct Group {
  std::string name;
  unsigned gid = 0;
  std::vector<std::string> members;
};

// Parses etc/group below the root itself instead of asking the system, so the answer follows the
// given root. A line such as "dialout:x:20:u1,u2" gives name, gid 20 and two members.
std::vector<Group> groups(const fs::path& root) {
  std::vector<Group> out;
  std::ifstream in(root / "etc/group");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
    // The digit test comes before std::stoul, which would throw on text that is not a number.
    // Short or malformed lines are skipped and the rest of the file still counts.
    if (fields.size() < 3 || fields[2].empty() ||
        !std::all_of(fields[2].begin(), fields[2].end(), ::isdigit))
      continue;
    Group g{fields[0], static_cast<unsigned>(std::stoul(fields[2])), {}};
    // A group with no members, "dialout:x:20:", splits into only three fields, because getline
    // yields nothing after the last colon.
    if (fields.size() > 3) {
      std::istringstream members(fields[3]);
      for (std::string m; std::getline(members, m, ',');) g.members.push_back(m);
    }
    out.push_back(std::move(g));
  }
  return out;
}

struct Process {
  std::string pid;
  std::string name;
  fs::path dir;
};

// Only all-digit names in proc are processes. One that ends during the scan can come back with an
// empty name, which matches no program looked for.
std::vector<Process> processes(const fs::path& root) {
  std::vector<Process> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    out.push_back({pid, readFirstLine(entry.path() / "comm"), entry.path()});
  }
  return out;
}

// Non-comment lines of the udev rule files, with the file each came from.
struct RuleLine {
  std::string file;
  std::string text;
};

std::vector<RuleLine> udevRules(const fs::path& root) {
  std::vector<RuleLine> out;
  for (const char* folder :
       {"etc/udev/rules.d", "run/udev/rules.d", "lib/udev/rules.d", "usr/lib/udev/rules.d"}) {
    // Each folder gets its own error code, so one that does not exist is passed over. Where lib is
    // a link to usr/lib a rule is read twice, which is harmless: the checks ask whether any rule
    // matches or collect into sets.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / folder, ec)) {
      if (entry.path().extension() != ".rules") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t") != std::string::npos &&
            line[line.find_first_not_of(" \t")] != '#')
          out.push_back({"/" + fs::relative(entry.path(), root).string(), line});
    }
  }
  return out;
}

// The value of a udev match such as ATTRS{idVendor}=="10c4", lower-cased; empty when absent.
std::string matchValue(const std::string& line, const std::string& key) {
  // The key is searched without its opening part, so ATTR{idVendor} and ATTRS{idVendor} both
  // match. Text and key must already be in lower case, as the callers pass them.
  const std::string lead = key + "}==\"";
  const size_t at = line.find(lead);
  if (at == std::string::npos) return "";
  const size_t start = at + lead.size();
  // Without a closing quote, find() gives npos and the length becomes huge; substr() then stops at
  // the end of the line.
  return lower(line.substr(start, line.find('"', start) - start));
}

// Whether a rule line concerns the adapter vid:pid: no vendor condition at all, or one that
// names it (and, when it names a product, that one); brltty's ENV{PRODUCT}=="1a86/7523/*" too.
bool ruleConcerns(const std::string& line, const std::string& vid, const std::string& pid) {
  const std::string text = lower(line);
  if (text.find("\"" + vid + "/" + pid + "/") != std::string::npos) return true;
  const std::string rule_vid = matchValue(text, "idvendor");
  const std::string rule_pid = matchValue(text, "idproduct");
  // A line with no vendor match counts as not concerning the adapter. modemManager() tests for
  // such lines itself before it calls this.
  if (rule_vid.empty()) return false;
  // A rule for vendor 10c4 alone covers 10c4:ea60 and every other product of that vendor; one that
  // also names ea70 does not cover ea60.
  return rule_vid == vid && (rule_pid.empty() || rule_pid == pid);
}

std::string portList(const std::vector<UsbPort>& ports) {
  std::string out;
  for (const UsbPort& p : ports)
    out += (out.empty() ? "" : ", ") + strfmt("/dev/%s (%s:%s at %s)", p.tty.c_str(), p.vid.c_str(),
                                              p.pid.c_str(), p.location.c_str());
  return out;
}

// ---- Checks -------------------------------------------------------------------------------

HostCheck serialPorts(const std::vector<UsbPort>& ports) {
  // The other checks still run when this one fails, so each of them has to cope with an empty port
  // list.
  if (ports.empty())
    return {"serial ports", Result::Fail, "no USB serial port is present",
            "check the cable (a charge-only cable has no data lines) and the board's power; "
            "dmesg -w shows what the kernel sees when the board is plugged in"};
  return {"serial ports", Result::Ok,
          strfmt("%zu USB serial port%s: ", ports.size(), ports.size() == 1 ? "" : "s") +
              portList(ports)};
}

// The group that owns the serial devices: that of the first one present, else dialout.
const Group* serialGroup(const fs::path& root, const std::vector<UsbPort>& ports,
                         const std::vector<Group>& all) {
  // Taken from the first port whose device node can be read, since distributions name the group
  // differently. When none can be read it stays empty and the name "dialout" decides.
  std::optional<unsigned> gid;
  struct stat st {};
  for (const UsbPort& p : ports)
    if (!gid && ::stat((root / "dev" / p.tty).c_str(), &st) == 0) gid = st.st_gid;
  // Returns a pointer into `all`, so the caller must keep that vector alive and unchanged while it
  // uses the group. Null means that the group file lists no match.
  for (const Group& g : all)
    if (gid ? g.gid == *gid : g.name == "dialout") return &g;
  return nullptr;
}

// The order of the tests matters: root needs no group, then the groups this session really holds
// count, and only then the group file. The file alone cannot prove access, because a new
// membership takes effect at the next login.
HostCheck groupMembership(const fs::path& root, const HostIdentity& who,
                          const std::vector<UsbPort>& ports) {
  const std::vector<Group> all = groups(root);
  const Group* group = serialGroup(root, ports, all);
  const std::string name = group ? group->name : "dialout";
  if (who.uid == 0)
    return {"group", Result::Ok,
            "running as root, which opens the serial devices whatever "
            "their group (" +
                name + ")"};
  if (group && std::find(who.gids.begin(), who.gids.end(), group->gid) != who.gids.end())
    return {"group", Result::Ok, who.user + " is in " + name + ", the serial devices' group"};
  // Listed in the file but absent from the session's groups: the fix is a new login, not another
  // usermod, hence a warning and not a failure.
  if (group &&
      std::find(group->members.begin(), group->members.end(), who.user) != group->members.end())
    return {"group", Result::Warn,
            who.user + " was added to " + name + " but this session does not have it yet",
            "log out and in again (or start a shell with: newgrp " + name + ")"};
  return {"group", Result::Fail,
          who.user + " is not in " + name + ", the group that owns the serial devices",
          "sudo usermod -aG " + name + " " + who.user + ", then log out and in again"};
}

HostCheck modemManager(const std::vector<Process>& procs, const std::vector<RuleLine>& rules,
                       const std::vector<UsbPort>& ports) {
  const bool running = std::any_of(procs.begin(), procs.end(),
                                   [](const Process& p) { return p.name == "ModemManager"; });
  if (!running) return {"ModemManager", Result::Ok, "not running"};
  const std::string fix =
      "add ATTRS{idVendor}==\"VVVV\", ATTRS{idProduct}==\"PPPP\", "
      "ENV{ID_MM_DEVICE_IGNORE}=\"1\" to /etc/udev/rules.d/99-qvo-zigbee.rules with the "
      "adapter's ids, then sudo udevadm control --reload (or: sudo systemctl stop ModemManager)";
  // With no adapter present there are no ids to test against the rules, so the rules are not
  // consulted and the general risk is reported.
  if (ports.empty())
    return {"ModemManager", Result::Warn,
            "running; it probes a freshly plugged serial adapter, which can break a flash", fix};
  // A set, so two adapters with the same ids are named once in the message.
  std::set<std::string> uncovered;
  for (const UsbPort& p : ports) {
    // A rule covers the port when it sets the ignore flag to "1" and either names no vendor or
    // names this adapter. One covering rule is enough.
    const bool covered = std::any_of(rules.begin(), rules.end(), [&](const RuleLine& r) {
      return r.text.find("ID_MM_DEVICE_IGNORE}=\"1\"") != std::string::npos &&
             (matchValue(lower(r.text), "idvendor").empty() || ruleConcerns(r.text, p.vid, p.pid));
    });
    if (!covered) uncovered.insert(p.vid + ":" + p.pid);
  }
  if (uncovered.empty())
    return {"ModemManager", Result::Ok, "running, and udev rules keep it off the adapters present"};
  std::string ids;
  for (const std::string& id : uncovered) ids += (ids.empty() ? "" : ", ") + id;
  return {"ModemManager", Result::Warn,
          "running with no udev rule that keeps it off " + ids +
              "; it may probe the port in the middle of a flash",
          fix};
}

HostCheck brltty(const fs::path& root, const std::vector<RuleLine>& rules,
                 const std::vector<UsbPort>& ports) {
  const bool installed = fs::exists(root / "usr/bin/brltty") || fs::exists(root / "bin/brltty");
  if (!installed) return {"brltty", Result::Ok, "not installed"};
  // The CH340 and the CP210x, the adapters named in the result below. Claims that the rules make
  // on other devices are not looked at.
  const std::pair<const char*, const char*> adapters[] = {{"1a86", "7523"}, {"10c4", "ea60"}};
  std::set<std::string> claimed, files;
  for (const RuleLine& r : rules) {
    // Only rule files with "brltty" in their path count; another package's rule for the same
    // adapter does not mean that brltty claims it.
    if (r.file.find("brltty") == std::string::npos) continue;
    for (const auto& [vid, pid] : adapters)
      if (ruleConcerns(r.text, vid, pid)) {
        claimed.insert(std::string(vid) + ":" + pid);
        files.insert(r.file);
      }
  }
  if (claimed.empty())
    return {"brltty", Result::Ok, "installed; its rules leave CH340 and CP210x adapters alone"};
  std::string ids, names;
  for (const std::string& id : claimed) ids += (ids.empty() ? "" : ", ") + id;
  for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
  // A claim on an adapter that is plugged in now is a failure; a claim on one that is absent is
  // only a warning, since nothing is blocked yet.
  const bool present = std::any_of(ports.begin(), ports.end(), [&](const UsbPort& p) {
    return claimed.count(p.vid + ":" + p.pid) > 0;
  });
  return {"brltty", present ? Result::Fail : Result::Warn,
          "installed, and its udev rules (" + names + ") claim " + ids +
              " adapters: their port vanishes soon after it appears",
          "sudo apt remove brltty, or comment out those lines and run sudo udevadm control "
          "--reload"};
}

HostCheck ftdiLatency(const std::vector<UsbPort>& ports) {
  std::string slow, fast;
  for (const UsbPort& p : ports) {
    if (p.vid != "0403") continue;
    // An unreadable timer is shown as "?" and put with the fast ones, so a missing value raises no
    // warning. A value of 16 goes to `slow`, 0 and 1 go to `fast`.
    const std::string value = readFirstLine(p.device_dir / "latency_timer");
    const std::string entry = "/dev/" + p.tty + " " + (value.empty() ? "?" : value) + " ms";
    (value.empty() || value == "0" || value == "1" ? fast : slow) += (entry + ", ");
  }
  if (slow.empty() && fast.empty()) return {"FTDI latency", Result::Ok, "no FTDI adapter present"};
  // Each entry was added with a trailing ", ", so the last two characters are cut off. Once a slow
  // adapter exists, only the slow ones are named.
  if (slow.empty())
    return {"FTDI latency", Result::Ok, "latency timer: " + fast.substr(0, fast.size() - 2)};
  return {"FTDI latency", Result::Warn,
          "latency timer above 1 ms: " + slow.substr(0, slow.size() - 2) +
              "; qvo_zigbee sets low latency when it opens the line, other programs wait up to "
              "that long for each reply",
          "to keep 1 ms: ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVERS==\"ftdi_sio\", "
          "ATTR{latency_timer}=\"1\" in /etc/udev/rules.d/99-ftdi-latency.rules"};
}

// The number of a pseudo-terminal's line ("5" for /dev/pts/5); empty for any other device.
std::string ptyIndex(const std::string& device) {
  const fs::path path(device);
  const std::string n = path.filename().string();
  if (path.parent_path() != "/dev/pts" || n.empty() ||
      !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "";
  return n;
}

// Whether the open file `fd` of a process is the master side of pseudo-terminal `index`: the
// kernel names the line in the descriptor's fdinfo.
bool holdsPtyMaster(const fs::path& fd, const fs::path& target, const std::string& index) {
  // Both names of the multiplexer device are accepted. Every master opened through them shows the
  // same link target, so the target alone cannot tell which line it serves.
  if (index.empty() || (target != "/dev/ptmx" && target != "/dev/pts/ptmx")) return false;
  // Goes from /proc/123/fd/7 to /proc/123/fdinfo/7, the entry for the same descriptor.
  std::ifstream info(fd.parent_path().parent_path() / "fdinfo" / fd.filename());
  for (std::string line; std::getline(info, line);)
    if (line.rfind("tty-index:", 0) == 0) {
      // 10 is the length of "tty-index:". With the blanks after it removed, "tty-index:\t5" leaves
      // "5", which is compared as text with the index.
      std::string value = line.substr(10);
      value.erase(0, value.find_first_not_of(" \t"));
      return value == index;
    }
  return false;
}

HostCheck portHolder(const fs::path& root, const std::vector<Process>& procs,
                     const std::string& device) {
  const std::string name = "holder of " + device;
  std::error_code ec;
  // The leading slash has to go, because joining a root with an absolute path would discard the
  // root.
  if (!fs::exists(root / fs::path(device).relative_path(), ec))
    return {name, Result::Fail, "no such device",
            "qvo_zigbee list shows the ports present; /dev/serial/by-id names stay the same"};
  // Follows links such as those in /dev/serial/by-id to the real node, since the links in a
  // process's fd folder name that node and not the alias.
  const fs::path real = fs::weakly_canonical(root / fs::path(device).relative_path(), ec);
  const std::string pty = ptyIndex(device);
  // A pseudo-terminal's other end (a simulator, socat) is the board's side of the line, not a
  // program in the way, though it often keeps this side open too.
  std::string holders;
  std::string other_end;
  bool hidden = false;
  for (const Process& p : procs) {
    // Both flags gather over all descriptors of one process, so a program that has the line open
    // several times is still named once.
    bool holds = false;
    bool is_other_end = false;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(p.dir / "fd", fd_ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd.path(), link_ec);
      // A descriptor may be closed between the listing and this read; it is then simply no longer
      // held.
      if (link_ec) continue;
      // Matches the name as given or the resolved node. Targets that are not files, such as
      // sockets, equal neither.
      holds = holds || target == fs::path(device) || root / target.relative_path() == real;
      is_other_end = is_other_end || holdsPtyMaster(fd.path(), target, pty);
    }
    // Other users' fd folders cannot be read without root. This is remembered so that a result of
    // "no process" can be qualified.
    hidden = hidden || fd_ec == std::errc::permission_denied;
    const std::string who = p.name + " (pid " + p.pid + ")";
    if (is_other_end)
      other_end += (other_end.empty() ? "" : ", ") + who;
    else if (holds)
      holders += (holders.empty() ? "" : ", ") + who;
  }
  // Added to the two results that rest on finding no process, since a hidden one could prove them
  // wrong.
  const std::string seen =
      hidden ? " (as far as this user sees: other users' processes need root)" : "";
  const std::string end_text =
      other_end.empty() ? "" : "; its other end is " + other_end + ", the board's side of the line";
  // A real holder is reported first, for a pseudo-terminal as well, because it blocks the line
  // whether or not the other end is running.
  if (!holders.empty())
    return {name, Result::Fail, "held by " + holders + end_text,
            other_end.empty() ? "close that program, or end it with kill and the pid shown"
                              : "close that program, or end it with kill and its pid; leave the "
                                "other end running, it is the board"};
  // A line whose master end nobody holds can still exist as a name, but nothing will ever answer
  // on it, so this is a warning although the line is free.
  if (!pty.empty() && other_end.empty())
    return {name, Result::Warn, "a pseudo-terminal with no process at its other end" + seen,
            "nothing answers on it: start again the simulator or socat that made it, and use "
            "the line it names"};
  if (!pty.empty())
    return {name, Result::Ok,
            "a pseudo-terminal" + end_text + " (a simulator or socat); no other program holds it"};
  return {name, Result::Ok, "no process holds it" + seen};
}

std::string userName(unsigned uid) {
  // A uid without an entry in the user database, as in some containers, is shown as its number.
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

HostIdentity thisSession() {
  HostIdentity who{static_cast<unsigned>(::geteuid()), userName(::geteuid()), {}};
  // The first call, with size 0, only asks for the count. A failure returns -1, which std::max
  // turns into an empty list; a negative `n` below likewise adds nothing.
  std::vector<gid_t> ids(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(ids.size()), ids.data());
  for (int i = 0; i < n; ++i)
    who.gids.push_back(static_cast<unsigned>(ids[static_cast<size_t>(i)]));
  // getgroups() may leave out the effective group, so it is added by hand. A duplicate does no
  // harm, as the list is only searched.
  who.gids.push_back(static_cast<unsigned>(::getegid()));
  return who;
}

}  // namespace

// Gathers the shared facts once and hands them to each check, so all of them judge the same ports,
// processes and rules. `device` must already be a path and not an alias, since portHolder() looks
// it up below the root.
std::vector<HostCheck> linuxChecks(const fs::path& root, const HostIdentity& who,
                                   const std::optional<std::string>& device) {
  const std::vector<UsbPort> ports = usbPorts(root);
  const std::vector<Process> procs = processes(root);
  const std::vector<RuleLine> rules = udevRules(root);
  std::vector<HostCheck> checks = {serialPorts(ports), groupMembership(root, who, ports),
                                   modemManager(procs, rules, ports), brltty(root, rules, ports),
                                   ftdiLatency(ports)};
  if (device) checks.push_back(portHolder(root, procs, *device));
  return checks;
}

// The machine's own checks; -d is resolved as every command resolves it, and a line of another
// machine is left to a doctor run there.
std::vector<HostCheck> hostChecks(const std::optional<std::string>& device) {
  std::optional<std::string> path;
  std::optional<HostCheck> unresolved;
  if (device) {
    const SplitName split = splitPortName(*device);
    // A name with a host is not resolved here, because the local ports say nothing about a line on
    // another machine.
    const DeviceResolution resolved =
        split.host ? DeviceResolution{} : Port::resolveDevicePart(split.device);
    path = resolved.name;
    // The host is tested before the missing path, so a remote line gets a warning with directions
    // and not the failure meant for an alias that matched nothing.
    if (split.host)
      unresolved = {"holder of " + *device, Result::Warn, "a line of another machine",
                    "run qvo_zigbee doctor on that machine"};
    else if (!path)
      unresolved = {"holder of " + *device, Result::Fail,
                    resolved.problem.empty() ? "no port matches it" : resolved.problem,
                    "qvo_zigbee list shows the ports and their names"};
  }
  std::vector<HostCheck> checks = linuxChecks("/", thisSession(), path);
  // Added after the general checks, where the holder check would have stood, so the last line is
  // about the device in both cases.
  if (unresolved) checks.push_back(*unresolved);
  return checks;
}

}  // namespace qvo
