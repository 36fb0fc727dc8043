#include "qvo_zigbee/identify.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/json_sink.hpp"
#include "qvo_zigbee/arguments.hpp"
#include "qvo_zigbee/flows.hpp"
#include "qvo_zigbee/list.hpp"
#include "support/fake_board.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"
#include "zigbee/ezsp_frame_ids.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {
namespace {

using test::BoardAnswer;
using test::FakeBoard;
using test::FakeLine;
using test::FakeTime;
using test::HostEzsp;

constexpr uint8_t kProbeReadNvm = 0x2A;

// A serial-number record: parent UUID and sequence little-endian, then the check byte (0xFF
// XOR the first 15 bytes), spoilt on request.
std::array<uint8_t, 16> serialRecord(uint64_t parent, uint32_t sequence, bool good_crc = true) {
  std::array<uint8_t, 16> r{};
  for (int i = 0; i < 8; ++i) r[i] = static_cast<uint8_t>(parent >> (8 * i));
  for (int i = 0; i < 3; ++i) r[12 + i] = static_cast<uint8_t>(sequence >> (8 * i));
  uint8_t crc = 0xFF;
  for (int i = 0; i < 15; ++i) crc ^= r[i];
  r[15] = good_crc ? crc : static_cast<uint8_t>(crc ^ 1);
  return r;
}

// A 65-byte information block: application 07.03.01.00, bootloader 02.03.00.04, EFR32MG21's
// chip 4, and the serial-number record.
Bytes infoBlock(const std::array<uint8_t, 16>& sn) {
  Bytes b(65, 0);
  const uint8_t app[] = {0x00, 0x01, 0x03, 0x07};  // least significant byte first
  std::copy(std::begin(app), std::end(app), b.begin() + 12);
  std::copy(sn.begin(), sn.end(), b.begin() + 24);
  const uint8_t boot[] = {0x02, 0x03, 0x00, 0x04};
  std::copy(std::begin(boot), std::end(boot), b.begin() + 40);
  b[63] = 1;
  b[64] = 4;
  return b;
}

Bytes tokenReply(const std::string& text) {
  Bytes reply(17, 0);
  reply[0] = 16;
  std::copy(text.begin(), text.end(), reply.begin() + 1);
  return reply;
}

// One port of the fake machine: its line, its clock and, when `block` is set, a board on it.
struct FakeSocket {
  explicit FakeSocket(std::optional<Bytes> block, std::string name = "Pomelo")
      : block(std::move(block)), name(std::move(name)) {
    board.answer_reset = this->block.has_value();
    board.on_command = [this](const HostEzsp& c) {
      if (c.frame_id == EzspFrameIds::EZSP_GET_MFG_TOKEN)
        return BoardAnswer::data(tokenReply(this->name));
      return BoardAnswer::custom(kProbeReadNvm, *this->block);
    };
  }
  std::optional<Bytes> block;
  std::string name;
  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  FakeBoard board{line};
};

// The probes' clock: its wait for a busy line lets go of the lines held only that long (another
// run's probe ending). Probes run on threads of their own.
struct ProbeClock : TimeSource {
  TimePoint now() override {
    std::lock_guard lock(mutex);
    return time.now();
  }
  void sleep(Duration d) override {
    std::lock_guard lock(mutex);
    ++waits;
    time.sleep(d);
    for (auto& line : held_for_one_probe) line->open_errno = 0;
  }
  std::mutex mutex;
  test::FakeTime time;
  int waits = 0;
  std::vector<std::shared_ptr<test::FakeLine>> held_for_one_probe;
};

// A machine of fake ports, each probed over its own fake line.
class IdentifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_time_ = setProbeTime(&clock);
    previous_lister_ = setLocalPortLister([this] {
      std::vector<PortRecord> records;
      for (const auto& [name, socket] : sockets)
        records.push_back({name, 0x10C4, 0xEA60, std::string(name.substr(name.size() - 1)),
                           "CP2102", "1-3." + name.substr(name.size() - 1) + ":1.0"});
      return records;
    });
    previous_factory_ = setProbeClientFactory([this](const std::string& port, int pv) {
      FakeSocket& s = *sockets.at(port);
      auto ash = std::make_shared<AshClass>(s.time, [&s](const std::string& n, int b) {
        return test::makeFakePort(s.line, n, b, true);
      });
      return std::make_unique<ZigbeeClass>(pv, ash);
    });
    console().setStream(&out);
    args.identify = true;
  }
  void TearDown() override {
    setProbeTime(previous_time_);
    setLocalPortLister(previous_lister_);
    setProbeClientFactory(previous_factory_);
    console().setStream(nullptr);
    console().setSink(nullptr);
    log::reset();
  }

  void add(const std::string& name, std::optional<Bytes> block, std::string board_name = "Pomelo") {
    sockets[name] = std::make_unique<FakeSocket>(std::move(block), std::move(board_name));
  }

  std::map<std::string, std::unique_ptr<FakeSocket>> sockets;
  std::ostringstream out;
  Arguments args;
  ProbeClock clock;

 private:
  TimeSource* previous_time_ = nullptr;
  PortLister previous_lister_;
  ProbeClientFactory previous_factory_;
};

// A line busy for one probe's length (another run of ours probing it) is probed again after
// that wait and shows its board; a line held past the wait is busy, after one wait only.
TEST_F(IdentifyTest, ALineBusyOnlyForAProbeIsWaitedFor) {
  add("/dev/ttyUSB0", infoBlock(serialRecord(0x1122334455667788, 42)));
  add("/dev/ttyUSB1", std::nullopt);
  sockets["/dev/ttyUSB0"]->line->open_errno = EBUSY;
  sockets["/dev/ttyUSB1"]->line->open_errno = EBUSY;
  clock.held_for_one_probe.push_back(sockets["/dev/ttyUSB0"]->line);
  const Prober probe = boardProber(115200, 13);
  EXPECT_EQ(probe("/dev/ttyUSB0").outcome, BoardProbe::Outcome::Board);
  EXPECT_EQ(clock.waits, 1);
  EXPECT_EQ(probe("/dev/ttyUSB1").outcome, BoardProbe::Outcome::Busy);
  EXPECT_EQ(clock.waits, 2);
  EXPECT_EQ(sockets["/dev/ttyUSB1"]->line->opens, 2) << "tried once more, then called busy";
}

// Two boards with one serial, one with a spoilt check byte, a port where nothing answers and
// one that another program holds: each line says what is there, and the ports without a board
// are explained below the table.
TEST_F(IdentifyTest, TableShowsEachBoardAndMarksWhatNeedsAttention) {
  add("/dev/ttyUSB0", infoBlock(serialRecord(0x1122334455667788, 42)));
  add("/dev/ttyUSB1", infoBlock(serialRecord(0x1122334455667788, 42)), "Pomelo B");
  add("/dev/ttyUSB2", infoBlock(serialRecord(0xA0, 7, false)), "");
  add("/dev/ttyUSB3", std::nullopt);
  add("/dev/ttyUSB4", std::nullopt);
  sockets["/dev/ttyUSB4"]->line->open_errno = EBUSY;
  const test::LogCapture log;
  args.debug = "INFO";
  args.debug_format = "%(levelname)s %(message)s";
  ASSERT_EQ(listFunc(args), 0);
  EXPECT_EQ(
      out.str(),
      "/dev/ttyUSB0  10c4:ea60  0  CP2102  vidpid:0x10C4EA60#0  path:1-3.0:1.0  "
      "1122334455667788-000042(shared)   EFR32MG21A020F1024IM32  07.03.01.00  02.03.00.04  "
      "Pomelo\n"
      "/dev/ttyUSB1  10c4:ea60  1  CP2102  vidpid:0x10C4EA60#1  path:1-3.1:1.0  "
      "1122334455667788-000042(shared)   EFR32MG21A020F1024IM32  07.03.01.00  02.03.00.04  "
      "Pomelo B\n"
      "/dev/ttyUSB2  10c4:ea60  2  CP2102  vidpid:0x10C4EA60#2  path:1-3.2:1.0  "
      "00000000000000a0-000007(bad-crc)  EFR32MG21A020F1024IM32  07.03.01.00  02.03.00.04  -\n"
      "/dev/ttyUSB3  10c4:ea60  3  CP2102  vidpid:0x10C4EA60#3  path:1-3.3:1.0  "
      "no board                          -                       -            -            -\n"
      "/dev/ttyUSB4  10c4:ea60  4  CP2102  vidpid:0x10C4EA60#4  path:1-3.4:1.0  "
      "busy                              -                       -            -            -\n"
      "\n"
      "/dev/ttyUSB3: nothing answered the link reset at 115200 bit/s within 2 s; a board "
      "left in modem mode answers after qvo_zigbee modem_exit\n"
      "/dev/ttyUSB4: held by another program: Device or resource busy\n");
  // A port without a board is an answer of the probe, not a failure to log at ERROR: each
  // probe's records name its port and stay at INFO.
  EXPECT_TRUE(log.has("INFO probe /dev/ttyUSB3: Reset protocol fail")) << log.text();
  EXPECT_TRUE(log.has("INFO probe /dev/ttyUSB4: Connect port fail")) << log.text();
  EXPECT_FALSE(log.has("CRITICAL") || log.has("ERROR")) << log.text();
  EXPECT_GE(sockets["/dev/ttyUSB0"]->line->closes, 1) << "a probe lets its line go";
}

TEST_F(IdentifyTest, JsonCarriesTheSameFieldsPerPort) {
  add("/dev/ttyUSB0", infoBlock(serialRecord(0x1122334455667788, 42)));
  add("/dev/ttyUSB1", std::nullopt);
  console().setSink(std::make_shared<JsonSink>(&out));
  ASSERT_EQ(listFunc(args), 0);
  std::istringstream lines(out.str());
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(events.size(), 2u) << out.str();
  EXPECT_EQ(events[0]["device"], "/dev/ttyUSB0");
  EXPECT_EQ(events[0]["alias"], "vidpid:0x10C4EA60#0");
  EXPECT_EQ(events[0]["path"], "1-3.0:1.0");
  EXPECT_EQ(events[0]["board"], "board");
  EXPECT_EQ(events[0]["board_serial"], "1122334455667788-000042");
  EXPECT_EQ(events[0]["board_serial_valid"], true);
  EXPECT_EQ(events[0]["board_serial_shared"], false);
  EXPECT_EQ(events[0]["chip"], "EFR32MG21A020F1024IM32");
  EXPECT_EQ(events[0]["app_version"]["text"], "07.03.01.00");
  EXPECT_EQ(events[0]["bootloader_version"]["value"], 0x02030004);
  EXPECT_EQ(events[0]["board_name"], "Pomelo");
  EXPECT_EQ(events[1]["board"], "no board");
  EXPECT_EQ(events[1]["board_serial"], nullptr);
  EXPECT_NE(events[1]["detail"].get<std::string>().find("modem_exit"), std::string::npos);
}

// At most `at_once` probes run side by side, and results keep the order of the ports. The first
// probes wait (bounded) until that many are in, so a prober that ran fewer would show it too.
TEST(ProbeAll, RunsAtMostEightAtOnceInOrder) {
  std::mutex m;
  std::condition_variable cv;
  int active = 0, started = 0, most = 0;
  const Prober probe = [&](const std::string& name) {
    std::unique_lock lock(m);
    ++started;
    most = std::max(most, ++active);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return started >= 8; });
    --active;
    BoardProbe p;
    p.detail = name;
    return p;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("port" + std::to_string(i));
  const auto results = probeAll(names, probe);
  EXPECT_EQ(most, 8);
  ASSERT_EQ(results.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(results[i].detail, names[i]);
  EXPECT_TRUE(probeAll({}, probe).empty());
}

// Each probe is told as it ends, not when the slowest one has: the slow port's probe waits
// (bounded) until both others were told.
TEST(ProbeAll, TellsEachProbeAsItEnds) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> told;
  const Prober probe = [&](const std::string& name) {
    if (name == "slow") {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return told.size() == 2; });
    }
    BoardProbe p;
    p.detail = name;
    return p;
  };
  const ProbeDone done = [&](size_t index, const BoardProbe& p) {
    std::lock_guard lock(m);
    told.push_back(std::to_string(index) + " " + p.detail);
    cv.notify_all();
  };
  const auto results = probeAll({"slow", "a", "b"}, probe, kProbesAtOnce, done);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], "0 slow");
  EXPECT_EQ(results[0].detail, "slow");
}

BoardProbe boardWith(uint64_t parent, uint32_t sequence) {
  BoardProbe p;
  p.outcome = BoardProbe::Outcome::Board;
  p.info = BoardInfo{};
  p.info->sn_raw = serialRecord(parent, sequence);
  return p;
}

// board: names the one port whose board answers with that serial, whole or by its sequence;
// a sequence two boards share, a prefix of a sequence, or text that is no serial name none.
TEST_F(IdentifyTest, BoardNamesResolveByProbingTable) {
  for (const char* name : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"})
    add(name, std::nullopt);
  const std::map<std::string, BoardProbe> boards = {
      {"/dev/ttyUSB0", boardWith(0x1122334455667788, 42)},
      {"/dev/ttyUSB1", boardWith(0x1122334455667788, 43)},
      {"/dev/ttyUSB2", boardWith(0xA0, 42)},
  };
  const Prober probe = [&](const std::string& port) {
    if (auto it = boards.find(port); it != boards.end()) return it->second;
    BoardProbe busy;
    busy.outcome = BoardProbe::Outcome::Busy;
    return busy;
  };
  const struct {
    const char* serial;
    std::optional<std::string> name;
    const char* problem;
  } cases[] = {
      {"1122334455667788-000042", "/dev/ttyUSB0", ""},
      {"1122334455667788-42", "/dev/ttyUSB0", ""},
      {"00000000000000A0-000042", "/dev/ttyUSB2", ""},
      {"000043", "/dev/ttyUSB1", ""},
      {"43", "/dev/ttyUSB1", ""},
      {"42", std::nullopt, "the alias board:42 matched several boards: /dev/ttyUSB0, /dev/ttyUSB2"},
      {"4", std::nullopt,
       "the alias board:4 matched no board; found: /dev/ttyUSB0 1122334455667788-000042, "
       "/dev/ttyUSB1 1122334455667788-000043, /dev/ttyUSB2 00000000000000a0-000042, "
       "/dev/ttyUSB3 busy"},
      {"1122334455667788-000044", std::nullopt, "matched no board"},
      {"1122-000042", std::nullopt, "is not a board serial"},
      {"pomelo", std::nullopt, "is not a board serial"},
      {"", std::nullopt, "is not a board serial"},
  };
  for (const auto& c : cases) {
    const DeviceResolution r = locateBoard(c.serial, std::nullopt, probe);
    EXPECT_EQ(r.name, c.name) << c.serial;
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.serial << ": " << r.problem;
  }
}

TEST(BoardSerial, ParentInSixteenHexDigitsAndSixDigitSequence) {
  const auto raw = serialRecord(0x1122334455667788, 42);
  EXPECT_EQ(boardSerialText(DeviceSnClass(ByteSpan(raw))), "1122334455667788-000042");
  const auto big = serialRecord(0xAB, 0xFFFFFF);
  EXPECT_EQ(boardSerialText(DeviceSnClass(ByteSpan(big))), "00000000000000ab-16777215");
}

}  // namespace
}  // namespace qvo
