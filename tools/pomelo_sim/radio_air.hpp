#pragma once
#include <cstdint>
#include <map>
#include <optional>

#include "common/clock.hpp"
#include "common/qvo_aux.hpp"

namespace pomelo {

using qvo::Bytes;
using qvo::ByteSpan;
using qvo::Duration;
using qvo::TimePoint;

// A broken radio: dead neither sends nor hears, deaf only sends, mute only hears.
enum class RadioFault { None, Dead, Deaf, Mute };

// How one simulated board meets the shared air.
struct RadioConfig {
  uint32_t path_loss_db = 40;  // its cable, antenna and distance
  RadioFault fault = RadioFault::None;
  double air_loss = 0;  // share of the frames it would hear that are lost anyway, 0 to 1
  uint64_t seed = 1;
  uint32_t self_id = 0;  // tells its own transmissions apart on the air
};

// What a board hears below this is lost; the board's own figure lies within a decibel of it.
inline constexpr double kSensitivityDbm = -100.0;
inline constexpr double kSensitivitySpreadDb = 1.0;
// Above the sensitivity a frame is lost with a probability falling from 1 to 0 over this margin.
inline constexpr double kFadeMarginDb = 6.0;
// Each frame's RSSI varies by up to this much either way.
inline constexpr double kJitterDb = 1.5;
// A continuous stream (carrier, PN9, 10 stream) is announced this often, each announcement
// jamming its channel for the validity, so a jam ends soon after its sender stops or dies.
inline constexpr std::chrono::milliseconds kJamBeacon{200};
inline constexpr std::chrono::milliseconds kJamValidity{500};

// One transmission as it crosses the air between simulators.
struct AirPacket {
  enum class Kind : uint8_t { Frame = 1, Jam = 2 };
  Kind kind = Kind::Frame;
  uint8_t channel = 0;
  int16_t tx_deci_dbm = 0;  // the radio test's power byte: tenths of a dBm
  uint8_t tx_path_loss_db = 0;
  uint32_t sender = 0;  // the sending simulator (its process id)
  uint32_t jam_ms = 0;  // Jam: how long the channel stays jammed from now
  Bytes data;           // Frame: the bytes sent
};

inline constexpr size_t kMaxAirData = 252;
Bytes encodeAirPacket(const AirPacket& packet);
// Nullopt for a datagram that is not a packet of ours (wrong magic, short, oversized).
std::optional<AirPacket> decodeAirPacket(ByteSpan datagram);

// A reproducible stream of numbers in [0, 1) (splitmix64), so a seed replays a run.
class SeededUnit {
 public:
  explicit SeededUnit(uint64_t seed) : state_(seed) {}
  double next();

 private:
  uint64_t state_;
};

// One board's radio on the air: which frames it hears and with what RSSI.
class RadioReceiver {
 public:
  explicit RadioReceiver(const RadioConfig& cfg);

  bool canSend() const { return cfg_.fault == RadioFault::None || cfg_.fault == RadioFault::Deaf; }
  // A frame heard on `listening` (nullopt: the radio is not receiving) gives the RSSI it is
  // reported with; nullopt when it is not heard. A jam announcement only marks its channel.
  std::optional<int8_t> hear(const AirPacket& packet, std::optional<uint8_t> listening,
                             TimePoint now);
  bool jammed(uint8_t channel, TimePoint now) const;
  double sensitivityDbm() const { return sensitivity_dbm_; }

 private:
  bool canHear() const { return cfg_.fault == RadioFault::None || cfg_.fault == RadioFault::Mute; }
  double rssiOf(const AirPacket& packet);
  bool survives(double rssi_dbm);

  RadioConfig cfg_;
  uint32_t self_;
  SeededUnit random_;
  double sensitivity_dbm_;
  std::map<uint8_t, TimePoint> jammed_until_;
};

}  // namespace pomelo
