#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/qvo_aux.hpp"

// The rules of a radio verdict, without any I/O: what rftest sends, which frames a board heard
// count, and which limits the figures miss.
namespace qvo::rf {

// rftest's string is the modem test string (17 bytes, the channel first) with its bytes 9 to
// 14 carrying the run's tag (4 bytes) and the packet's sequence number (2 bytes, wrapping),
// most significant first, so that a frame tells which run and which packet it is.
inline constexpr size_t kTestStringSize = 17;
Bytes testString(uint8_t channel, uint32_t tag, uint16_t seq);

struct TestStringFields {
  uint8_t channel = 0;
  uint32_t tag = 0;
  uint16_t seq = 0;
};
// Nullopt for a frame that is not an rftest string (another length, other fixed bytes).
std::optional<TestStringFields> parseTestString(ByteSpan frame);

enum class Heard { Counted, Duplicate, Stranger };

// Counts what one board heard of the packets another sent on one channel: each packet once,
// and nothing that this run did not send (a frame of another bench's boards, a packet not yet
// sent, another channel).
class FrameCounter {
 public:
  FrameCounter(uint8_t channel, uint32_t tag) : channel_(channel), tag_(tag) {}

  // One more packet went out; its sequence number is the count so far, modulo 65536.
  void sent() { ++sent_; }
  Heard heard(ByteSpan frame, int rssi_dbm);

  uint32_t sentCount() const { return sent_; }
  uint32_t heardCount() const { return heard_; }
  uint32_t duplicates() const { return duplicates_; }
  uint32_t strangers() const { return strangers_; }
  // RSSI of the frames counted; nullopt when none was.
  std::optional<int> rssiMin() const;
  std::optional<int> rssiMax() const;
  std::optional<double> rssiMean() const;
  // Packets sent and not heard, in percent of those sent (0 when none was sent).
  double perPercent() const;

 private:
  // The packet a sequence number names: the latest one sent with it. Nullopt when none was.
  std::optional<uint32_t> packetOf(uint16_t seq) const;

  uint8_t channel_;
  uint32_t tag_;
  uint32_t sent_ = 0;
  uint32_t heard_ = 0;
  uint32_t duplicates_ = 0;
  uint32_t strangers_ = 0;
  std::vector<bool> seen_;
  int rssi_min_ = 0;
  int rssi_max_ = 0;
  int64_t rssi_sum_ = 0;
};

struct Limits {
  double max_per = 5.0;  // percent
  int min_rssi = -80;    // dBm
  int max_rssi = -20;    // dBm; stronger means a shorted cable or the wrong fixture
};

// Each limit that the counter's figures miss, as a line for the table ("PER 7.0 % above
// --max-per 5"). RSSI is judged by the mean of the frames heard; with none heard, PER fails.
std::vector<std::string> missedLimits(const FrameCounter& counter, const Limits& limits);

}  // namespace qvo::rf
