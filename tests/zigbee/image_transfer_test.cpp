/*
 * Drives `loadFileFunc` from a file on disk through the protocol layers to a fake board that keeps
 * the written bytes in `flash`. Three records let the tests judge a transfer: `events` shows
 * progress and writes in the order they happened, `out` holds the console text, and `flash` the
 * resulting memory. `refuse_write_number` and `interrupt_at_write` break a transfer at a chosen
 * write. The cases cover where an image is placed, what is refused before the first write, how a
 * broken transfer ends, how ACKs are grouped, and what part of a package is sent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "common/strfmt.hpp"
#include "platform/interrupt.hpp"
#include "programmer/package_builder.hpp"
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

constexpr uint8_t kWriteCommand = 0x2B;

// The leading carriage return makes the finished step overwrite the progress bar on the same
// console line.
std::string stepLine(const std::string& text, const std::string& result) {
  return "\r" + test::stepText(text, result) + "\n";
}

Bytes imageBytes(size_t n) {
  Bytes b(n);
  // The pattern repeats after 256 bytes and not after 48, so a piece stored at the wrong address
  // shows up: byte 0 is 3, byte 48 is 83.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// A board that stores every write; "P<percent>" and "W<address>:<length>" record the order in
// which progress and writes happened.
class LoadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.on_command = [this](const HostEzsp& c) { return onCommand(c.customPayload()); };
    zb.console().setStream(&out);
    zb.console().cli_setGlobalStatusHandler([this](const std::string& text, double prc) {
      events.push_back(strfmt("P%s:%g", text.c_str(), prc));
    });
    ASSERT_TRUE(zb.connect("fake"));
    // Process id and test name keep parallel test runs out of each other's files.
    dir = fs::temp_directory_path() /
          ("qvo_image_transfer_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  BoardAnswer onCommand(const Bytes& p) {
    if (p.empty() || p[0] != kWriteCommand || p.size() < 6) return BoardAnswer::silence();
    // The address is 24 bits, high byte first: 07 80 30 becomes 0x78030. Data starts at offset 6;
    // bytes 4 and 5 are not looked at here.
    const uint32_t addr = (p[1] << 16) | (p[2] << 8) | p[3];
    const Bytes data(p.begin() + 6, p.end());
    // Recorded before the refusal check, so a refused write appears in `events` but not in
    // `flash`.
    events.push_back(strfmt("W%X:%zu", addr, data.size()));
    // The counter rises here, before the comparison, so writes are numbered from 1 and a setting
    // of 0 matches none. The interrupt check below relies on this increment.
    if (refuse_write_number == ++write_count) return BoardAnswer::custom(kWriteCommand, {}, 0x01);
    if (interrupt_at_write == write_count) requestInterrupt();  // Ctrl+C while it is on the line
    for (size_t i = 0; i < data.size(); ++i) flash[addr + i] = data[i];
    return BoardAnswer::custom(kWriteCommand, {});
  }

  std::string file(const Bytes& content, const std::string& name = "image.bin") {
    const fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned. A second call with the same name replaces the file.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    return p.string();
  }

  Bytes flashAt(uint32_t addr, size_t n) {
    Bytes out;
    // 0xEE marks addresses without a write. Checking `count` first keeps `operator[]` from adding
    // entries, which would spoil a later check of `flash.size()`.
    for (size_t i = 0; i < n; ++i) out.push_back(flash.count(addr + i) ? flash[addr + i] : 0xEE);
    return out;
  }

  std::vector<std::string> writes() const {
    std::vector<std::string> w;
    for (const auto& e : events)
      if (e[0] == 'W') w.push_back(e);
    return w;
  }

  FakeTime time;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>(&time);
  FakeBoard board{line};
  ZigbeeClass zb{13, std::make_shared<AshClass>(time, [this](const std::string& n, int b) {
                   return test::makeFakePort(line, n, b, /*raise=*/true);
                 })};
  std::ostringstream out;
  std::vector<std::string> events;
  std::map<uint32_t, uint8_t> flash;
  int write_count = 0;
  int refuse_write_number = 0;
  int interrupt_at_write = 0;
  fs::path dir;
};

TEST_F(LoadFileTest, HundredBytesWithoutAreaGoToTheGivenAddressInPiecesWithProgressFirst) {
  const Bytes image = imageBytes(100);
  EXPECT_EQ(zb.loadFileFunc(file(image), 0x78000, {}, {}, {}), 0x78000u);
  // 100 bytes split into 48, 48 and 4. Progress comes before each piece and states what is already
  // done, so 100 is not reported.
  EXPECT_EQ(events, (std::vector<std::string>{"PWriting data:0", "W78000:48", "PWriting data:48",
                                              "W78030:48", "PWriting data:96", "W78060:4"}));
  EXPECT_EQ(flashAt(0x78000, 100), image);
  const std::string text = out.str();
  ASSERT_EQ(text.find(stepLine("Openning file", "OK")), 0u);
  EXPECT_TRUE(text.ends_with(stepLine("Writing data", "OK")));
  EXPECT_NE(text.find("(96%)"), std::string::npos);
  EXPECT_EQ(text.find("(100%)"), std::string::npos);  // the step line overwrites the last bar
}

struct PlacementCase {
  const char* name;
  int64_t base_min, base_max, page_size;
  size_t size;
  std::optional<uint32_t> start;  // nullopt: refused with `log`
  const char* log;
};

// With an area, the start is its end minus the size rounded up to whole pages, and the given
// 0x78000 is ignored. 10000 bytes need two pages of 0x2000, so the start is 0x80000 - 0x4000 =
// 0x7C000; 16385 bytes need three and no longer fit into 0x4000.
TEST_F(LoadFileTest, PlacementAtTheTopOfTheAreaAndItsRefusals) {
  const PlacementCase cases[] = {
      {"rounded up to whole pages", 0x40000, 0x80000, 0x2000, 10000, 0x7C000, ""},
      {"exact fit starts at the minimum", 0x7C000, 0x80000, 0x2000, 0x4000, 0x7C000, ""},
      {"empty area, empty file", 0x80000, 0x80000, 0x2000, 0, 0x80000, ""},
      {"area above 2 GiB, empty file", 0x80000000LL, 0x80004000LL, 0x2000, 0, 0x80004000u, ""},
      {"one page more than the area",
       0x7C000,
       0x80000,
       0x2000,
       16385,
       {},
       "The file size is too large"},
      {"empty area, one byte", 0x80000, 0x80000, 0x2000, 1, {}, "The file size is too large"},
      {"a 2 GiB page does not fit a 1 GiB area",
       0,
       0x40000000,
       0x80000000LL,
       1,
       {},
       "The file size is too large"},
      {"inverted area",
       0x80000,
       0x40000,
       0x2000,
       1,
       {},
       "Invalid image_base_max or image_base_min"},
      {"negative minimum", -1, 0x40000, 0x2000, 1, {}, "Invalid image_base_max or image_base_min"},
      {"page size 0", 0x40000, 0x80000, 0, 100, {}, "Invalid page_size: 0x0 is not a power of two"},
      {"page size 0x3000",
       0x40000,
       0x80000,
       0x3000,
       100,
       {},
       "Invalid page_size: 0x3000 is not a power of two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // The fixture outlives each case, so the records of the previous one must go.
    events.clear();
    out.str("");
    const auto start =
        zb.loadFileFunc(file(imageBytes(c.size)), 0x78000, c.base_min, c.base_max, c.page_size);
    EXPECT_EQ(start, c.start);
    // Opening comes before placement, so this step reports OK even when the placement is refused.
    EXPECT_EQ(out.str().find(stepLine("Openning file", "OK")), 0u);
    if (c.start) {
      if (c.size > 0) {
        EXPECT_EQ(writes().front(), strfmt("W%X:48", *c.start));
      }
      EXPECT_TRUE(out.str().ends_with(stepLine("Writing data", "OK")));
    } else {
      EXPECT_TRUE(events.empty());  // neither progress nor a write
      EXPECT_TRUE(log.has(std::string("CRITICAL ") + c.log)) << log.text();
    }
  }
}

TEST_F(LoadFileTest, EmptyFileWritesNothingShowsNoBarAndReturnsTheStart) {
  EXPECT_EQ(zb.loadFileFunc(file({}), 0x78000, {}, {}, {}), 0x78000u);
  // No bytes need no pages, so the start is the very end of the area.
  EXPECT_EQ(zb.loadFileFunc(file({}), 0x78000, 0x40000, 0x80000, 0x2000), 0x80000u);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(out.str(), stepLine("Openning file", "OK") + stepLine("Writing data", "OK") +
                           stepLine("Openning file", "OK") + stepLine("Writing data", "OK"));
}

TEST_F(LoadFileTest, UnreadableFileIsRefusedBeforeAnyOutput) {
  for (const std::string& name : {(dir / "missing.bin").string(), dir.string()}) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_EQ(zb.loadFileFunc(name, 0x78000, {}, {}, {}), std::nullopt);
    EXPECT_TRUE(log.has("CRITICAL Invalid open file"));
  }
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(events.empty());
}

// An image must be shorter than 4 MiB; a package may add its own structure to that. The files
// are sparse: a refusal must come before reading.
TEST_F(LoadFileTest, FilesLargerThanAnyImageAreRefusedBeforeReading) {
  const struct {
    uintmax_t size;
    // True when the file is to be read as a package, which allows a larger size: exactly 4 MiB is
    // refused as an image, but as a package it gets as far as the decoder.
    bool boot;
    const char* log;
  } cases[] = {
      {4194304, false, "CRITICAL Invalid open file"},
      {4194304, true, "CRITICAL Invalid pkqvo file"},  // read, then refused by the decoder
      {4194304 + 64 * 1024 + 1, true, "CRITICAL Invalid open file"},
      {uintmax_t{3} << 30, true, "CRITICAL Invalid open file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = file({});
    fs::resize_file(name, c.size);
    LogCapture log;
    EXPECT_EQ(zb.loadFileFunc(name, 0x78000, {}, {}, {}, c.boot), std::nullopt);
    EXPECT_TRUE(log.has(c.log)) << log.text();
  }
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(events.empty());
}

TEST_F(LoadFileTest, RefusedWriteStopsAtOnceAndLeavesTheProgressLineOpen) {
  LogCapture log;
  refuse_write_number = 2;
  EXPECT_EQ(zb.loadFileFunc(file(imageBytes(200)), 0x78000, {}, {}, {}), std::nullopt);
  // 200 bytes would take five pieces; nothing follows the refused second one.
  EXPECT_EQ(writes(), (std::vector<std::string>{"W78000:48", "W78030:48"}));
  EXPECT_TRUE(log.has("CRITICAL Invalid writeNVM: 0x00000001"));
  // 48 of 200 bytes were done when the last bar was drawn, and no step line closes it.
  EXPECT_TRUE(out.str().ends_with("(24%)"));
  ASSERT_TRUE(zb.transferFailure());
  EXPECT_EQ(zb.transferFailure()->status, 0x01) << "the board's own refusal is kept";
  EXPECT_EQ(flashAt(0x78000, 48), Bytes(imageBytes(48)));
}

TEST_F(LoadFileTest, InterruptFinishesThePieceUnderWayThenEndsTheBarAndKeepsTheAddress) {
  LogCapture log;
  // Raised while the board handles the second piece, which is still stored and confirmed. Two
  // pieces are 96 bytes, so the next address is 0x78060.
  interrupt_at_write = 2;
  EXPECT_EQ(zb.loadFileFunc(file(imageBytes(200)), 0x78000, {}, {}, {}), std::nullopt);
  EXPECT_EQ(writes(), (std::vector<std::string>{"W78000:48", "W78030:48"}));
  EXPECT_EQ(flashAt(0x78000, 96), Bytes(imageBytes(96)));
  EXPECT_TRUE(out.str().ends_with(stepLine("Writing data", "INTERRUPTED"))) << out.str();
  EXPECT_TRUE(log.has("CRITICAL Writing data interrupted at 0x00078060"));
  const auto& f = zb.transferFailure();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, TransferFailure::Kind::Interrupted);
  EXPECT_EQ(f->start, 0x78000u);
  EXPECT_EQ(f->reached, 0x78060u);
  EXPECT_EQ(f->total, 200u);
  EXPECT_FALSE(interruptRequested()) << "the interrupt belonged to the transfer";
}

// The frame types of each host write, e.g. "ACK DATA".
std::vector<std::string> framesPerWrite(const std::vector<Bytes>& writes) {
  std::vector<std::string> out;
  for (const Bytes& w : writes) {
    // A new decoder per write means a frame must lie within one write to be counted.
    ash::FrameDecoder decoder;
    std::string types;
    for (ByteSpan rest = w; !rest.empty();) {
      const auto fed = decoder.feed(rest);
      // One write may hold several frames, so decoding goes on with the bytes behind those
      // consumed; without this step the loop would not end.
      rest = rest.subspan(fed.consumed);
      if (!fed.raw) continue;
      const int type = ash::parseFrame(*fed.raw).type;
      types += std::string(types.empty() ? "" : " ") + (type == ash::FRAME_TYPE_DATA  ? "DATA"
                                                        : type == ash::FRAME_TYPE_ACK ? "ACK"
                                                                                      : "?");
    }
    out.push_back(types);
  }
  return out;
}

// Each reply's ACK rides with the next piece, so the line carries one write per exchange; the
// last reply's ACK still goes out before the transfer returns, however it ends.
TEST_F(LoadFileTest, EachPieceCarriesTheAckOfThePreviousReplyInOneWrite) {
  const struct {
    const char* name;
    int refuse_at, interrupt_at;
    size_t pieces;
  } cases[] = {{"complete", 0, 0, 5}, {"refused", 2, 0, 2}, {"interrupted", 0, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line->writes.clear();
    board.acks.clear();
    // Both settings count from the first write of a transfer, so the counter restarts with each
    // case.
    write_count = 0;
    refuse_write_number = c.refuse_at;
    interrupt_at_write = c.interrupt_at;
    zb.loadFileFunc(file(imageBytes(200)), 0x78000, {}, {}, {});
    std::vector<std::string> expected{"DATA"};
    // In the complete case 200 bytes make 5 pieces: one DATA, four ACK DATA and a closing ACK.
    expected.insert(expected.end(), c.pieces - 1, "ACK DATA");
    expected.push_back("ACK");
    EXPECT_EQ(framesPerWrite(line->writes), expected);
    ASSERT_EQ(board.acks.size(), c.pieces);
    // The number has three bits and wraps from 7 to 0. Its start depends on earlier traffic, so
    // each value is compared with the one before.
    for (size_t i = 1; i < board.acks.size(); ++i)  // ackNum counts the board's frames
      EXPECT_EQ(board.acks[i] & 0x07, (board.acks[i - 1] + 1) & 0x07);
  }
}

// Outside a transfer the ACK goes out as soon as the reply is in, as before.
TEST_F(LoadFileTest, AckOutsideATransferIsSentAtOnce) {
  board.script.push_back(BoardAnswer::custom(kWriteCommand, {}));
  line->writes.clear();
  ASSERT_EQ(zb.writeNVM(0x78000, imageBytes(8)), true);
  EXPECT_EQ(framesPerWrite(line->writes), (std::vector<std::string>{"DATA", "ACK"}));
}

TEST_F(LoadFileTest, BootPackageSendsOnlyTheInnerPackage) {
  const Bytes image = imageBytes(300);
  pkqvo::PackageRecipe recipe;
  recipe.timestamp = 1700000000;
  const auto enveloped = pkqvo::buildPackage(image, recipe);
  // Same image and recipe without the envelope, which gives the bytes expected in `flash`. The
  // fixed timestamp keeps the two builds comparable.
  recipe.envelope = false;
  const auto inner = pkqvo::buildPackage(image, recipe);
  ASSERT_TRUE(enveloped.ok() && inner.ok());
  ASSERT_GT(enveloped.data.size(), inner.data.size());

  const auto start = zb.loadFileFunc(file(enveloped.data), 0x78000, 0x40000, 0x80000, 0x2000, true);
  // The inner package fits into one page of 0x2000 bytes, so it starts at 0x7E000.
  EXPECT_EQ(start, 0x80000u - 0x2000u);
  EXPECT_EQ(flashAt(*start, inner.data.size()), inner.data);
  EXPECT_EQ(flash.size(), inner.data.size());
}

TEST_F(LoadFileTest, DamagedPackageIsRefusedWithoutWrites) {
  pkqvo::PackageRecipe recipe;
  Bytes damaged = pkqvo::buildPackage(imageBytes(300), recipe).data;
  // Flipping one bit in the middle is enough for the decoder to refuse the package, before even
  // the opening step is printed.
  damaged[damaged.size() / 2] ^= 0x01;
  LogCapture log;
  EXPECT_EQ(zb.loadFileFunc(file(damaged), 0x78000, {}, {}, {}, true), std::nullopt);
  EXPECT_TRUE(log.has("CRITICAL Invalid pkqvo file"));
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace qvo
