/*
 * Packs radio transmissions into datagrams, unpacks received ones and decides which of them one
 * simulated board hears. A packet from decodeAirPacket can go to RadioReceiver::hear, which either
 * marks a channel as jammed or weighs the frame's RSSI against the board's sensitivity. The
 * receiver's chance events share one seeded stream, so the number and order of draws matter: an
 * extra draw shifts the later results of a replayed run.
 */
#include "radio_air.hpp"

#include <algorithm>
#include <cmath>

namespace pomelo {

namespace {

// "PA" and a version: datagrams of anything else in the air directory are dropped.
constexpr uint8_t kMagic0 = 0x50;
constexpr uint8_t kMagic1 = 0x41;
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 15;

void putBe(Bytes& out, uint32_t value, size_t width) {
  // Counts down from the top byte, so the highest goes first: 0x0102 in width 2 becomes 01 02.
  for (size_t i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t getBe(ByteSpan in, size_t from, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | in[from + i];
  return v;
}

}  // namespace

Bytes encodeAirPacket(const AirPacket& p) {
  Bytes out{kMagic0, kMagic1, kVersion, static_cast<uint8_t>(p.kind), p.channel};
  putBe(out, static_cast<uint16_t>(p.tx_deci_dbm), 2);
  out.push_back(p.tx_path_loss_db);
  putBe(out, p.sender, 4);
  // Three bytes hold up to 16777215 ms; higher bits of jam_ms are dropped.
  putBe(out, p.jam_ms, 3);
  out.insert(out.end(), p.data.begin(), p.data.begin() + std::min(p.data.size(), kMaxAirData));
  return out;
}

std::optional<AirPacket> decodeAirPacket(ByteSpan d) {
  // Must come first, since the fixed offsets below read up to byte 14. A frame may carry no data,
  // so 15 to 267 bytes pass.
  if (d.size() < kHeaderSize || d.size() > kHeaderSize + kMaxAirData) return std::nullopt;
  if (d[0] != kMagic0 || d[1] != kMagic1 || d[2] != kVersion) return std::nullopt;
  if (d[3] != static_cast<uint8_t>(AirPacket::Kind::Frame) &&
      d[3] != static_cast<uint8_t>(AirPacket::Kind::Jam))
    return std::nullopt;
  AirPacket p;
  p.kind = static_cast<AirPacket::Kind>(d[3]);
  p.channel = d[4];
  // The cast to int16_t restores the sign: 0xFFF6 becomes -10, that is -1 dBm.
  p.tx_deci_dbm = static_cast<int16_t>(getBe(d, 5, 2));
  p.tx_path_loss_db = d[7];
  p.sender = getBe(d, 8, 4);
  p.jam_ms = getBe(d, 12, 3);
  p.data.assign(d.begin() + kHeaderSize, d.end());
  return p;
}

double SeededUnit::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

RadioReceiver::RadioReceiver(const RadioConfig& cfg)
    : cfg_(cfg), self_(cfg.self_id), random_(cfg.seed) {
  // Takes the first draw of the seed, before any packet; a draw of 0.75 gives -99.5 dBm.
  sensitivity_dbm_ = kSensitivityDbm + (random_.next() * 2 - 1) * kSensitivitySpreadDb;
}

double RadioReceiver::rssiOf(const AirPacket& p) {
  const double jitter = (random_.next() * 2 - 1) * kJitterDb;
  return p.tx_deci_dbm / 10.0 - p.tx_path_loss_db - static_cast<double>(cfg_.path_loss_db) + jitter;
}

// Below the sensitivity nothing; just above it a frame is lost more often the closer it is.
bool RadioReceiver::survives(double rssi_dbm) {
  const double margin = rssi_dbm - sensitivity_dbm_;
  if (margin < 0) return false;
  // With a margin of 1.5 dB a quarter of the draws survive; from 6 dB on nothing is drawn here.
  if (margin < kFadeMarginDb && random_.next() >= margin / kFadeMarginDb) return false;
  return !(cfg_.air_loss > 0 && random_.next() < cfg_.air_loss);
}

std::optional<int8_t> RadioReceiver::hear(const AirPacket& p, std::optional<uint8_t> listening,
                                          TimePoint now) {
  if (p.sender == self_ || !canHear()) return std::nullopt;
  if (p.kind == AirPacket::Kind::Jam) {
    // The later end wins, so a short announcement does not cut a longer jam already running.
    if (rssiOf(p) >= sensitivity_dbm_)
      jammed_until_[p.channel] =
          std::max(jammed_until_[p.channel], now + std::chrono::milliseconds(p.jam_ms));
    return std::nullopt;
  }
  // Only frames the radio could take draw from the seed, so what happens elsewhere on the air
  // does not shift the losses a seed replays.
  if (!listening || *listening != p.channel || jammed(p.channel, now)) return std::nullopt;
  const double rssi = rssiOf(p);
  if (!survives(rssi)) return std::nullopt;
  return static_cast<int8_t>(std::clamp(std::lround(rssi), -128L, 127L));
}

bool RadioReceiver::jammed(uint8_t channel, TimePoint now) const {
  const auto it = jammed_until_.find(channel);
  return it != jammed_until_.end() && now < it->second;
}

}  // namespace pomelo
