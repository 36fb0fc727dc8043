#include <gtest/gtest.h>

#include <sstream>

#include "common/log.hpp"
#include "port/qvo_serialport.hpp"

namespace qvo {
namespace {

constexpr int64_t kSilabs = 0x10C4EA60;
constexpr int64_t kNordic = 0x1915521F;

PortRecord nonUsb(const std::string& name) {
  return {name, 0, 0, std::string("-"), ""};
}

// Listed in the system's (unsorted) order, with names that sort differently by character code
// than by number.
std::vector<PortRecord> knownPorts() {
  return {
      nonUsb("/dev/ttyS2"),
      {"/dev/ttyUSB1", 0x10C4, 0xEA60, std::string("AB12cd"), "CP2102N USB to UART", "1-3.2:1.0"},
      nonUsb("/dev/ttyS10"),
      {"/dev/ttyUSB0", 0x10C4, 0xEA60, std::nullopt, "CP2102 without serial", "1-3.2.4:1.0"},
      {"/dev/ttyACM0", 0x1915, 0x521F, std::string("ab12CD"), "nRF52 dongle", "1-4:1.0"},
      {"/dev/ttyACM1", 0x1915, 0x521F, int64_t{0xBEEF}, "numeric serial", "1-4:1.2"},
      nonUsb("/dev/ttyS0"),
  };
}

class PortAliasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = setLocalPortLister([this] {
      ++listings;
      if (fail_listing) throw std::runtime_error("enumeration failed");
      return knownPorts();
    });
    log::configure(log::DEBUG, std::nullopt, "%(levelname)s %(message)s");
    log::setStream(&logged);
  }
  void TearDown() override {
    setLocalPortLister(previous_);
    log::setStream(nullptr);
    log::reset();
  }
  int listings = 0;
  bool fail_listing = false;
  std::ostringstream logged;

 private:
  PortLister previous_;
};

TEST(ParseIntLiteral, PrefixesSignsAndMalformedText) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"7", 7},
      {"-1", -1},
      {"+12", 12},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"-0x10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"0x1ffffffffffffffff", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"00", std::nullopt},
      {"012", std::nullopt},
      {"0b2", std::nullopt},
      {"0o8", std::nullopt},
      {"0xG", std::nullopt},
      {"1_0", std::nullopt},
      {" 1", std::nullopt},
      {"1.5", std::nullopt},
      {"--1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseIntLiteral(text), expected) << text;
}

TEST(SplitPortName, DeviceAndHostParts) {
  const struct {
    const char* name;
    const char* device;
    std::optional<std::string> host;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0", std::nullopt},
      {"COM3@10.0.0.5:8765", "COM3", "10.0.0.5:8765"},
      {"vidpid:0x10c4ea60#1@box:80@ignored@too", "vidpid:0x10c4ea60#1", "box:80"},
      {"dev@", "dev", ""},
  };
  for (const auto& c : cases) {
    const SplitName split = splitPortName(c.name);
    EXPECT_EQ(split.device, c.device) << c.name;
    EXPECT_EQ(split.host, c.host) << c.name;
  }
}

TEST_F(PortAliasTest, AliasAndIndexTable) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      // Non-USB ports have the combined id 0 and the serial number "-".
      {"vidpid:0", "/dev/ttyS0"},
      {"vidpid:0#1", "/dev/ttyS10"},  // character order: S10 before S2
      {"vidpid:0#-1", "/dev/ttyS2"},
      {"vidpid:0#+0o2", "/dev/ttyS2"},
      {"vidpid:0#3", std::nullopt},
      {"vidpid:0#-4", std::nullopt},
      {"uuid:-", "/dev/ttyS0"},
      {"uuid:-#-1", "/dev/ttyS2"},
      {"vidpid:0x10c4ea60", "/dev/ttyUSB0"},
      {"vidpid:0X10C4EA60#1", "/dev/ttyUSB1"},
      {"vidpid:" + std::to_string(kSilabs) + "#0b1", "/dev/ttyUSB1"},
      {"vidpid:0x10c4ea60#2", std::nullopt},
      {"vidpid:0x12345678", std::nullopt},
      // Serial numbers ignore case and a leading 0x; a device without one never matches.
      {"uuid:AB12CD", "/dev/ttyACM0"},
      {"uuid:ab12cd#1", "/dev/ttyUSB1"},
      {"uuid:0XAB12CD#-1", "/dev/ttyUSB1"},
      {"uuid:0xab12cd#2", std::nullopt},
      {"uuid:BEEF", "/dev/ttyACM1"},  // a numeric serial compares as lower-case hex digits
      {"uuid:", std::nullopt},
      // Plain names keep the text before '#', whatever the index says.
      {"/dev/ttyUSB7", "/dev/ttyUSB7"},
      {"/dev/ttyUSB7#5", "/dev/ttyUSB7"},
      {"/dev/ttyUSB7#0x1#2", std::nullopt},
      // Malformed numbers leave the name absent.
      {"/dev/ttyUSB7#07", std::nullopt},
      {"/dev/ttyUSB7#", std::nullopt},
      {"vidpid:12z", std::nullopt},
      {"vidpid:", std::nullopt},
      {"vidpid:0#one", std::nullopt},
  };
  for (const auto& [alias, expected] : cases)
    EXPECT_EQ(Port::portNameFromAlias(alias), expected) << alias;
}

// path: and board: name one port or none: a socket with two interfaces, a prefix of another
// socket's path, or a board serial several boards answer with is a problem that says what it
// found, never a pick. (board: probes; its matching is tested with the prober.)
TEST_F(PortAliasTest, PathAndBoardNamesTable) {
  // A run of the tool (another test's Main) leaves its locator installed: none here.
  const BoardLocator installed = setBoardLocator({});
  const struct {
    const char* alias;
    std::optional<std::string> name;
    const char* problem;  // a part of it; "" when there is a name
  } cases[] = {
      {"path:1-3.2", "/dev/ttyUSB1", ""},
      {"path:1-3.2:1.0", "/dev/ttyUSB1", ""},
      {"path:1-3.2.4", "/dev/ttyUSB0", ""},
      {"path:1-4:1.2", "/dev/ttyACM1", ""},
      {"path:1-3", std::nullopt,
       "the alias path:1-3 matched no port; USB paths seen: /dev/ttyUSB1 at 1-3.2:1.0, "
       "/dev/ttyUSB0 at 1-3.2.4:1.0, /dev/ttyACM0 at 1-4:1.0, /dev/ttyACM1 at 1-4:1.2"},
      {"path:1-4", std::nullopt,
       "the alias path:1-4 matched several ports: /dev/ttyACM0, /dev/ttyACM1"},
      {"path:", std::nullopt, "matched no port"},
      {"path:1-3.2#0", std::nullopt, "takes no #index"},
      {"board:42", std::nullopt, "the alias board:42 needs the boards probed"},
  };
  for (const auto& c : cases) {
    const DeviceResolution r = Port::resolveDevicePart(c.alias);
    EXPECT_EQ(r.name, c.name) << c.alias;
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.alias << ": " << r.problem;
    EXPECT_EQ(Port::portNameFromAlias(c.alias), c.name) << c.alias;
  }
  // Opening such a port fails with the problem as its reason.
  Port several("path:1-4", 115200, false, true);
  EXPECT_FALSE(several.Open());
  ASSERT_TRUE(several.openError());
  EXPECT_EQ(several.openError()->kind, PortErrorKind::NoSuchAlias);
  EXPECT_EQ(several.openError()->text,
            "the alias path:1-4 matched several ports: /dev/ttyACM0, /dev/ttyACM1");
  // A locator installed by the tool answers board: names.
  const BoardLocator previous =
      setBoardLocator([](const std::string& serial, const std::optional<std::string>& host) {
        return DeviceResolution{serial == "42" && !host ? std::optional<std::string>("/dev/ttyACM0")
                                                        : std::nullopt};
      });
  EXPECT_EQ(Port::portNameFromAlias("board:42"), "/dev/ttyACM0");
  EXPECT_EQ(Port::portNameFromAlias("board:43"), std::nullopt);
  setBoardLocator(previous);
  setBoardLocator(installed);
}

// A listed name is a device part that opens that line and nothing else: a name that would read
// as an alias, another host or an index is escaped as "line:...", which is never resolved further.
TEST_F(PortAliasTest, ListedNamesAreDevicePartsNeverAliases) {
  const BoardLocator installed = setBoardLocator({});
  const struct {
    std::string listed;
    std::string part;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM3", "COM3"},
      {"/dev/100%", "/dev/100%"},
      {"board:42", "line:board:42"},
      {"vidpid:0x10C4EA60#1", "line:vidpid:0x10C4EA60%231"},
      {"X@10.0.0.9:8765", "line:X%4010.0.0.9:8765"},
      {"a#1", "line:a%231"},
      {"line:x%", "line:line:x%25"},
      {"\x1b[2J\n", "line:%1B[2J%0A"},
      {"\xff\xfe", "line:%FF%FE"},
      {"", "line:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listedDevicePart(c.listed), c.part) << c.listed;
    const SplitName split = splitPortName(c.part + "@10.0.0.5:8765");
    EXPECT_EQ(split.host, "10.0.0.5:8765") << c.part;
    const DeviceResolution r = Port::resolveDevicePart(split.device, split.host);
    EXPECT_EQ(r.name, c.listed) << c.part << ": " << r.problem;
  }
  for (const char* bad : {"line:%4", "line:%zz", "line:50%"}) {
    const DeviceResolution r = Port::resolveDevicePart(bad);
    EXPECT_FALSE(r.name) << bad;
    EXPECT_NE(r.problem.find("has a % that is not followed by two hex digits"), std::string::npos)
        << bad;
  }
  setBoardLocator(installed);
}

TEST_F(PortAliasTest, MalformedNumbersAreLoggedNotFatal) {
  Port port("vidpid:0x#1", 115200, false, true);
  EXPECT_EQ(port.devName(), std::nullopt);
  EXPECT_NE(logged.str().find("ERROR Port: invalid vidpid in port name:vidpid:0x#1"),
            std::string::npos);
  EXPECT_FALSE(Port::portNameFromAlias("/dev/ttyS0#x"));
  EXPECT_NE(logged.str().find("ERROR Port: invalid index in port name:/dev/ttyS0#x"),
            std::string::npos);
}

// An alias that names no port makes a port that quietly refuses to open.
TEST_F(PortAliasTest, AbsentNameOpensToFalseWithoutRaisingOrLogging) {
  Port port("vidpid:0#3", 115200, false, true);
  EXPECT_NE(logged.str().find("DEBUG Port: Init serial:None baud:115200"), std::string::npos);
  logged.str("");
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.isOpened());
  EXPECT_EQ(logged.str(), "");
  Port found("vidpid:0#-1", 9600);
  EXPECT_EQ(found.devName(), "/dev/ttyS2");
  EXPECT_NE(logged.str().find("DEBUG Port: Init serial:/dev/ttyS2 baud:9600"), std::string::npos);
}

TEST_F(PortAliasTest, ListingsAndUuidLookups) {
  EXPECT_EQ(Port::portList().size(), knownPorts().size());
  const auto nordic = Port::portList(std::nullopt, kNordic);
  ASSERT_EQ(nordic.size(), 2u);
  EXPECT_EQ(nordic[0].name, "/dev/ttyACM0");
  EXPECT_EQ(nordic[1].name, "/dev/ttyACM1");
  EXPECT_TRUE(Port::portList(std::nullopt, 1).empty());

  EXPECT_EQ(Port::portListByUUID("0xAB12CD"),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB1"}));
  EXPECT_EQ(Port::portListByUUID("-"),
            (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS10", "/dev/ttyS2"}));
  EXPECT_EQ(Port::portByUUID("ab12cd"), "/dev/ttyACM0");
  EXPECT_EQ(Port::portByUUID("0xBeEf"), "/dev/ttyACM1");
  EXPECT_EQ(Port::portByUUID("cafe"), std::nullopt);
}

TEST_F(PortAliasTest, Metadata) {
  EXPECT_EQ(Port::portMetadata(""), std::nullopt);
  EXPECT_EQ(Port::portMetadata(" \t "), std::nullopt);
  EXPECT_EQ(listings, 0);

  const auto usb = Port::portMetadata("uuid:ab12cd#1");
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->name, "/dev/ttyUSB1");
  EXPECT_EQ(usb->combinedId(), kSilabs);
  EXPECT_EQ(usb->uuid, (std::variant<std::string, int64_t>(std::string("AB12cd"))));
  EXPECT_EQ(usb->description, "CP2102N USB to UART");
  const auto plain = Port::portMetadata("/dev/ttyS10#4");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->combinedId(), 0);
  EXPECT_EQ(Port::portMetadata("/dev/ttyNONE"), std::nullopt);
  EXPECT_EQ(Port::portMetadata("vidpid:0#9"), std::nullopt);

  fail_listing = true;
  EXPECT_EQ(Port::portMetadata("/dev/ttyS0"), std::nullopt);
  EXPECT_NE(logged.str().find("ERROR Port.portMetadata exception for port:/dev/ttyS0 "
                              "Trace:enumeration failed"),
            std::string::npos);
}

// QVO_EXTRA_PORTS: lines the enumeration cannot see are appended as non-USB ports, once each,
// after the system's own; the aliases then see them like any other port.
TEST(ExtraPorts, AppendedOnceAfterTheSystemsPorts) {
  const std::vector<PortRecord> system = {
      {"/dev/ttyUSB0", 0x10C4, 0xEA60, std::string("0001"), "CP2102"}};
  const struct {
    const char* list;
    char separator;
    std::vector<std::string> names;
  } cases[] = {
      {"", ':', {"/dev/ttyUSB0"}},
      {"/dev/pts/3", ':', {"/dev/ttyUSB0", "/dev/pts/3"}},
      {"/dev/pts/3::/tmp/ttyV0:", ':', {"/dev/ttyUSB0", "/dev/pts/3", "/tmp/ttyV0"}},
      {"/dev/pts/3:/dev/ttyUSB0:/dev/pts/3", ':', {"/dev/ttyUSB0", "/dev/pts/3"}},
      {R"(COM12;\\.\COM13)", ';', {"/dev/ttyUSB0", "COM12", R"(\\.\COM13)"}},
  };
  for (const auto& c : cases) {
    const auto records = withExtraPorts(system, c.list, c.separator);
    std::vector<std::string> names;
    for (const PortRecord& r : records) names.push_back(r.name);
    EXPECT_EQ(names, c.names) << c.list;
    for (size_t i = 1; i < records.size(); ++i) {
      EXPECT_EQ(records[i].combinedId(), 0) << records[i].name;
      EXPECT_EQ(records[i].uuid, (std::variant<std::string, int64_t>(std::string("-"))));
    }
  }
}

// The system's own enumeration: whatever this machine has, records keep the USB/non-USB rules.
TEST(LocalPortList, SystemRecordsFollowTheUsbRules) {
  const auto records = localPortList();
  if (records.empty()) GTEST_SKIP() << "no serial ports on this machine";
  for (const PortRecord& record : records) {
    EXPECT_FALSE(record.name.empty());
    if (record.vid == 0) {
      EXPECT_EQ(record.pid, 0) << record.name;
      EXPECT_EQ(record.uuid, (std::variant<std::string, int64_t>(std::string("-"))));
      EXPECT_EQ(record.description, "") << record.name;
    }
  }
}

}  // namespace
}  // namespace qvo
