// The simulated board driven byte by byte, as the host's link layers would drive it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "board.hpp"
#include "info_block.hpp"
#include "zigbee/ash_frame.hpp"
#include "zigbee/board_info.hpp"

namespace pomelo {
namespace {

namespace ash = qvo::ash;
using std::chrono::milliseconds;

// Takes the first buffer by value, so the caller's own copy stays as it was while the result is
// built by appending.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The host's side: frames what it sends and splits what the board answers into frames.
class Host {
 public:
  explicit Host(BoardConfig cfg = {}) : board(std::move(cfg), now) {}

  // The clock does not move here: the result holds only what the board puts out at the current
  // time. Output that falls due later is fetched with advance() and then output().
  std::vector<ash::ParsedFrame> send(const Bytes& wire) {
    board.receive(wire, now);
    return frames(board.takeOutput());
  }
  // Bytes in, the board's bytes out, without ASH framing (modem mode).
  Bytes raw(const Bytes& wire) {
    board.receive(wire, now);
    return board.takeOutput();
  }
  // The leading 0x1A is the ASH cancel byte, which discards a half-received frame so the RST
  // behind it is read from a clean start.
  std::vector<ash::ParsedFrame> reset() { return send(cat({0x1A}, ash::_rst_frame())); }
  std::vector<ash::ParsedFrame> data(const Bytes& ezsp) {
    const Bytes wire = ash::_frame_data(ezsp, frm_, 0);
    // Frame numbers have three bits, so 7 is followed by 0.
    frm_ = (frm_ + 1) & 7;
    return send(wire);
  }
  // One EZSP command; the reply's parameters when exactly one DATA frame answered it.
  std::optional<Bytes> command(uint16_t frame_id, const Bytes& params) {
    // Builds the extended EZSP header: sequence, two control bytes, then the frame id low byte
    // first. Id 0x0047 with sequence 3 goes out as 03 00 01 47 00, and its reply must start 03 80
    // 01 47 00.
    const uint8_t seq = seq_++;
    const auto replies =
        data(cat({seq, 0x00, 0x01, uint8_t(frame_id & 0xFF), uint8_t(frame_id >> 8)}, params));
    // No reply, several replies, another frame type and a short payload all end in nullopt. A test
    // that must tell these apart calls data() and looks at the frames itself.
    if (replies.size() != 1 || replies[0].type != ash::FRAME_TYPE_DATA ||
        replies[0].payload.size() < 5)
      return std::nullopt;
    const Bytes& p = replies[0].payload;
    EXPECT_EQ(p[0], seq);
    EXPECT_EQ((Bytes{p.begin() + 1, p.begin() + 5}),
              (Bytes{0x80, 0x01, uint8_t(frame_id & 0xFF), uint8_t(frame_id >> 8)}));
    return Bytes(p.begin() + 5, p.end());
  }
  // A board command in a custom frame; the custom frame's reply parameters.
  std::optional<Bytes> custom(const Bytes& payload) {
    // The payload is preceded by its length in one byte. A full 48-byte flash write has 6 header
    // bytes, so its length byte is 54.
    return command(0x47, cat({static_cast<uint8_t>(payload.size())}, payload));
  }
  // Moves the clock before ticking, so an event due exactly at the new time counts as reached.
  // What the board sends stays queued until output() or the next send() takes it.
  void advance(milliseconds d) {
    now += d;
    board.tick(now);
  }
  Bytes output() { return board.takeOutput(); }

  // The decoder is new on each call, so a frame must arrive complete within one batch of output.
  // The check at the end therefore runs for every exchange that goes through send().
  static std::vector<ash::ParsedFrame> frames(const Bytes& wire) {
    std::vector<ash::ParsedFrame> out;
    ash::FrameDecoder decoder;
    for (uint8_t b : wire)
      if (auto raw = decoder.push(b)) out.push_back(ash::parseFrame(*raw));
    EXPECT_TRUE(decoder.pending().empty()) << "the board left a frame unfinished";
    return out;
  }

  // Must stay declared before board: members are initialized in declaration order, and the
  // constructor hands this value to the board.
  TimePoint now = TimePoint{} + std::chrono::hours(1);
  Board board;

 private:
  // Number of the next DATA frame. reset() leaves it alone, so commands after a restart go on
  // counting from the old number.
  int frm_ = 0;
  uint8_t seq_ = 0;
};

// Until a reset has been seen the board answers DATA with an ERROR frame, so tests that are not
// about linking start from here.
Host linkedHost(BoardConfig cfg = {}) {
  Host host(std::move(cfg));
  host.reset();
  return host;
}

// The address goes out as three bytes, high byte first: 0x78030 becomes 07 80 30. The data length
// sits at index 5 and has one byte, which one test overwrites to make the command lie.
Bytes writeCmd(uint32_t address, const Bytes& data) {
  return cat({0x2B, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0,
              uint8_t(data.size())},
             data);
}

// Unlike a write, a read carries its length in two bytes, high byte first: 49 becomes 00 31.
Bytes readCmd(uint32_t address, uint16_t length) {
  return {0x2A,
          uint8_t(address >> 16),
          uint8_t(address >> 8),
          uint8_t(address),
          uint8_t(length >> 8),
          uint8_t(length)};
}

// The address is four bytes, low byte first, the reverse of the read and write commands: 0x7C000
// becomes 00 C0 07 00.
Bytes handoverCmd(uint8_t sub, uint32_t address) {
  return {0xF8,
          sub,
          uint8_t(address),
          uint8_t(address >> 8),
          uint8_t(address >> 16),
          uint8_t(address >> 24)};
}

// The custom-frame reply for a successful command: status 0, then the reply of L bytes.
Bytes okReply(const Bytes& body) {
  // For the body 2B 00 this gives 00 02 2B 00. The single status byte fits only protocol versions
  // below 14; tests of later versions put the wider status together themselves.
  return cat({0x00, static_cast<uint8_t>(body.size())}, body);
}

// Expects status, length, echo and then the block, so the echo is looked for at index 2. With the
// four-byte status of protocol 14 and later that index holds a status byte, and the result would
// be nullopt.
std::optional<qvo::BoardInfo> readInfo(Host& host) {
  const auto reply = host.custom(readCmd(INFO_BLOCK_ADDR, 49));
  if (!reply || reply->size() < 3 || (*reply)[0] != 0 || (*reply)[2] != 0x2A) return std::nullopt;
  return qvo::decodeBoardInfo(Bytes(reply->begin() + 3, reply->end()));
}

// Steps of 7 run through all 256 byte values before repeating, so in images up to that size no two
// bytes are equal and a misplaced piece changes the content.
Bytes image(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// Cuts the image into pieces of 48 bytes, the most the board takes in one write; 100 bytes go out
// as 48, 48 and 4. A failed assertion leaves only this helper, and the calling test runs on.
void writeImage(Host& host, uint32_t address, const Bytes& data) {
  for (size_t i = 0; i < data.size(); i += 48) {
    const Bytes piece(data.begin() + i, data.begin() + std::min(data.size(), i + 48));
    ASSERT_EQ(host.custom(writeCmd(address + i, piece)), okReply({0x2B, 0x00}));
  }
}

// ---- ASH link -------------------------------------------------------------------------------

TEST(PomeloSimAsh, ResetIsAnsweredWithRstackOfVersion2AndTheReason) {
  BoardConfig cfg;
  cfg.reset_reason = 0x02;
  Host host(cfg);
  const auto frames = host.reset();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, ash::FRAME_TYPE_RST_ACK);
  EXPECT_TRUE(frames[0].crc_ok);
  EXPECT_EQ(frames[0].unstuffed[1], 0x02);  // ASH version
  EXPECT_EQ(frames[0].unstuffed[2], 0x02);  // reason
}

TEST(PomeloSimAsh, EachDataFrameGetsOneDataReplyThatAcknowledgesIt) {
  Host host = linkedHost();
  // Ten rounds take the three-bit numbers past their wrap: for i = 7 the reply is number 7 and
  // acknowledges with 0, and for i = 8 it is number 0 again.
  for (int i = 0; i < 10; ++i) {
    const auto frames = host.data({uint8_t(i), 0x00, 0x00, 13});
    ASSERT_EQ(frames.size(), 1u) << "no ACK frame may come before the reply";
    ASSERT_EQ(frames[0].type, ash::FRAME_TYPE_DATA);
    EXPECT_EQ(ash::ackNumOf(frames[0].control()), (i + 1) % 8);
    EXPECT_EQ(ash::frmNumOf(frames[0].control()), i % 8);
  }
  // The tenth reply carried number 1, so 2 acknowledges everything sent. That is why even the NAK
  // brings nothing back.
  EXPECT_TRUE(host.send(ash::_ack_frame(2)).empty());
  EXPECT_TRUE(host.send(ash::_nak_frame(2)).empty());
}

TEST(PomeloSimAsh, DataBeforeResetGetsErrorAndBadCrcGetsNak) {
  // Built without linkedHost() on purpose, as the DATA frame has to arrive before any reset.
  Host host;
  auto frames = host.data({0, 0x00, 0x00, 13});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, ash::FRAME_TYPE_ERROR);

  host.reset();
  // Framed by hand because data() has already moved the host's counter to 1, while this frame is
  // to be number 0. The bit is flipped after framing, so the CRC no longer matches.
  Bytes damaged = ash::_frame_data(Bytes{1, 0x00, 0x00, 13}, 0, 0);
  damaged[1] ^= 0x01;
  frames = host.send(damaged);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, ash::FRAME_TYPE_NAK);
  EXPECT_EQ(host.board.record().bad_frames, 1u);
}

// A NAK names the frame the host wants again: the board resends that frame with the reTx bit
// and the same payload. A NAK whose number acknowledges the frame (the tool's own) asks for
// nothing, and a retransmitted host frame already taken is acknowledged, not run twice.
TEST(PomeloSimAsh, NakNamingTheLastFrameGetsItResent) {
  Host host = linkedHost();
  const auto reply = host.data({0x01, 0x00, 0x00, 13});
  ASSERT_EQ(reply.size(), 1u);
  const int frm = ash::frmNumOf(reply[0].control());

  auto again = host.send(ash::_nak_frame(frm));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].type, ash::FRAME_TYPE_DATA);
  EXPECT_TRUE(ash::reTxOf(again[0].control()));
  EXPECT_EQ(ash::frmNumOf(again[0].control()), frm);
  EXPECT_EQ(again[0].payload, reply[0].payload);
  EXPECT_EQ(host.board.record().resent_frames, 1u);

  // The order of these two matters. The first NAK names the number after the reply and so
  // acknowledges it; only then does the second, which a moment ago brought a resend, stay
  // unanswered.
  EXPECT_TRUE(host.send(ash::_nak_frame((frm + 1) & 7)).empty()) << "acknowledges the frame";
  EXPECT_TRUE(host.send(ash::_nak_frame(frm)).empty()) << "acknowledged already";

  const auto next = host.data({0x02, 0x00, 0x00, 13});
  ASSERT_EQ(next.size(), 1u);
  // The previous command went out as frame 1, so this repeats it under the same number with the
  // retransmission flag set. The board has now received three DATA frames but run two commands.
  const auto duplicate = host.send(ash::_frame_data(Bytes{0x02, 0x00, 0x00, 13}, 1, 0, true));
  ASSERT_EQ(duplicate.size(), 1u);
  EXPECT_EQ(duplicate[0].type, ash::FRAME_TYPE_ACK);
  EXPECT_EQ(host.board.record().ezsp_commands, 2u);
}

TEST(PomeloSimAsh, GarbageNeverBreaksTheLink) {
  // The fixed seed gives the same junk on every run, so a failing round number can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    Host host = linkedHost();
    Bytes junk(1 + random() % 700);
    for (auto& b : junk) b = static_cast<uint8_t>(random());
    // The answer is not compared, but send() still checks that whatever the board replied to the
    // junk consists of complete frames.
    host.send(junk);
    host.send({0x1A});
    const auto frames = host.reset();  // whatever came before, a reset brings the link back
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, ash::FRAME_TYPE_RST_ACK);
    EXPECT_TRUE(readInfo(host).has_value()) << "round " << round;
  }
}

TEST(PomeloSimAsh, OversizedFrameIsDroppedAndCounted) {
  Host host = linkedHost();
  // A run of 0x55 has no flag byte to end a frame, so the board has to give up on length alone. It
  // does so without a NAK.
  EXPECT_TRUE(host.send(Bytes(1000, 0x55)).empty());
  EXPECT_TRUE(host.send({0x1A}).empty());  // the host's cancel ends whatever was left
  EXPECT_GE(host.board.record().bad_frames, 1u);
  EXPECT_TRUE(readInfo(host).has_value());
}

// ---- EZSP -----------------------------------------------------------------------------------

TEST(PomeloSimEzsp, VersionAnswersInBothFrameFormats) {
  BoardConfig cfg;
  cfg.protocol_version = 12;
  cfg.stack_type = 2;
  cfg.stack_version = 0x7400;
  Host host = linkedHost(cfg);
  // The short format has a one-byte frame id, so the reply header is three bytes and the versions
  // follow at once. Stack version 0x7400 arrives low byte first as 00 74.
  const auto legacy = host.data({0x05, 0x00, 0x00, 13});
  ASSERT_EQ(legacy.size(), 1u);
  EXPECT_EQ(legacy[0].payload, (Bytes{0x05, 0x80, 0x00, 12, 2, 0x00, 0x74}));
  // The host asks for 13, yet the board reports its own 12.
  EXPECT_EQ(host.command(0x0000, {13}), (Bytes{12, 2, 0x00, 0x74}));
}

TEST(PomeloSimEzsp, UnknownFrameIdIsAnsweredAsInvalidCommand) {
  Host host = linkedHost();
  // Sent through data() because the reply carries id 0x0058 instead of the requested 0x1234, which
  // would fail the echo check in command().
  const auto frames = host.data({0x01, 0x00, 0x01, 0x34, 0x12});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, (Bytes{0x01, 0x80, 0x01, 0x58, 0x00, 0x31}));
}

TEST(PomeloSimEzsp, ManufacturingTokensAndRadioPower) {
  BoardConfig cfg;
  cfg.mfg_string = tokenText("MFG");
  cfg.board_name = Bytes{0xFF, 0xFE};
  Host host = linkedHost(cfg);
  // A token reply starts with its length, here the 16 bytes that tokenText() pads to. A token that
  // is unknown or cannot be read comes back as the single length byte 0.
  EXPECT_EQ(host.command(0x0B, {1}), cat({16}, tokenText("MFG")));
  EXPECT_EQ(host.command(0x0B, {2}), (Bytes{2, 0xFF, 0xFE}));
  EXPECT_EQ(host.command(0x0B, {9}), Bytes{0});
  // The power is a signed byte: 0xF6 is 246, and 246 - 256 = -10.
  EXPECT_EQ(host.command(0x99, {0xF6}), Bytes{0});
  EXPECT_EQ(host.board.record().radio_power_dbm, -10);

  // The first board works on its own copy of the configuration, so this change reaches only the
  // next one.
  cfg.token_mode = TokenMode::Error;
  Host failing = linkedHost(cfg);
  EXPECT_EQ(failing.command(0x0B, {1}), Bytes{0});
}

// From protocol version 14 on every reply status takes four bytes, little-endian; the version
// reply and the token reads carry none and stay as they are.
TEST(PomeloSimEzsp, StatusesFollowTheProtocolVersion) {
  const struct {
    uint8_t version;
    Bytes ok, refused;
  } cases[] = {
      {13, {0x00}, {0x70}},
      {14, {0x00, 0x00, 0x00, 0x00}, {0x70, 0x00, 0x00, 0x00}},
      {16, {0x00, 0x00, 0x00, 0x00}, {0x70, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    BoardConfig cfg;
    cfg.protocol_version = c.version;
    Host host = linkedHost(cfg);
    EXPECT_EQ(host.command(0x99, {0x05}), c.ok) << int(c.version);
    // Function 0x55 is unknown, so the reply is the refusal status, length 1 and the echo: 70 01
    // 55 at version 13, 70 00 00 00 01 55 from version 14 on.
    EXPECT_EQ(host.custom({0x55}), cat(c.refused, {0x01, 0x55})) << int(c.version);
    EXPECT_EQ(host.custom(writeCmd(0x7C000, {0x7E})), cat(c.ok, {0x02, 0x2B, 0x00}))
        << int(c.version);
    EXPECT_EQ(host.command(0x0000, {c.version}), (Bytes{c.version, 2, 0x00, 0x74}));
    EXPECT_EQ(host.command(0x0B, {2}), cat({16}, tokenText("Pomelo")));
  }
}

// ---- Board command set ----------------------------------------------------------------------

TEST(PomeloSimCommands, InformationBlockHasTheConfiguredLengthAndFields) {
  struct Case {
    size_t length;
    bool image_area, family, flags;
  };
  // The lengths sit where the decoder gains fields: 53 adds the SE version, 63 the image area, 65
  // the family name and 70 the flags. A field past the end of the block must read as absent, or as
  // 0 for the SE version.
  for (const Case c :
       {Case{49, false, false, false}, Case{53, false, false, false}, Case{63, true, false, false},
        Case{65, true, true, false}, Case{70, true, true, true}}) {
    BoardConfig cfg;
    cfg.info.block_length = c.length;
    cfg.info.sdk_version = 0x0203000A;
    cfg.info.se_version = 0x01020304;
    cfg.info.bootloader_version = 0x02030003;
    cfg.info.flags = 0x02;
    Host host = linkedHost(cfg);
    // Asks for 49 bytes whatever the block's length; the board still returns the whole block. The
    // three extra bytes are status, length and echo, so a block of 70 gives a reply of 73.
    const auto reply = host.custom(readCmd(INFO_BLOCK_ADDR, 49));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), c.length + 3);
    EXPECT_EQ((*reply)[1], c.length + 1) << "length byte counts the echo and the block";
    const auto info = qvo::decodeBoardInfo(Bytes(reply->begin() + 3, reply->end()));
    ASSERT_TRUE(info) << c.length;
    EXPECT_EQ(info->sdk_version, 0x0203000Au);
    EXPECT_EQ(info->bootloader_version, 0x02030003u);
    EXPECT_EQ(info->se_version, c.length >= 53 ? 0x01020304u : 0u);
    EXPECT_EQ(info->image_base_max.has_value(), c.image_area) << c.length;
    EXPECT_EQ(info->family_name.value_or(""), c.family ? "EFR32MG21" : "") << c.length;
    EXPECT_EQ(info->b_user_data_pin_valid.has_value(), c.flags) << c.length;
    EXPECT_FALSE(info->b_user_data_valid.has_value());
  }
}

TEST(PomeloSimCommands, DefaultSerialNumberRecordIsValid) {
  Host host = linkedHost();
  const auto info = readInfo(host);
  ASSERT_TRUE(info);
  EXPECT_TRUE(qvo::DeviceSnClass(info->sn_raw).is_valid);
}

TEST(PomeloSimCommands, FlashWritesReadBackAndBadWritesAreRefused) {
  BoardConfig cfg;
  // The first write ends at 0x7802F and stays clear of this address; the later one at 0x78030 runs
  // to 0x7805F and covers it.
  cfg.refuse_write_at = 0x78040;
  cfg.refuse_write_status = 0x05;
  Host host = linkedHost(cfg);
  const Bytes data = image(48);
  EXPECT_EQ(host.custom(writeCmd(0x78000, data)), okReply({0x2B, 0x00}));
  // Starts four bytes below the written area, so the reply shows erased 0xFF first and then the
  // image from its first byte.
  EXPECT_EQ(host.custom(readCmd(0x77FFC, 8)),
            okReply({0x2A, 0xFF, 0xFF, 0xFF, 0xFF, data[0], data[1], data[2], data[3]}));

  EXPECT_EQ(host.custom(writeCmd(0x78030, data)), (Bytes{0x05, 1, 0x2B}))
      << "covers the refused address";
  EXPECT_EQ(host.custom(writeCmd(0x78100, image(49))), (Bytes{0x02, 1, 0x2B}))
      << "more than 48 bytes";
  // Four data bytes follow, but the length byte at index 5 is changed to claim five.
  Bytes lying = writeCmd(0x78100, image(4));
  lying[5] = 5;
  EXPECT_EQ(host.custom(lying), (Bytes{0x02, 1, 0x2B})) << "length field disagrees";
  EXPECT_EQ(host.custom({0x77}), (Bytes{0x70, 1, 0x77})) << "unknown function";
  // Of the four writes sent, one landed and one hit the refused address. The two malformed ones
  // appear in neither count.
  EXPECT_EQ(host.board.record().flash_writes, 1u);
  EXPECT_EQ(host.board.record().refused_writes, 1u);
}

TEST(PomeloSimCommands, OptionRepliesCarryTheConfiguredStatus) {
  // The values are recorded in both rounds, so a refusing status does not keep the board from
  // noting what was asked.
  for (uint8_t status : {0x00, 0x07}) {
    BoardConfig cfg;
    cfg.uart_status = cfg.pti_status = cfg.radiotest_status = status;
    cfg.raw_power_accept = status;
    Host host = linkedHost(cfg);
    // The baud rate is sent low byte first: 00 C2 01 00 is 0x1C200, or 115200.
    EXPECT_EQ(host.custom({0xF8, 5, 0x00, 0xC2, 0x01, 0x00}), okReply({0xF8, 5, status}));
    EXPECT_EQ(host.custom({0xF8, 10, 1, 1, 0x00, 0x08, 0x07, 0x00}),
              okReply({0xF8, 10, 1, 1, status}));
    // The duration goes the other way round, high byte first: 00 00 03 E8 is 1000 ms.
    EXPECT_EQ(host.custom({0xF8, 11, 4, 0xF9, 11, 180, 0x00, 0x00, 0x03, 0xE8}),
              okReply({0xF8, 11, status}));
    EXPECT_EQ(host.custom({0x0B, 4, 0x20, 0}), okReply({0x0B, 4, status}));
    const BoardRecord& r = host.board.record();
    EXPECT_EQ(r.uart_baudrate, 115200u);
    ASSERT_TRUE(r.pti && r.radio_test);
    EXPECT_EQ(r.pti->rate, 460800u);
    EXPECT_EQ(r.radio_test->channel, 11);
    EXPECT_EQ(r.radio_test->power, 180);
    EXPECT_EQ(r.radio_test->time_ms, 1000u);
    EXPECT_EQ(r.radio_power_raw, 0x20);
  }
}

TEST(PomeloSimCommands, TruncatedCommandsGetBadArgument) {
  Host host = linkedHost();
  for (const Bytes& cmd :
       {Bytes{0x2A, 0xFF}, Bytes{0x2B, 0x07}, Bytes{0xF8}, Bytes{0xF8, 5, 1}, Bytes{0xF8, 10, 1},
        Bytes{0xF8, 11, 5}, Bytes{0xF8, 15, 0}, Bytes{0xF4, 0}}) {
    const auto reply = host.custom(cmd);
    ASSERT_TRUE(reply) << int(cmd[0]);
    EXPECT_EQ((*reply)[0], 0x02) << int(cmd[0]);
  }
  // Two of the truncated commands are cut-off hand-overs. They must neither restart the board nor
  // leave a record.
  EXPECT_EQ(host.board.mode(), Board::Mode::Ash);
  EXPECT_TRUE(host.board.record().handovers.empty());
}

// ---- Hand-overs and restarts ----------------------------------------------------------------

TEST(PomeloSimUpgrade, HandOverRestartsSilentlyAndComesBackWithAHigherVersion) {
  struct Case {
    uint8_t sub;
    const char* kind;
    // Points to the field that the case's hand-over must raise, so one test body serves both
    // kinds.
    uint32_t qvo::BoardInfo::*version;
  };
  for (const Case c : {Case{15, "update", &qvo::BoardInfo::sdk_version},
                       Case{12, "se", &qvo::BoardInfo::se_version}}) {
    BoardConfig cfg;
    cfg.restart_ms = 700;
    Host host = linkedHost(cfg);
    // The SE case needs a block of at least 53 bytes; with 49 the field reads 0 both before and
    // after.
    const uint32_t before = (*readInfo(host)).*c.version;
    const Bytes data = image(100);
    writeImage(host, 0x7C000, data);
    // Goes through data() so that an empty result really means silence; command() returns nullopt
    // for an unexpected frame as well.
    EXPECT_TRUE(
        host.data({9, 0x00, 0x01, 0x47, 0x00, 6, 0xF8, c.sub, 0x00, 0xC0, 0x07, 0x00}).empty())
        << "no reply";
    EXPECT_EQ(host.board.mode(), Board::Mode::Silent);
    // 600 ms and the later 100 ms add up to exactly restart_ms. The reset sent in between is lost,
    // so the host has to send another one afterwards.
    host.advance(milliseconds(600));
    EXPECT_TRUE(host.reset().empty()) << "still restarting";
    host.advance(milliseconds(100));
    const auto frames = host.reset();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, ash::FRAME_TYPE_RST_ACK);
    EXPECT_EQ((*readInfo(host)).*c.version, before + 1) << c.kind;

    const auto& handovers = host.board.record().handovers;
    ASSERT_EQ(handovers.size(), 1u);
    EXPECT_EQ(handovers[0].kind, c.kind);
    EXPECT_EQ(handovers[0].address, 0x7C000u);
    // The command carries only an address. The board finds the length itself, from the bytes
    // written there without a gap.
    EXPECT_EQ(handovers[0].length, 100u);
    EXPECT_EQ(handovers[0].crc32, crc32(0, data.data(), data.size()));
    EXPECT_EQ(host.board.record().boots, 2u);
  }
}

TEST(PomeloSimUpgrade, NewFirmwareMaySpeakANewerProtocolVersion) {
  BoardConfig cfg;
  cfg.restart_ms = 100;
  cfg.new_protocol_version = 16;
  Host host = linkedHost(cfg);
  EXPECT_EQ(host.command(0x0000, {13}), (Bytes{13, 2, 0x00, 0x74}));
  // The reply is ignored because a hand-over has none. The new protocol version shows only after
  // the restart and a fresh reset.
  host.custom(handoverCmd(15, 0x7C000));
  host.advance(milliseconds(100));
  host.reset();
  EXPECT_EQ(host.command(0x0000, {13}), (Bytes{16, 2, 0x00, 0x74}));
  EXPECT_EQ(host.command(0x99, {0x05}), (Bytes{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(host.board.protocolVersion(), 16);
}

TEST(PomeloSimUpgrade, ConfiguredNewVersionAllowsABoardThatDoesNotUpdate) {
  BoardConfig cfg;
  // Replaces the usual step of one version up, so the restart takes place and the version stays as
  // it was.
  cfg.new_sdk_version = cfg.info.sdk_version;
  cfg.restart_ms = 10;
  Host host = linkedHost(cfg);
  host.custom(handoverCmd(15, 0x78000));
  host.advance(milliseconds(10));
  host.reset();
  EXPECT_EQ(readInfo(host)->sdk_version, cfg.info.sdk_version);
}

TEST(PomeloSimUpgrade, SoftResetInstallsAWrittenImageSilentlyOrWithRstack) {
  BoardConfig cfg;
  cfg.info.block_length = 53;
  cfg.restart_ms = 100;
  Host host = linkedHost(cfg);
  writeImage(host, 0x78000, image(60));
  EXPECT_EQ(host.custom({0x08}), std::nullopt) << "no immediate answer";
  EXPECT_TRUE(host.output().empty());
  host.advance(milliseconds(100));
  host.reset();
  EXPECT_EQ(readInfo(host)->sdk_version, cfg.info.sdk_version + 1);
  ASSERT_EQ(host.board.record().handovers.size(), 1u);
  EXPECT_EQ(host.board.record().handovers[0].kind, "soft_reset");
  // The soft reset names no address, so this one comes from where the image was written.
  EXPECT_EQ(host.board.record().handovers[0].address, 0x78000u);

  cfg.soft_reset = SoftResetMode::Rstack;
  Host eager = linkedHost(cfg);
  // The answer is an RSTACK and not a DATA frame, so command() would drop it. No time passes and
  // no reset is sent before the next read.
  const auto frames = eager.data({1, 0x00, 0x01, 0x47, 0x00, 1, 0x08});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, ash::FRAME_TYPE_RST_ACK);
  EXPECT_TRUE(readInfo(eager).has_value()) << "ready at once";
}

TEST(PomeloSimUpgrade, NeverReturnKeepsTheBoardSilent) {
  BoardConfig cfg;
  cfg.never_return = true;
  cfg.restart_ms = 10;
  Host host = linkedHost(cfg);
  host.custom(handoverCmd(12, 0x78000));
  host.advance(std::chrono::minutes(5));
  EXPECT_EQ(host.board.mode(), Board::Mode::Dead);
  EXPECT_TRUE(host.reset().empty());
  // A caller that sleeps until the next event has no time to wait for, although a restart had been
  // configured.
  EXPECT_EQ(host.board.nextEvent(), std::nullopt) << "nothing to wake up for";
}

TEST(PomeloSimUpgrade, BootloaderHandOverAnswersOnTheSameLink) {
  Host host = linkedHost();
  const uint32_t before = readInfo(host)->bootloader_version;
  const Bytes package = image(200);
  writeImage(host, 0x7E000, package);
  // This hand-over is answered and the link stays up, so the raised version can be read without a
  // wait or a reset.
  EXPECT_EQ(host.custom({0xF4, 0x00, 0xE0, 0x07, 0x00}), okReply({0xF4, 0x00}));
  EXPECT_EQ(readInfo(host)->bootloader_version, before + 1);
  const Handover& h = host.board.record().handovers.at(0);
  EXPECT_EQ(h.kind, "bootloader");
  EXPECT_EQ(h.address, 0x7E000u);
  EXPECT_EQ(h.crc32, crc32(0, package.data(), package.size()));
}

TEST(PomeloSimUpgrade, BootSilenceAndNeverAnswer) {
  BoardConfig cfg;
  cfg.boot_silence_ms = 300;
  // Constructed directly, since the reset in linkedHost() would be swallowed by the boot silence.
  Host slow(cfg);
  EXPECT_TRUE(slow.reset().empty());
  slow.advance(milliseconds(300));
  EXPECT_EQ(slow.reset().size(), 1u);

  cfg.never_answer = true;
  Host dead(cfg);
  dead.advance(std::chrono::hours(1));
  EXPECT_TRUE(dead.reset().empty());
}

// ---- Serial-API modem mode ------------------------------------------------------------------

const Bytes kModemString = {0x01, 0x19, 0x00, 0x2B, 0xAB, 0xCD, 0x00, 0x00, 0x11,
                            0x0B, 0x0F, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0F,
                            0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x26};
// Length 3 counts itself, the type and the function. The last byte is 0xFF XORed with those three:
// FF ^ 03 ^ 00 ^ 08 = F4.
const Bytes kSapiSoftReset = {0x01, 0x03, 0x00, 0x08, 0xF4};

// Modem mode takes two steps: a radio test with option 5, then a soft reset that restarts the
// board into it. The restart time set here overrides the caller's, and tests that restart the
// board again rely on its 50 ms.
Host modemHost(BoardConfig cfg) {
  cfg.restart_ms = 50;
  Host host = linkedHost(cfg);
  EXPECT_TRUE(host.custom({0xF8, 11, 5, 0xF9, 11, 180, 0x00, 0x00, 0x03, 0xE8}));
  EXPECT_EQ(host.custom({0x08}), std::nullopt);
  host.advance(milliseconds(50));
  EXPECT_EQ(host.board.mode(), Board::Mode::Modem);
  return host;
}

// Builds the expected frame from the same configuration the board was given, so changed defaults
// do not break the comparison.
Bytes notificationFrame(const BoardConfig& cfg, uint8_t func = 0x2A) {
  Bytes payload = cat({cfg.notify_x, cfg.notify_channel_index, cfg.notify_rssi}, cfg.notify_frame);
  return sapiFrame(SAPI_REQUEST, func, payload);
}

TEST(PomeloSimModem, OnlyAModemRadioTestLeadsIntoModemMode) {
  BoardConfig cfg;
  cfg.restart_ms = 50;
  Host host = linkedHost(cfg);
  // The same steps as in modemHost() except for option 4 in place of 5, which makes the board come
  // back in ASH mode.
  host.custom({0xF8, 11, 4, 0xF9, 11, 180, 0x00, 0x00, 0x03, 0xE8});
  host.custom({0x08});
  host.advance(milliseconds(50));
  EXPECT_EQ(host.board.mode(), Board::Mode::Ash);
}

TEST(PomeloSimModem, StringIsAcknowledgedAnsweredRecordedThenRadioFramesAreReported) {
  BoardConfig cfg;
  cfg.notify_interval_ms = 100;
  cfg.notify_frame = {0xDE, 0xAD};
  Host host = modemHost(cfg);
  EXPECT_EQ(host.raw(kModemString), cat({SAPI_ACK}, sapiFrame(SAPI_RESPONSE, 0x2B, Bytes{0x01})));
  const ModemRecord& m = host.board.record().modem;
  ASSERT_TRUE(m.string);
  // In the request, AB CD 00 is the address and 00 11 the length 17, followed by that many bytes
  // starting with 0B.
  EXPECT_EQ(m.string->size(), 17u);
  EXPECT_EQ(m.string->front(), 11);
  EXPECT_EQ(m.string_address, 0xABCD00u);

  host.advance(milliseconds(99));
  EXPECT_TRUE(host.output().empty());
  host.advance(milliseconds(1));
  EXPECT_EQ(host.output(), notificationFrame(cfg));
  host.advance(milliseconds(100));
  EXPECT_TRUE(host.output().empty()) << "one at a time: the host has not acknowledged";
  EXPECT_TRUE(host.raw({SAPI_ACK}).empty());
  // One millisecond is enough, because the interval ran out while the board was waiting for the
  // acknowledgement.
  host.advance(milliseconds(1));
  EXPECT_EQ(host.output(), notificationFrame(cfg));
  EXPECT_EQ(m.host_acks, 1u);
}

TEST(PomeloSimModem, MixesInUnknownAndDamagedNotifications) {
  BoardConfig cfg;
  cfg.notify_interval_ms = 10;
  cfg.notify_unknown_every = 2;
  cfg.notify_bad_checksum_every = 3;
  cfg.notify_count = 6;
  Host host = modemHost(cfg);
  host.raw(kModemString);
  std::vector<Bytes> sent;
  // Ten rounds for a limit of six leave room for surplus notifications to show up. The ACK in each
  // round is needed, or the board would stop after the first.
  for (int i = 0; i < 10; ++i) {
    host.advance(milliseconds(10));
    if (Bytes out = host.output(); !out.empty()) sent.push_back(out);
    host.raw({SAPI_ACK});
  }
  ASSERT_EQ(sent.size(), 6u) << "the count limits the notifications";
  for (size_t i = 0; i < sent.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    Bytes expected = notificationFrame(cfg, n % 2 == 0 ? SAPI_FUNC_UNKNOWN_NOTIFY : 0x2A);
    // Only the checksum byte differs in a damaged frame. Number 6 is a multiple of both 2 and 3,
    // so it is unknown and damaged at once.
    if (n % 3 == 0) expected.back() ^= 0x55;
    EXPECT_EQ(sent[i], expected) << "notification " << n;
  }
}

TEST(PomeloSimModem, RequestFaults) {
  struct Case {
    const char* name;
    uint32_t naks, cans;
    bool no_ack;
    std::vector<Bytes> replies;  // to the same request sent again and again
  };
  // Left at its defaults: the cases change only the fault settings, so the notification built from
  // it matches what the board sends after its CAN.
  BoardConfig base;
  const Bytes answer = cat({SAPI_ACK}, sapiFrame(SAPI_RESPONSE, 0x2B, Bytes{0x01}));
  const Case cases[] = {
      {"nak twice", 2, 0, false, {{SAPI_NAK}, {SAPI_NAK}, answer}},
      {"can once", 0, 1, false, {cat({SAPI_CAN}, notificationFrame(base)), answer}},
      {"no ack", 0, 0, true, {{}, {}}},
  };
  for (const Case& c : cases) {
    BoardConfig cfg;
    cfg.modem_nak = c.naks;
    cfg.modem_can = c.cans;
    cfg.modem_no_ack = c.no_ack;
    Host host = modemHost(cfg);
    for (const Bytes& expected : c.replies) EXPECT_EQ(host.raw(kModemString), expected) << c.name;
  }
}

TEST(PomeloSimModem, MalformedFramesAreRejectedWithNak) {
  Host host = modemHost({});
  Bytes wrong = kModemString;
  wrong.back() ^= 1;
  EXPECT_EQ(host.raw(wrong), Bytes{SAPI_NAK});
  EXPECT_EQ(host.raw({0x01, 0x00}), Bytes{SAPI_NAK}) << "length 0";
  // The checksum is right, FF ^ 02 ^ 00 = FD, so the NAK can only come from the missing function
  // id.
  EXPECT_EQ(host.raw({0x01, 0x02, 0x00, 0xFD}), Bytes{SAPI_NAK}) << "no function id";
  // Four bytes of a frame that announces 25 draw no answer yet. Only the 200 ms pause makes the
  // board give up on it.
  EXPECT_TRUE(host.raw({0x01, 0x19, 0x00, 0x2B}).empty());
  host.advance(milliseconds(200));
  EXPECT_EQ(host.output(), Bytes{SAPI_NAK}) << "a stalled frame is truncated";
  EXPECT_TRUE(host.raw({0x33, 0x44}).empty()) << "stray bytes between frames";
  EXPECT_EQ(host.raw(kModemString)[0], SAPI_ACK);
  // Wrong checksum, length 0, missing function id and the stalled frame make four; the stray bytes
  // add none.
  EXPECT_EQ(host.board.record().modem.naks_sent, 4u);
}

TEST(PomeloSimModem, UnacknowledgedNotificationsStopUntilTheHostSpeaks) {
  BoardConfig cfg;
  cfg.notify_interval_ms = 100;
  Host host = modemHost(cfg);
  host.raw(kModemString);
  host.advance(milliseconds(100));
  EXPECT_FALSE(host.output().empty());
  host.advance(milliseconds(1000));
  host.advance(milliseconds(5000));
  EXPECT_TRUE(host.output().empty()) << "nobody listens";
  EXPECT_EQ(host.board.nextEvent(), std::nullopt);
  // The notification was never acknowledged. A new request alone is enough to start the reports
  // again.
  host.raw(kModemString);
  host.advance(milliseconds(100));
  EXPECT_EQ(host.output(), notificationFrame(cfg));
}

TEST(PomeloSimModem, SoftResetGoesBackToAsh) {
  Host host = modemHost({});
  host.raw(kModemString);
  // The board acknowledges and answers before it goes silent, so this reply is the last modem
  // traffic ahead of the restart.
  EXPECT_EQ(host.raw(kSapiSoftReset), cat({SAPI_ACK}, sapiFrame(SAPI_RESPONSE, 0x08, {})));
  EXPECT_EQ(host.board.mode(), Board::Mode::Silent);
  host.advance(milliseconds(50));
  EXPECT_EQ(host.reset().size(), 1u);
  EXPECT_TRUE(readInfo(host).has_value());
  EXPECT_FALSE(host.board.record().modem.active);
}

}  // namespace
}  // namespace pomelo
