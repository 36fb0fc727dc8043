#include "qvo_zigbee/list.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "common/json_sink.hpp"
#include "common/qvo_aux.hpp"
#include "qvo_zigbee/arguments.hpp"
#include "qvo_zigbee/flows.hpp"
#include "support/hostile_text.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

PortRecord usb(std::string name, int64_t vid, int64_t pid,
               std::optional<std::variant<std::string, int64_t>> uuid, std::string description) {
  return {std::move(name), vid, pid, std::move(uuid), std::move(description)};
}

// Two adapters of one kind (by character code 10 would come before 2), one without a
// serial number, one whose serial a remote host sent as an integer, and a built-in UART.
std::vector<PortRecord> machinePorts() {
  return {usb("/dev/ttyUSB2", 0x10C4, 0xEA60, std::string("A1"), "CP2102 USB to UART"),
          usb("/dev/ttyS0", 0, 0, std::string("-"), ""),
          usb("/dev/ttyUSB10", 0x10C4, 0xEA60, std::string("0001"), "CP2102 USB to UART"),
          usb("/dev/ttyACM0", 0x1A86, 0x55D4, std::nullopt, "USB Single Serial"),
          usb("/dev/ttyACM1", 0x0403, 0x6001, int64_t{0xBEEF}, "FT232R")};
}

// Installs a local port listing for the lifetime of the object.
class FakeMachine {
 public:
  explicit FakeMachine(std::vector<PortRecord> ports)
      : previous_(setLocalPortLister([ports] { return ports; })) {}
  ~FakeMachine() { setLocalPortLister(previous_); }

 private:
  PortLister previous_;
};

// Names in natural order (ttyUSB2 before ttyUSB10); each alias still names its own line.
TEST(PortList, OneAlignedLinePerPortInNaturalOrder) {
  EXPECT_EQ(portListText(machinePorts()),
            "/dev/ttyACM0   1a86:55d4  -     USB Single Serial   vidpid:0x1A8655D4#0\n"
            "/dev/ttyACM1   0403:6001  beef  FT232R              vidpid:0x04036001#0\n"
            "/dev/ttyS0     0000:0000  -     -                   -\n"
            "/dev/ttyUSB2   10c4:ea60  A1    CP2102 USB to UART  vidpid:0x10C4EA60#1\n"
            "/dev/ttyUSB10  10c4:ea60  0001  CP2102 USB to UART  vidpid:0x10C4EA60#0\n");
  std::vector<PortRecord> ptys;
  for (const char* name : {"/dev/pts/10", "/dev/pts/5", "/dev/pts/07", "/dev/pts/1a", "/dev/pts/"})
    ptys.push_back(usb(name, 0, 0, std::nullopt, ""));
  std::istringstream lines(portListText(ptys));
  std::string names;
  for (std::string line; std::getline(lines, line);) names += line.substr(0, line.find(' ')) + " ";
  EXPECT_EQ(names, "/dev/pts/ /dev/pts/1a /dev/pts/5 /dev/pts/07 /dev/pts/10 ");
  EXPECT_EQ(portListText({}), "No serial ports found\n");
}

// Adapters that report one serial number make "uuid:" ambiguous: their lines end with a mark,
// and every other line reads as it did without one (the serial compares as "uuid:" does).
TEST(PortList, PortsSharingAUsbSerialAreMarkedAtTheEnd) {
  std::vector<PortRecord> ports = machinePorts();
  ports.push_back(usb("/dev/ttyUSB3", 0x0403, 0x6001, std::string("a1"), "FT232R"));
  const std::string text = portListText(ports);
  EXPECT_EQ(
      text,
      "/dev/ttyACM0   1a86:55d4  -     USB Single Serial   vidpid:0x1A8655D4#0\n"
      "/dev/ttyACM1   0403:6001  beef  FT232R              vidpid:0x04036001#0\n"
      "/dev/ttyS0     0000:0000  -     -                   -\n"
      "/dev/ttyUSB2   10c4:ea60  A1    CP2102 USB to UART  vidpid:0x10C4EA60#1  shared-serial\n"
      "/dev/ttyUSB3   0403:6001  a1    FT232R              vidpid:0x04036001#1  shared-serial\n"
      "/dev/ttyUSB10  10c4:ea60  0001  CP2102 USB to UART  vidpid:0x10C4EA60#0\n");
}

// The alias printed on each line is the one that opens that line's device.
TEST(PortList, EveryPrintedAliasResolvesToItsOwnLine) {
  const FakeMachine machine(machinePorts());
  std::istringstream lines(portListText(localPortList()));
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string device = line.substr(0, line.find(' '));
    const std::string alias = line.substr(line.rfind(' ') + 1);
    if (alias == "-") continue;
    EXPECT_EQ(Port::portNameFromAlias(alias), device) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 4);
}

// A device name or description (local, or from a remote service) reaches the terminal with its
// control characters escaped: each port stays one line, and no escape sequence gets through.
TEST(PortList, ControlCharactersInCellsAreEscaped) {
  for (const auto& c : test::kHostileTexts)
    EXPECT_EQ(portListText({usb(c.raw, 0x10C4, 0xEA60, c.raw, c.raw)}),
              c.shown + "  10c4:ea60  " + c.shown + "  " + c.shown + "  vidpid:0x10C4EA60#0\n");
}

class ListFlow : public ::testing::Test {
 protected:
  void SetUp() override { console().setStream(&out); }
  void TearDown() override {
    console().setStream(nullptr);
    log::reset();
  }
  std::ostringstream out;
};

TEST_F(ListFlow, PrintsTheLocalListWithoutOpeningAnything) {
  const FakeMachine machine(machinePorts());
  const auto parsed = cli::parseArguments({"qvo_zigbee", "list"});
  ASSERT_EQ(parsed.action, cli::ParseOutcome::Action::Run) << parsed.output;
  EXPECT_EQ(parsed.args.flow(parsed.args), 0);
  EXPECT_EQ(out.str(), portListText(machinePorts()));
}

TEST_F(ListFlow, NoPortsIsOneLineAndSuccess) {
  const FakeMachine machine({});
  Arguments args;
  EXPECT_EQ(listFunc(args), 0);
  EXPECT_EQ(out.str(), "No serial ports found\n");
}

// --json: one "port" event per line of the table, in its order, with "-" cells as null.
TEST_F(ListFlow, JsonGivesOnePortEventPerPort) {
  const FakeMachine machine(machinePorts());
  console().setSink(std::make_shared<JsonSink>(&out));
  Arguments args;
  args.json = true;
  EXPECT_EQ(listFunc(args), 0);
  console().setSink(nullptr);
  std::istringstream lines(out.str());
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(events.size(), 5u) << out.str();
  EXPECT_EQ(events[0], nlohmann::json::parse(R"({"event":"port","device":"/dev/ttyACM0",
      "vid":6790,"pid":21972,"serial":null,"description":"USB Single Serial",
      "alias":"vidpid:0x1A8655D4#0"})"));
  EXPECT_EQ(events[1]["serial"], "beef");
  EXPECT_EQ(events[2]["alias"], nullptr);
  EXPECT_EQ(events[2]["description"], nullptr);
  EXPECT_EQ(events[3]["device"], "/dev/ttyUSB2");
  EXPECT_EQ(events[3]["alias"], "vidpid:0x10C4EA60#1");
}

// Scripts get the names as they are; JSON escapes them itself.
TEST_F(ListFlow, JsonCarriesHostileNamesUnchanged) {
  const std::string name = test::kHostileTexts[1].raw;
  const FakeMachine machine({usb(name, 0x10C4, 0xEA60, name, name)});
  console().setSink(std::make_shared<JsonSink>(&out));
  Arguments args;
  args.json = true;
  EXPECT_EQ(listFunc(args), 0);
  console().setSink(nullptr);
  ASSERT_EQ(out.str().find('\n'), out.str().size() - 1) << out.str();
  const auto event = nlohmann::json::parse(out.str());
  EXPECT_EQ(event["device"], name);
  EXPECT_EQ(event["description"], name);
}

TEST_F(ListFlow, LoggingThatCannotBeSetUpEndsTheRunSilently) {
  Arguments args;
  args.debug_format = "%(message)";
  EXPECT_EQ(listFunc(args), -1);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace qvo
