/*
 * Runs linuxChecks on made-up Linux hosts and looks for the expected report lines. Each host is a
 * temporary folder laid out like a root file system, which HostTree creates, fills through its
 * helper methods and deletes again. A table row gives a function that builds the tree, the user
 * who runs the tool, perhaps a device, and the text to find. The loop makes a new tree for each
 * row, builds it, passes its root to linuxChecks and joins the results into one string to search.
 */
#include "qvo_zigbee/doctor_posix.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace qvo {
namespace {

namespace fs = std::filesystem;

// A host as a tree of files: the tool's view of sysfs, /proc, /etc/group, /dev and udev.
class HostTree {
 public:
  // The process id keeps test programs that run side by side apart, and the counter separates the
  // trees of one program. Removing the folder first clears what an earlier process with the same
  // id may have left.
  HostTree() {
    root_ = fs::temp_directory_path() /
            ("qvo-doctor-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // dialout is the group of the files made here, as the serial devices' group is on a host.
    const unsigned gid = static_cast<unsigned>(::getegid());
    // The group has to be found by the files' group id, not by its place in the list, so a group
    // with another id comes first. With id 500 the file reads "staff:x:501:alice" and
    // "dialout:x:500:bob".
    write("etc/group", "staff:x:" + std::to_string(gid + 1) +
                           ":alice\ndialout:x:" + std::to_string(gid) + ":bob\n");
  }
  // remove_all deletes symbolic links without following them, so links that name real devices such
  // as /dev/ptmx do no harm. Hand a tree on by reference: a copy would delete the same folder when
  // it goes.
  ~HostTree() { fs::remove_all(root_); }

  const fs::path& root() const { return root_; }

  // Paths must be relative: joining root_ with "/etc/group" would drop root_ and reach the real
  // host's file. A second write to the same path replaces the text, and the temporary stream
  // closes at the end of its statement, so the text is in place before the checks read it.
  void write(const std::string& path, const std::string& text) const {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }

  // A USB serial adapter: its interface folder in sysfs, the tty's link to it, its /dev node.
  void adapter(const std::string& tty, const std::string& vid, const std::string& pid,
               const std::string& usb_path, const std::string& latency = "") const {
    // The ids belong to the USB device, while the tty sits below its interface. For ttyUSB0 at
    // 1-3.2 that gives .../usb1/1-3.2/idVendor and .../usb1/1-3.2/1-3.2:1.0/ttyUSB0, so the ids
    // are found by going up from the tty.
    const std::string device = "sys/devices/pci0000:00/usb1/" + usb_path;
    write(device + "/idVendor", vid + "\n");
    write(device + "/idProduct", pid + "\n");
    const std::string interface = device + "/" + usb_path + ":1.0/" + tty;
    fs::create_directories(root_ / interface);
    // An empty latency leaves the file out, as for adapters whose driver has no such timer.
    if (!latency.empty()) write(interface + "/latency_timer", latency + "\n");
    fs::create_directories(root_ / "sys/class/tty" / tty);
    // The link points into this tree, so following it never leads to the real sysfs. Creating a
    // link that exists already throws, so a tty name can be used once per tree.
    fs::create_symlink(root_ / interface, root_ / "sys/class/tty" / tty / "device");
    // An ordinary empty file stands in for the device node.
    write("dev/" + tty, "");
  }

  // A built-in UART: a tty with a device that is not on USB.
  void uart(const std::string& tty) const {
    // No idVendor or idProduct file lies anywhere above this tty, which is what sets it apart from
    // a USB adapter.
    fs::create_directories(root_ / "sys/devices/platform/serial8250" / tty);
    fs::create_directories(root_ / "sys/class/tty" / tty);
    fs::create_symlink(root_ / "sys/devices/platform/serial8250" / tty,
                       root_ / "sys/class/tty" / tty / "device");
  }

  // The link in fd holds the path as the host would show it, without root_ in front, as links
  // under /proc do. Its target need not exist, since it is the link's text that names the open
  // file. An empty `holds` still leaves an fd folder, with nothing in it.
  void process(int pid, const std::string& name, const std::string& holds = "") const {
    const std::string dir = "proc/" + std::to_string(pid);
    write(dir + "/comm", name + "\n");
    fs::create_directories(root_ / dir / "fd");
    if (!holds.empty()) fs::create_symlink(holds, root_ / dir / "fd" / "3");
  }

  // The program that made pseudo-terminal `index` (a simulator, socat): the master side, which
  // the kernel names in fdinfo, and, as openpty leaves it, the line's own side too.
  void ptyMaker(int pid, const std::string& name, int index) const {
    const std::string dir = "proc/" + std::to_string(pid);
    // This has to come first: it creates the fd folder and puts /dev/ptmx at descriptor 3, the
    // number that the fdinfo file below must match.
    process(pid, name, "/dev/ptmx");
    // Every master side shows the same /dev/ptmx path, so tty-index is what ties this process to
    // one line: index 5 stands for /dev/pts/5.
    write(dir + "/fdinfo/3",
          "pos:\t0\nflags:\t02\nmnt_id:\t25\ntty-index:\t" + std::to_string(index) + "\n");
    // With this link the maker also looks like an ordinary holder of its own line, a case the
    // checks must tell apart from a program that uses the line.
    fs::create_symlink("/dev/pts/" + std::to_string(index), root_ / dir / "fd" / "4");
    write("dev/pts/" + std::to_string(index), "");
  }

 private:
  fs::path root_;
  static inline int count_ = 0;
};

// The last member lists the group ids the session holds, which is separate from what /etc/group
// says. A user can be listed in the file and still lack the group until the next login.
const HostIdentity kAlice{1000, "alice", {1000}};
const HostIdentity kBob{1001, "bob", {1001}};
const HostIdentity kRoot{0, "root", {0}};

// No line break at the end, so that rows can put "# " in front of the rule or write it twice.
const std::string kMmRule =
    R"(ATTRS{idVendor}=="10c4", ATTRS{idProduct}=="ea60", ENV{ID_MM_DEVICE_IGNORE}="1")";
// The rule names 1a86/7523 with any revision, so it claims one kind of adapter and no other.
const std::string kBrlttyRules =
    "# CH340\nENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n";

std::string lines(const std::vector<HostCheck>& checks) {
  std::string out;
  for (const HostCheck& c : checks) out += checkLine(c);
  return out;
}

// One table of host states: each builds a tree and names the lines it must produce (each
// expected line is found whole in the output).
TEST(Doctor, HostStatesTable) {
  // Expected texts that end in a line break fix the end of a line as well; the others stop early
  // and leave the rest open. Their order is not checked, nor are further lines in the output.
  const struct {
    const char* state;
    std::function<void(const HostTree&)> build;
    HostIdentity who;
    std::optional<std::string> device;
    std::vector<std::string> expected;
  } cases[] = {
      {"a healthy host",
       [](const HostTree& t) { t.adapter("ttyUSB0", "10c4", "ea60", "1-3.2"); },
       kRoot,
       "/dev/ttyUSB0",
       {"OK    serial ports: 1 USB serial port: /dev/ttyUSB0 (10c4:ea60 at 1-3.2:1.0)\n",
        "OK    group: running as root, which opens the serial devices whatever their group "
        "(dialout)\n",
        "OK    ModemManager: not running\n", "OK    brltty: not installed\n",
        "OK    FTDI latency: no FTDI adapter present\n",
        "OK    holder of /dev/ttyUSB0: no process holds it\n"}},
      {"nothing plugged in, a built-in UART only, a user outside the group",
       [](const HostTree& t) { t.uart("ttyS0"); },
       kAlice,
       std::nullopt,
       {"FAIL  serial ports: no USB serial port is present. Hint: check the cable",
        "FAIL  group: alice is not in dialout, the group that owns the serial devices. Hint: "
        "sudo usermod -aG dialout alice, then log out and in again\n"}},
      {"added to the group but not logged in again",
       [](const HostTree& t) { t.adapter("ttyACM0", "1915", "521f", "1-4"); },
       kBob,
       std::nullopt,
       {"WARN  group: bob was added to dialout but this session does not have it yet. Hint: log "
        "out and in again (or start a shell with: newgrp dialout)\n"}},
      {"in the group already",
       [](const HostTree& t) { t.adapter("ttyACM0", "1915", "521f", "1-4"); },
       HostIdentity{1000, "alice", {1000, static_cast<unsigned>(::getegid())}},
       std::nullopt,
       {"OK    group: alice is in dialout, the serial devices' group\n"}},
      {"ModemManager without a rule for the adapter present",
       [](const HostTree& t) {
         // Two adapters but a rule for just one: the warning has to name 1a86:7523 and leave out
         // 10c4:ea60, which the rule covers.
         t.adapter("ttyUSB0", "10c4", "ea60", "1-3.2");
         t.adapter("ttyUSB1", "1a86", "7523", "1-3.3");
         t.write("etc/udev/rules.d/99-mm.rules", kMmRule + "\n");
         t.process(612, "ModemManager");
       },
       kRoot,
       std::nullopt,
       {"WARN  ModemManager: running with no udev rule that keeps it off 1a86:7523; it may probe "
        "the port in the middle of a flash. Hint: add ATTRS{idVendor}==\"VVVV\""}},
      {"ModemManager kept off by a rule",
       [](const HostTree& t) {
         t.adapter("ttyUSB0", "10c4", "ea60", "1-3.2");
         // The rule lies under lib instead of etc this time, and a commented copy stands before
         // the real one, so a comment must not end the search.
         t.write("lib/udev/rules.d/99-mm.rules", "# " + kMmRule + "\n" + kMmRule + "\n");
         t.process(612, "ModemManager");
       },
       kRoot,
       std::nullopt,
       {"OK    ModemManager: running, and udev rules keep it off the adapters present\n"}},
      {"ModemManager's rule in a comment only",
       [](const HostTree& t) {
         t.adapter("ttyUSB0", "10c4", "ea60", "1-3.2");
         // The same text as a comment alone must not count as a rule.
         t.write("etc/udev/rules.d/99-mm.rules", "# " + kMmRule + "\n");
         t.process(612, "ModemManager");
       },
       kRoot,
       std::nullopt,
       {"WARN  ModemManager: running with no udev rule that keeps it off 10c4:ea60"}},
      {"brltty claiming the CH340 that is plugged in",
       [](const HostTree& t) {
         // The adapter present is the one the brltty rule claims, so the result is FAIL, not
         // merely a warning.
         t.adapter("ttyUSB0", "1a86", "7523", "1-2");
         t.write("usr/bin/brltty", "");
         t.write("usr/lib/udev/rules.d/85-brltty.rules", kBrlttyRules);
       },
       kRoot,
       std::nullopt,
       {"FAIL  brltty: installed, and its udev rules (/usr/lib/udev/rules.d/85-brltty.rules) "
        "claim 1a86:7523 adapters: their port vanishes soon after it appears. Hint: sudo apt "
        "remove brltty"}},
      {"brltty claiming CH340 with a CP210x plugged in",
       [](const HostTree& t) {
         // The same program and rules, but no adapter they claim: the risk is reported as WARN.
         t.adapter("ttyUSB0", "10c4", "ea60", "1-2");
         t.write("usr/bin/brltty", "");
         t.write("usr/lib/udev/rules.d/85-brltty.rules", kBrlttyRules);
       },
       kRoot,
       std::nullopt,
       {"WARN  brltty: installed, and its udev rules"}},
      {"an FTDI adapter at 16 ms and one at 1 ms",
       [](const HostTree& t) {
         // The limit is 1 ms, and a timer at exactly 1 passes. The list in the expected line
         // therefore holds ttyUSB0 with its 16 ms and goes straight on without ttyUSB1.
         t.adapter("ttyUSB0", "0403", "6001", "1-1", "16");
         t.adapter("ttyUSB1", "0403", "6015", "1-2", "1");
       },
       kRoot,
       std::nullopt,
       {"WARN  FTDI latency: latency timer above 1 ms: /dev/ttyUSB0 16 ms; qvo_zigbee sets low "
        "latency when it opens the line",
        "ATTR{latency_timer}=\"1\" in /etc/udev/rules.d/99-ftdi-latency.rules\n"}},
      {"FTDI at 1 ms",
       [](const HostTree& t) { t.adapter("ttyUSB0", "0403", "6001", "1-1", "1"); },
       kRoot,
       std::nullopt,
       {"OK    FTDI latency: latency timer: /dev/ttyUSB0 1 ms\n"}},
      {"the port held by a terminal program",
       [](const HostTree& t) {
         t.adapter("ttyUSB0", "10c4", "ea60", "1-3.2");
         t.process(4242, "minicom", "/dev/ttyUSB0");
         // This process has a different terminal open and must not appear among the holders.
         t.process(4243, "bash", "/dev/pts/0");
       },
       kRoot,
       "/dev/ttyUSB0",
       {"FAIL  holder of /dev/ttyUSB0: held by minicom (pid 4242). Hint: close that program"}},
      {"a simulator's pseudo-terminal, and a terminal program on it",
       [](const HostTree& t) {
         // Both makers have /dev/ptmx open, so the index decides: 5 belongs to socat. Although
         // socat also has /dev/pts/5 itself open, it is reported as the other end, and minicom
         // alone as the holder to close.
         t.ptyMaker(300, "pomelo_sim", 10);
         t.ptyMaker(301, "socat", 5);
         t.process(302, "minicom", "/dev/pts/5");
       },
       kRoot,
       "/dev/pts/5",
       {"FAIL  holder of /dev/pts/5: held by minicom (pid 302); its other end is socat (pid 301), "
        "the board's side of the line. Hint: close that program, or end it with kill and its pid; "
        "leave the other end running, it is the board\n"}},
      {"a simulator's pseudo-terminal alone",
       [](const HostTree& t) {
         t.ptyMaker(300, "pomelo_sim", 10);
         t.ptyMaker(301, "socat", 5);
       },
       kRoot,
       "/dev/pts/10",
       {"OK    holder of /dev/pts/10: a pseudo-terminal; its other end is pomelo_sim (pid 300), "
        "the board's side of the line (a simulator or socat); no other program holds it\n"}},
      {"a pseudo-terminal whose maker is gone",
       [](const HostTree& t) {
         // The node exists but no process has index 7. The socat at index 5 is there to show that
         // any master side will not do.
         t.write("dev/pts/7", "");
         t.ptyMaker(301, "socat", 5);
       },
       kRoot,
       "/dev/pts/7",
       {"WARN  holder of /dev/pts/7: a pseudo-terminal with no process at its other end. Hint: "
        "nothing answers on it"}},
      // Anyone names their own processes: the name cannot break the line or drive the terminal.
      {"the port held by a program with escapes in its name",
       [](const HostTree& t) {
         t.adapter("ttyUSB0", "10c4", "ea60", "1-3.2");
         // The literal is split after \x9b because a hex escape takes in every hex digit that
         // follows, and the 2 would become part of it. The expected line shows the control bytes
         // as visible text such as \x1B, and the carriage return as \x0D, so it cannot move the
         // cursor back and print OK over the start of the line.
         t.process(4244,
                   "x\x1b]0;ok\x07\x9b"
                   "2J\rOK",
                   "/dev/ttyUSB0");
       },
       kRoot,
       "/dev/ttyUSB0",
       {"FAIL  holder of /dev/ttyUSB0: held by x\\x1B]0;ok\\x07\\x9B2J\\x0DOK (pid 4244). Hint: "}},
      {"a device that is not there",
       [](const HostTree& t) { t.adapter("ttyUSB0", "10c4", "ea60", "1-3.2"); },
       kRoot,
       "/dev/ttyUSB9",
       {"FAIL  holder of /dev/ttyUSB9: no such device. Hint: qvo_zigbee list shows the ports"}},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each row starts from a tree with nothing but /etc/group, and its
    // folder is gone before the next row.
    const HostTree tree;
    c.build(tree);
    const std::string out = lines(linuxChecks(tree.root(), c.who, c.device));
    // A missing line prints the row's state and the whole report, which shows what came in its
    // place.
    for (const std::string& line : c.expected)
      EXPECT_NE(out.find(line), std::string::npos) << c.state << ":\n" << out;
  }
}

}  // namespace
}  // namespace qvo
