/*
 * Runs the application, SE and bootloader upgrade flows against a simulated board that keeps
 * written bytes in a map and changes its versions after a hand-over. A run goes from reading the
 * information block through writing the image and handing it over to reading the block again, and
 * an upgrade counts once the version has risen. Board, protocol layer and line share one fake
 * clock, so restart waits and the timeout are checked without real delay. Tests compare the
 * console as a terminal would show it, the flash contents and the hand-over commands.
 */
#include "qvo_zigbee/upgrade.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "common/strfmt.hpp"
#include "programmer/package_builder.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"
#include "support/console_text.hpp"
#include "support/fake_board.hpp"
#include "support/fake_port.hpp"
#include "support/log_capture.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {
namespace {

namespace fs = std::filesystem;
using test::BoardAnswer;
using test::FakeBoard;
using test::FakeLine;
using test::FakeTime;
using test::HostEzsp;
using test::LogCapture;

// kUpdateApp and kSe are sub-commands that follow kOptions as the second byte; the others are the
// first byte of a payload.
constexpr uint8_t kRead = 0x2A, kWrite = 0x2B, kSoftReset = 0x08, kBootloader = 0xF4,
                  kOptions = 0xF8, kUpdateApp = 15, kSe = 12;
using test::kDots;

using test::stepText;
std::string versionLine(uint32_t v) {
  return strfmt("\t\tSDK VERSION: \t\t%08X", v);
}

void putBe(Bytes& b, size_t at, uint32_t v, int width) {
  // Most significant byte first, so 0x2000 with width 2 is stored as 20 00.
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

// The board's side of an upgrade: an information block, flash that keeps what is written,
// the hand-overs, and a restart during which resets go unanswered until `restart_s` of fake
// time have passed. After a hand-over the versions become the `next_*` values.
struct FakePomelo {
  explicit FakePomelo(std::shared_ptr<FakeLine> l, FakeTime& t) : line(std::move(l)), time(t) {
    board.on_command = [this](const HostEzsp& c) { return onCommand(c.customPayload()); };
    // Members are initialised before this body runs, so the board's decoder is already on the line
    // and can be wrapped. Whether a reset is answered is settled anew before each write is
    // decoded. The lambdas capture `this`, so the object must stay where it was built.
    auto decode = line->on_write;
    line->on_write = [this, decode](FakeLine& fl, const Bytes& bytes) {
      board.answer_reset = !silent_forever && time.now() >= ready_at;
      decode(fl, bytes);
    };
  }

  Bytes block() const {
    // The block comes in three lengths: 49 bytes, 53 with the SE version, 63 with the area as
    // well.
    Bytes b(has_area ? 63 : (has_se ? 53 : 49), 0);
    // The SDK version is stored with its least significant byte first, unlike the fields written
    // by putBe.
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(sdk_version >> (8 * i));
    putBe(b, 40, bootloader_version, 4);
    if (has_se) putBe(b, 49, se_version, 4);
    if (has_area) {
      // These values drive the placement tests: an image that fits in one 0x2000 unit goes to
      // 0x80000 - 0x2000 = 0x7E000.
      putBe(b, 53, 0x40000, 4);
      putBe(b, 57, 0x80000, 4);
      putBe(b, 61, 0x2000, 2);
    }
    return b;
  }

  BoardAnswer onCommand(const Bytes& p) {
    if (p.empty()) return BoardAnswer::silence();
    payloads.push_back(p);
    switch (p[0]) {
      case kRead:
        return read_fails ? BoardAnswer::custom(kRead, {}, 0x05)
                          : BoardAnswer::custom(kRead, block());
      case kWrite: {
        // The address is three bytes, the most significant first, and the data starts at byte 6.
        // Writing the same address twice replaces the byte, so the size of `flash` counts distinct
        // addresses.
        const uint32_t addr = (p[1] << 16) | (p[2] << 8) | p[3];
        for (size_t i = 6; i < p.size(); ++i) flash[addr + i - 6] = p[i];
        return BoardAnswer::custom(kWrite, {});
      }
      case kSoftReset:
        restart(&FakePomelo::next_sdk, &FakePomelo::sdk_version);
        return rstack_on_soft_reset ? BoardAnswer::rstack() : BoardAnswer::silence();
      case kBootloader:
        // The bootloader version changes at once and `ready_at` stays put, so the board goes on
        // answering over the same link.
        bootloader_version = next_bootloader;
        return BoardAnswer::custom(kBootloader, {});
      case kOptions:
        // The restart comes with no reply, so the flow has to wait out its reply time before it
        // tries to reconnect.
        if (p.size() > 1 && p[1] == kUpdateApp)
          restart(&FakePomelo::next_sdk, &FakePomelo::sdk_version);
        if (p.size() > 1 && p[1] == kSe) restart(&FakePomelo::next_se, &FakePomelo::se_version);
        return BoardAnswer::silence();
      default:
        return BoardAnswer::silence();
    }
  }

  void restart(uint32_t FakePomelo::*next, uint32_t FakePomelo::*version) {
    // The pointers to members let one routine serve both the SDK and the SE version.
    this->*version = this->*next;
    has_se = true;  // the restarted firmware reports its SE version
    ready_at = time.now() + seconds(restart_s);
  }

  std::vector<Bytes> handOvers() const {
    std::vector<Bytes> out;
    // What is neither a read nor a write is a hand-over. Reading p[0] is allowed because onCommand
    // does not record empty payloads.
    for (const auto& p : payloads)
      if (p[0] != kRead && p[0] != kWrite) out.push_back(p);
    return out;
  }

  Bytes flashAt(uint32_t addr, size_t n) const {
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
      auto it = flash.find(addr + i);
      // An address never written yields 0xEE, so the result has n bytes whatever was written.
      out.push_back(it == flash.end() ? 0xEE : it->second);
    }
    return out;
  }
  // The map is sorted by address, so its first key is the lowest. The 0 for an empty flash differs
  // from the start addresses the tests expect.
  uint32_t lowestWritten() const { return flash.empty() ? 0 : flash.begin()->first; }

  std::shared_ptr<FakeLine> line;
  FakeTime& time;
  FakeBoard board{line};
  uint32_t sdk_version = 5, next_sdk = 6;
  uint32_t se_version = 0x100, next_se = 0x101;
  uint32_t bootloader_version = 0x02030003, next_bootloader = 0x02030004;
  bool has_area = true, has_se = true;
  bool rstack_on_soft_reset = false;
  bool read_fails = false;
  bool silent_forever = false;
  double restart_s = 0;
  TimePoint ready_at{};
  std::map<uint32_t, uint8_t> flash;
  std::vector<Bytes> payloads;  // tunnel and custom payloads, in order
};

Bytes pattern(size_t n) {
  Bytes b(n);
  // 13 is odd, so the values repeat only after 256 bytes, and data written at a shifted offset
  // does not match.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

// Runs the real flows over the fake board, with both consoles writing into `out`.
class UpgradeFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = setZigbeeFactory([this](int pv) {
      // Every client a flow makes shares the one protocol object, and with it the fake line and
      // the clock.
      auto zb = std::make_unique<ZigbeeClass>(pv, ash);
      zb->console().setStream(&out);
      return zb;
    });
    console().setStream(&out);
    console().global_stat.clear();
    // The process id and the test name keep test processes that run at the same time out of each
    // other's files.
    dir = fs::temp_directory_path() /
          ("qvo_upgrade_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    args.device = "fake";
    args.debug_format = "%(levelname)s %(message)s";  // as LogCapture writes it
  }
  void TearDown() override {
    // The factory and the console refer to this fixture's members, so both are released before
    // those are destroyed.
    setZigbeeFactory(previous);
    console().setStream(nullptr);
    fs::remove_all(dir);
  }

  std::string file(const Bytes& content) {
    const fs::path p = dir / "image.bin";
    // The temporary stream is closed at the end of this statement, so the whole image is on disk
    // before the flow opens it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    return p.string();
  }

  int run(int (*flow)(const Arguments&), const Bytes& content) {
    args.filename = file(content);
    return flow(args);
  }

  // Console lines as they end up on a terminal: the text after the last carriage return.
  std::vector<std::string> screen() const {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    // Without a carriage return rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
    // line.
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.rfind('\r') + 1));
    return lines;
  }
  bool shows(const std::string& line) const {
    const auto s = screen();
    return std::find(s.begin(), s.end(), line) != s.end();
  }
  // Spinner frames in the order they were drawn.
  std::vector<std::string> spinner() const {
    std::vector<std::string> frames;
    const std::string text = out.str(), key = "Waiting for update[";
    // Each frame overwrites the one before on a terminal, so screen() shows the last alone; the
    // raw text still has them all. The three characters after the bracket are the frame.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
      frames.push_back(text.substr(at + key.size(), 3));
    return frames;
  }

  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  FakePomelo pomelo{line, time};
  std::shared_ptr<AshClass> ash =
      std::make_shared<AshClass>(time, [this](const std::string& n, int b) {
        return test::makeFakePort(line, n, b, /*raise=*/true);
      });
  ZigbeeFactory previous;
  LogCapture log;  // keeps the flows' critical lines out of the test output
  std::ostringstream out;
  Arguments args;
  fs::path dir;
};

TEST_F(UpgradeFlowTest, UpdatePrintsTheStepsInOrderAndPlacesTheImageAtTheTopOfTheArea) {
  const Bytes image = pattern(100);
  EXPECT_EQ(run(updateFunc, image), 0);
  EXPECT_EQ(screen(), (std::vector<std::string>{
                          stepText("Openning port", "OK"),
                          versionLine(5),
                          stepText("Openning file", "OK"),
                          stepText("Writing data", "OK"),
                          stepText("Soft update reset", "OK"),
                          strfmt("%-40s %s", "Waiting for update[*  ]", kDots),
                          versionLine(6),
                          stepText("UPDATE", "OK"),
                          stepText("Close port", "OK"),
                      }));
  EXPECT_EQ(pomelo.flashAt(0x7E000, image.size()), image);
  // The start address 0x0007E000 follows the sub-command with its least significant byte first: 00
  // E0 07 00.
  EXPECT_EQ(pomelo.handOvers().front(), (Bytes{kOptions, kUpdateApp, 0x00, 0xE0, 0x07, 0x00}));
}

struct HandOverCase {
  const char* name;
  uint32_t bootloader_version;
  bool has_area;
  uint32_t start;
  Bytes hand_over;
};

TEST_F(UpgradeFlowTest, UpdatePlacementAndHandOverFollowTheRecord) {
  // The area is used when the block has one and the bootloader is 0x02030003; with 0x02030002 the
  // image goes to 0x78000 although the area is there. Without an area the hand-over is a plain
  // soft reset that carries no address.
  const HandOverCase cases[] = {
      {"new bootloader with area",
       0x02030003,
       true,
       0x7E000,
       {kOptions, kUpdateApp, 0x00, 0xE0, 0x07, 0}},
      {"old bootloader with area",
       0x02030002,
       true,
       0x78000,
       {kOptions, kUpdateApp, 0x00, 0x80, 0x07, 0}},
      {"no area", 0x02030003, false, 0x78000, {kSoftReset}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pomelo.bootloader_version = c.bootloader_version;
    pomelo.has_area = c.has_area;
    // Flash and payloads add up over runs, and lowestWritten would otherwise find an address from
    // an earlier case.
    pomelo.flash.clear();
    pomelo.payloads.clear();
    // The previous pass raised sdk_version to next_sdk, so the target must move up again or the
    // flow would report no update.
    pomelo.next_sdk = pomelo.sdk_version + 1;
    out.str("");
    EXPECT_EQ(run(updateFunc, pattern(100)), 0);
    EXPECT_EQ(pomelo.lowestWritten(), c.start);
    ASSERT_EQ(pomelo.handOvers().size(), 1u);
    EXPECT_EQ(pomelo.handOvers()[0], c.hand_over);
    EXPECT_TRUE(shows(stepText("Soft update reset", "OK")));
  }
}

TEST_F(UpgradeFlowTest, SoftResetAnsweredAtOnceWithRstackFails) {
  pomelo.has_area = false;
  // On this path silence is the expected outcome of the soft reset. An RSTACK at once makes the
  // flow stop before any reconnect, so no spinner is drawn.
  pomelo.rstack_on_soft_reset = true;
  const int resets = pomelo.board.resets;
  EXPECT_EQ(run(updateFunc, pattern(100)), -1);
  EXPECT_TRUE(log.has("CRITICAL Soft update reset - fail"));
  EXPECT_FALSE(shows(stepText("Soft update reset", "OK")));
  EXPECT_EQ(pomelo.board.resets, resets + 1);  // only the one of the initial connect
  EXPECT_TRUE(spinner().empty());
}

TEST_F(UpgradeFlowTest, RestartWaitRetriesWithTheSpinnerUntilTheBoardAnswers) {
  // The reset at 8.3 s fails although the board is back at 9 s, within its 2 s window, because the
  // fake decides on the answer when the reset is written. The next attempt, at 10.4 s, succeeds.
  pomelo.restart_s = 9;
  EXPECT_EQ(run(updateFunc, pattern(100)), 0);
  // The hand-over's own 2 s reply wait comes first; then each failed attempt is the 2 s reset
  // window and the 0.1 s pause: attempts at 2, 4.1, 6.2 and 8.3 s fail, the fifth succeeds.
  EXPECT_EQ(spinner(), (std::vector<std::string>{"*  ", " * ", "  *", " * ", "*  "}));
  EXPECT_TRUE(shows(stepText("UPDATE", "OK")));
}

TEST_F(UpgradeFlowTest, BoardThatNeverReturnsEndsWithTimeoutAfterThirtySeconds) {
  std::vector<double> attempts;  // fake time of every reset after the hand-over
  auto decode = line->on_write;
  line->on_write = [&](FakeLine& fl, const Bytes& bytes) {
    // An ASH reset frame is five bytes: cancel, 0xC0, two CRC bytes and the flag. Checking
    // silent_forever leaves out the reset of the initial connect, which comes before the
    // hand-over.
    if (pomelo.silent_forever && bytes.size() == 5 && bytes[1] == 0xC0)
      attempts.push_back(time.elapsed_s());
    decode(fl, bytes);
  };
  pomelo.board.on_command = [&](const HostEzsp& c) {
    const Bytes p = c.customPayload();
    // Set before the command is passed on, so the board is already silent when the first reconnect
    // attempt arrives.
    if (p.size() > 1 && p[0] == kOptions && p[1] == kUpdateApp) pomelo.silent_forever = true;
    return pomelo.onCommand(p);
  };

  EXPECT_EQ(run(updateFunc, pattern(100)), -1);
  // The gap below reads the first two entries, so the test must stop here if there are fewer.
  ASSERT_GE(attempts.size(), 2u);
  const double wait_start = attempts.front();
  const double gap = attempts[1] - attempts[0];
  EXPECT_GE(gap, 2.1 - 1e-9);                           // the 2 s reset window and the 0.1 s pause
  EXPECT_LT(attempts.back() - wait_start, 30.0);        // every attempt started inside the limit
  EXPECT_GE(attempts.back() - wait_start + gap, 30.0);  // and no further one would have
  EXPECT_EQ(spinner().size(), attempts.size());
  EXPECT_TRUE(shows(stepText("", "TIMEOUT")));
  EXPECT_FALSE(shows(stepText("Close port", "OK")));
  EXPECT_TRUE(log.has("CRITICAL Reset protocol fail"));
  // The waiting line is ended by a newline before the TIMEOUT line.
  EXPECT_NE(out.str().find(kDots + std::string("\n\r") + strfmt("%-40s", "")), std::string::npos);
}

TEST_F(UpgradeFlowTest, VersionThatDidNotRiseIsNotAnUpdate) {
  // The second pair fails a signed comparison: the record's versions are unsigned.
  const std::pair<uint32_t, uint32_t> cases[] = {{5, 5}, {0x80000001, 0x7FFFFFFF}};
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    // Unsigned, 0x80000001 is above 0x7FFFFFFF, so the version fell. Read as signed it would be a
    // negative number followed by the largest positive one and pass for a rise.
    pomelo.sdk_version = before;
    pomelo.next_sdk = after;
    out.str("");
    EXPECT_EQ(run(updateFunc, pattern(100)), -1);
    EXPECT_TRUE(shows(stepText("", "NOT UPDATE")));
    EXPECT_FALSE(shows(stepText("UPDATE", "OK")));
    EXPECT_FALSE(shows(stepText("Close port", "OK")));
  }
}

TEST_F(UpgradeFlowTest, FailedInformationReadEndsTheFlowBeforeAnyWrite) {
  pomelo.read_fails = true;
  EXPECT_EQ(run(updateFunc, pattern(100)), -1);
  // The status 0x05 from the failed read appears in the message as eight hex digits.
  EXPECT_TRUE(log.has("CRITICAL Invalid readNVM: 0x00000005"));
  EXPECT_TRUE(pomelo.flash.empty());
}

TEST_F(UpgradeFlowTest, SeFromAShortBlockStartsAtVersionZeroAndUsesTheSeHandOver) {
  pomelo.has_area = false;
  pomelo.has_se = false;  // a 49-byte block: se_version 0
  // Any value above 0 counts as a rise here. The restart turns has_se on, so the second block has
  // 53 bytes and carries this version.
  pomelo.next_se = 1;
  pomelo.bootloader_version = 0x01000000;
  EXPECT_EQ(run(seFunc, pattern(100)), 0);
  EXPECT_EQ(pomelo.lowestWritten(), 0x78000u);
  EXPECT_EQ(pomelo.handOvers(), (std::vector<Bytes>{{kOptions, kSe, 0x00, 0x80, 0x07, 0x00}}));
  EXPECT_TRUE(shows(versionLine(0)));
  EXPECT_TRUE(shows(versionLine(1)));
  EXPECT_FALSE(shows(stepText("Soft update reset", "OK")));
  EXPECT_TRUE(shows(stepText("UPDATE", "OK")));
}

TEST_F(UpgradeFlowTest, SeUsesTheAreaWhateverTheBootloaderVersion) {
  // The update flow turns to 0x78000 for an old bootloader; the SE flow does not look at that
  // version.
  pomelo.bootloader_version = 0x01000000;
  EXPECT_EQ(run(seFunc, pattern(100)), 0);
  EXPECT_EQ(pomelo.lowestWritten(), 0x7E000u);
}

TEST_F(UpgradeFlowTest, BootloaderWritesTheInnerPackageAndKeepsTheLink) {
  pkqvo::PackageRecipe recipe;
  // A fixed time stamp goes into both builds, so the inner package can be compared byte for byte
  // with what the flow takes out of the envelope.
  recipe.timestamp = 1700000000;
  const auto enveloped = pkqvo::buildPackage(pattern(300), recipe);
  recipe.envelope = false;
  const auto inner = pkqvo::buildPackage(pattern(300), recipe);
  ASSERT_TRUE(enveloped.ok() && inner.ok());
  const int resets = pomelo.board.resets;

  EXPECT_EQ(run(bootloaderFunc, enveloped.data), 0);
  EXPECT_EQ(pomelo.flashAt(0x7E000, inner.data.size()), inner.data);
  // Equal sizes show that no byte was written outside the inner package, neither envelope nor
  // padding.
  EXPECT_EQ(pomelo.flash.size(), inner.data.size());
  EXPECT_EQ(pomelo.handOvers(), (std::vector<Bytes>{{kBootloader, 0x00, 0xE0, 0x07, 0x00}}));
  EXPECT_EQ(pomelo.board.resets, resets + 1);  // no reconnect
  EXPECT_TRUE(spinner().empty());
  EXPECT_TRUE(shows(stepText("Update bootloader", "OK")));
  EXPECT_TRUE(shows(versionLine(0x02030004)));
  EXPECT_TRUE(shows(stepText("UPDATE", "OK")));
}

TEST_F(UpgradeFlowTest, BootloaderFailsOnADamagedPackageOrARefusedHandOver) {
  pkqvo::PackageRecipe recipe;
  Bytes damaged = pkqvo::buildPackage(pattern(300), recipe).data;
  // One flipped bit inside the package is enough; it is found before the first write, so the flash
  // stays empty.
  damaged[200] ^= 0x40;
  {
    EXPECT_EQ(run(bootloaderFunc, damaged), -1);
    EXPECT_TRUE(log.has("CRITICAL Invalid pkqvo file"));
    EXPECT_TRUE(pomelo.flash.empty());
  }
  {
    log.clear();
    pomelo.board.on_command = [&](const HostEzsp& c) {
      const Bytes p = c.customPayload();
      // Reads and writes still work here, so the run gets as far as the hand-over and fails on
      // that alone.
      return p[0] == kBootloader ? BoardAnswer::silence() : pomelo.onCommand(p);
    };
    EXPECT_EQ(run(bootloaderFunc, pkqvo::buildPackage(pattern(300), recipe).data), -1);
    EXPECT_TRUE(log.has("CRITICAL Update bootloader - fail"));
    EXPECT_FALSE(shows(stepText("Update bootloader", "OK")));
  }
}

}  // namespace
}  // namespace qvo
