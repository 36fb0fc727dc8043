// The simulators' shared air: what a board hears, with what RSSI, and what it sends.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board.hpp"
#include "radio_air.hpp"

namespace pomelo {
namespace {

using std::chrono::milliseconds;

// The tests pass times in by hand as offsets from this point, so none of them has to wait.
const TimePoint kT0 = TimePoint{} + std::chrono::hours(1);

// Power is in tenths of a dBm and loss in whole dB: 180 and 40 mean 18 dBm sent through 40 dB.
AirPacket frameFrom(uint32_t sender, uint8_t channel, int16_t deci_dbm, uint8_t loss) {
  AirPacket p;
  p.channel = channel;
  p.tx_deci_dbm = deci_dbm;
  p.tx_path_loss_db = loss;
  p.sender = sender;
  p.data = {channel, 0x0F, 0x0E};
  return p;
}

RadioConfig radioOf(uint32_t path_loss, RadioFault fault = RadioFault::None, double air_loss = 0,
                    uint64_t seed = 7) {
  RadioConfig cfg;
  cfg.path_loss_db = path_loss;
  cfg.fault = fault;
  cfg.air_loss = air_loss;
  cfg.seed = seed;
  // The radios under test are number 1, so frames meant to come from another board need a
  // different sender.
  cfg.self_id = 1;
  return cfg;
}

// Share of `n` frames heard on channel 11.
double heardShare(RadioReceiver& rx, const AirPacket& p, int n) {
  int heard = 0;
  for (int i = 0; i < n; ++i) heard += rx.hear(p, uint8_t{11}, kT0).has_value();
  return static_cast<double>(heard) / n;
}

// The values probe sign and width: -35 needs a signed field, 200 does not fit a signed byte, and
// 123456 and 500 need more than one byte.
TEST(PomeloSimAir, PacketsCrossAsTheyWereSentAndForeignDatagramsAreDropped) {
  AirPacket p = frameFrom(123456, 26, -35, 200);
  p.kind = AirPacket::Kind::Jam;
  p.jam_ms = 500;
  const auto back = decodeAirPacket(encodeAirPacket(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, p.kind);
  EXPECT_EQ(back->channel, 26);
  EXPECT_EQ(back->tx_deci_dbm, -35);
  EXPECT_EQ(back->tx_path_loss_db, 200);
  EXPECT_EQ(back->sender, 123456u);
  EXPECT_EQ(back->jam_ms, 500u);
  EXPECT_EQ(back->data, p.data);

  Bytes wrong_magic = encodeAirPacket(p);
  wrong_magic[0] ^= 0xFF;
  Bytes unknown_kind = encodeAirPacket(p);
  unknown_kind[3] = 9;
  EXPECT_FALSE(decodeAirPacket(wrong_magic));
  EXPECT_FALSE(decodeAirPacket(unknown_kind));
  EXPECT_FALSE(decodeAirPacket(Bytes(10, 0x50)));
  EXPECT_FALSE(decodeAirPacket(Bytes(15 + kMaxAirData + 1, 0)));
}

TEST(PomeloSimAir, RssiIsPowerLessBothPathLossesWithinTheJitter) {
  struct Case {
    const char* what;
    int16_t deci_dbm;
    uint8_t tx_loss;
    uint32_t rx_loss;
    int rssi;
  };
  // The expected value is power less both losses: 18 - 40 - 40 = -62, 18 - 40 - 65 = -87 and 0 -
  // 30 - 30 = -60 dBm.
  const Case cases[] = {
      {"defaults", 180, 40, 40, -62},
      {"long cable at the receiver", 180, 40, 65, -87},
      {"weak transmitter", 0, 30, 30, -60},
  };
  for (const Case& c : cases) {
    RadioReceiver rx(radioOf(c.rx_loss));
    // Repeated because the jitter differs from frame to frame; each single value has to stay
    // within the bound.
    for (int i = 0; i < 200; ++i) {
      const auto rssi = rx.hear(frameFrom(2, 11, c.deci_dbm, c.tx_loss), uint8_t{11}, kT0);
      ASSERT_TRUE(rssi) << c.what;
      EXPECT_LE(std::abs(*rssi - c.rssi), 2) << c.what;  // 1.5 dB jitter, rounded
    }
  }
}

TEST(PomeloSimAir, OnlyAListeningRadioOnTheChannelHearsAnotherBoard) {
  RadioReceiver rx(radioOf(40));
  const AirPacket p = frameFrom(2, 18, 180, 40);
  EXPECT_TRUE(rx.hear(p, uint8_t{18}, kT0));
  EXPECT_FALSE(rx.hear(p, uint8_t{11}, kT0)) << "another channel";
  EXPECT_FALSE(rx.hear(p, std::nullopt, kT0)) << "not in modem mode";
  EXPECT_FALSE(rx.hear(frameFrom(1, 18, 180, 40), uint8_t{18}, kT0)) << "its own frame";
}

TEST(PomeloSimAir, BrokenRadiosSendOrHearOnlyAsTheirFaultAllows) {
  struct Case {
    RadioFault fault;
    bool sends;
    bool hears;
  };
  const Case cases[] = {{RadioFault::None, true, true},
                        {RadioFault::Dead, false, false},
                        {RadioFault::Deaf, true, false},
                        {RadioFault::Mute, false, true}};
  for (const Case& c : cases) {
    // At 18 - 40 - 40 = -62 dBm the signal is far above the fade, so only the fault can keep a
    // frame from being heard.
    RadioReceiver rx(radioOf(40, c.fault));
    EXPECT_EQ(rx.canSend(), c.sends) << static_cast<int>(c.fault);
    EXPECT_EQ(rx.hear(frameFrom(2, 11, 180, 40), uint8_t{11}, kT0).has_value(), c.hears)
        << static_cast<int>(c.fault);
  }
}

TEST(PomeloSimAir, FramesFadeOutNearTheSensitivity) {
  // The sensitivity lies within a decibel of -100 dBm and the fade spans 6 dB above it.
  struct Case {
    const char* what;
    uint32_t rx_loss;  // with 18 dBm and 40 dB at the sender
    double min_share;
    double max_share;
  };
  // The outer cases leave room for the 1.5 dB jitter: -91 falls to -92.5 at worst, still above a
  // fade that ends at -93 or lower, and -104 rises to -102.5, still below a sensitivity of -101.
  // Inside the fade the result is chance, hence the wide bounds.
  const Case cases[] = {
      {"comfortably heard (-62 dBm)", 40, 1.0, 1.0},
      {"well clear of the fade (-91 dBm)", 69, 1.0, 1.0},
      {"inside the fade (-97 dBm)", 75, 0.2, 0.8},
      {"below the sensitivity (-104 dBm)", 82, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    RadioReceiver rx(radioOf(c.rx_loss));
    const double share = heardShare(rx, frameFrom(2, 11, 180, 40), 2000);
    EXPECT_GE(share, c.min_share) << c.what;
    EXPECT_LE(share, c.max_share) << c.what;
  }
}

TEST(PomeloSimAir, AirLossDropsItsShareAndTheSeedReplaysTheSameLosses) {
  RadioReceiver rx(radioOf(40, RadioFault::None, 0.05));
  const double share = heardShare(rx, frameFrom(2, 11, 180, 40), 4000);
  // Over 4000 frames the share has a standard deviation of about 0.0034, so the tolerance is a
  // little over four of them.
  EXPECT_NEAR(share, 0.95, 0.015);

  auto pattern = [](uint64_t seed) {
    // A new receiver for each call, so that the random sequence starts from the seed again. The
    // RSSI values are compared along with the losses, which covers the jitter too.
    RadioReceiver r(radioOf(40, RadioFault::None, 0.3, seed));
    std::vector<std::optional<int8_t>> out;
    for (int i = 0; i < 64; ++i) out.push_back(r.hear(frameFrom(2, 11, 180, 40), uint8_t{11}, kT0));
    return out;
  };
  EXPECT_EQ(pattern(5), pattern(5));
  EXPECT_NE(pattern(5), pattern(6));
}

TEST(PomeloSimAir, AJammedChannelLosesFramesUntilTheJamLapses) {
  RadioReceiver rx(radioOf(40));
  AirPacket jam = frameFrom(3, 18, 180, 40);
  jam.kind = AirPacket::Kind::Jam;
  jam.jam_ms = 500;
  // The jam is not reported as a frame, but the receiver remembers it until 500 ms after its
  // arrival.
  EXPECT_FALSE(rx.hear(jam, uint8_t{18}, kT0)) << "a jam is no frame";
  EXPECT_TRUE(rx.jammed(18, kT0 + milliseconds(499)));
  EXPECT_FALSE(rx.hear(frameFrom(2, 18, 180, 40), uint8_t{18}, kT0 + milliseconds(100)));
  EXPECT_TRUE(rx.hear(frameFrom(2, 11, 180, 40), uint8_t{11}, kT0 + milliseconds(100)))
      << "other channels are clear";
  // The end is exclusive: at 499 ms the channel is still jammed, at 500 ms it is clear.
  EXPECT_TRUE(rx.hear(frameFrom(2, 18, 180, 40), uint8_t{18}, kT0 + milliseconds(500)));

  RadioReceiver far(radioOf(40));
  AirPacket faint = jam;
  // 18 - 120 - 40 gives -142 dBm at the receiver.
  faint.tx_path_loss_db = 120;  // heard below the sensitivity: no jam
  far.hear(faint, uint8_t{18}, kT0);
  EXPECT_FALSE(far.jammed(18, kT0));
}

// ---- The board on the air -------------------------------------------------------------------

const Bytes kWriteString = {0x01, 0x19, 0x00, 0x2B, 0xAB, 0xCD, 0x00, 0x00, 0x11,
                            0x0B, 0x0F, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0F,
                            0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x26};

// A board on the air, put into a radio test over ASH and restarted into it.
Board boardInTest(RadioFault fault, uint8_t mode, uint32_t time_ms = 1000) {
  BoardConfig cfg;
  cfg.on_air = true;
  // The tick at 10 ms further down has to match this delay, or the board would not have restarted
  // into the test.
  cfg.restart_ms = 10;
  cfg.radio = radioOf(40, fault);
  Board board(cfg, kT0);
  auto send = [&board](const Bytes& ezsp, int frm) {
    board.receive(qvo::ash::_frame_data(ezsp, frm, 0), kT0);
  };
  board.receive(Bytes{0x1A}, kT0);
  board.receive(qvo::ash::_rst_frame(), kT0);
  // High byte first: 1000 ms becomes 00 00 03 E8.
  const uint8_t t[] = {uint8_t(time_ms >> 24), uint8_t(time_ms >> 16), uint8_t(time_ms >> 8),
                       uint8_t(time_ms)};
  // The length byte 10 covers the six bytes after it and the four of the time. The two commands
  // carry frame numbers 0 and 1, in the order a host counts them after a reset.
  send({0, 0x00, 0x01, 0x47, 0x00, 10, 0xF8, 11, mode, 0xF9, 11, 180, t[0], t[1], t[2], t[3]}, 0);
  send({1, 0x00, 0x01, 0x47, 0x00, 1, 0x08}, 1);
  board.tick(kT0 + milliseconds(10));
  // Drops the serial replies so that a test sees only its own. The air output is left alone, since
  // the carrier test reads its first beacon from there.
  board.takeOutput();
  return board;
}

TEST(PomeloSimAir, AModemBoardSendsEachWrittenStringAndReportsWhatItHears) {
  Board board = boardInTest(RadioFault::None, 5);
  ASSERT_EQ(board.mode(), Board::Mode::Modem);
  const TimePoint t = kT0 + milliseconds(20);
  board.receive(kWriteString, t);
  board.tick(t);
  const auto sent = board.takeAirOutput();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, AirPacket::Kind::Frame);
  EXPECT_EQ(sent[0].channel, 11);
  EXPECT_EQ(sent[0].tx_deci_dbm, 180);
  // Of the 27 bytes written, the first 9 and the last one stay off the air. The 17 that remain
  // match the 0x11 just before them.
  EXPECT_EQ(sent[0].data, Bytes(kWriteString.begin() + 9, kWriteString.end() - 1));
  board.takeOutput();  // ACK and the write's reply
  // The host's ACK for the reply just taken.
  board.receive(Bytes{0x06}, t);

  board.hearAir(frameFrom(2, 11, 180, 40), t);
  board.tick(t);
  const Bytes out = board.takeOutput();
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(out[3], 0x2A) << "a radio receive notification";
  EXPECT_EQ(out[5], 11) << "the channel";
  // A byte of 194 stands for -62, so it has to be cast to a signed type before the comparison.
  EXPECT_NEAR(static_cast<int8_t>(out[6]), -62, 2) << "RSSI as a signed byte";
  // Seven bytes come before the heard frame and one after it, so its three bytes make a
  // notification of 11.
  EXPECT_EQ(Bytes(out.begin() + 7, out.end() - 1), (Bytes{11, 0x0F, 0x0E}));
  EXPECT_EQ(board.record().modem.air_heard, 1u);
  EXPECT_EQ(board.record().modem.air_sent, 1u);
  EXPECT_EQ(board.record().modem.notifications_sent, 1u) << "no made-up notifications on the air";
}

TEST(PomeloSimAir, AMuteBoardSendsNothingAndACarrierTestJamsItsChannel) {
  Board mute = boardInTest(RadioFault::Mute, 5);
  mute.receive(kWriteString, kT0 + milliseconds(20));
  mute.tick(kT0 + milliseconds(20));
  EXPECT_TRUE(mute.takeAirOutput().empty());

  Board carrier = boardInTest(RadioFault::None, 1, 1000);
  // Unlike the modem test, the carrier test leaves the board in ASH mode; its first beacon is
  // already waiting from the tick at 10 ms.
  ASSERT_EQ(carrier.mode(), Board::Mode::Ash);
  const auto beacons = carrier.takeAirOutput();
  ASSERT_EQ(beacons.size(), 1u);
  EXPECT_EQ(beacons[0].kind, AirPacket::Kind::Jam);
  // A jam of 500 ms outlasts the 200 ms to the next beacon, so the channel stays jammed without
  // gaps, even if one beacon is lost.
  EXPECT_EQ(beacons[0].jam_ms, 500u);
  size_t more = 0;
  // The first beacon came at 10 ms, so the ticks at 210, 410, 610 and 810 ms bring the other four.
  // The one due at 1010 ms falls after the test's 1000 ms, and the later ticks show that nothing
  // follows.
  for (int ms = 110; ms <= 2000; ms += 100) {
    carrier.tick(kT0 + milliseconds(ms));
    more += carrier.takeAirOutput().size();
  }
  EXPECT_EQ(more, 4u) << "a beacon every 200 ms until the test's time is up";
}

}  // namespace
}  // namespace pomelo
