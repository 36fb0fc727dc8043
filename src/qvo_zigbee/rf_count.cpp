/*
 * Builds and recognises tagged test strings and tallies which of them arrived. A packet's path is
 * testString, then sent() once it is out, then heard() for each received frame, which parses it,
 * turns its 16-bit sequence number into a packet index by way of sent_, and marks that index in
 * seen_. So sent() has to come before heard() for the same packet, or the frame is taken for a
 * stranger. missedLimits then judges the resulting figures.
 */
#include "qvo_zigbee/rf_count.hpp"

#include <algorithm>

#include "common/strfmt.hpp"

namespace qvo::rf {

namespace {

constexpr size_t kTagAt = 9;
constexpr size_t kSeqAt = 13;
constexpr uint32_t kSeqSpan = 65536;

// The modem test string after its channel byte; rftest's own bytes go over 9 to 14.
constexpr uint8_t kFixed[kTestStringSize] = {0x00, 0x0F, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0F,
                                             0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// Bytes 1 to 8, 15 and 16 must match the template; the channel, tag and sequence number vary.
bool isFixedByte(size_t i) {
  return i != 0 && (i < kTagAt || i >= kSeqAt + 2);
}

// Two decimals guarantee a point, which stops the stripping of zeros: 5.00 gives "5", 0.50 gives
// "0.5", and 100.00 keeps its zeros as "100".
std::string trimmed(double v) {
  std::string s = strfmt("%.2f", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

Bytes testString(uint8_t channel, uint32_t tag, uint16_t seq) {
  Bytes s(std::begin(kFixed), std::end(kFixed));
  s[0] = channel;
  for (size_t i = 0; i < 4; ++i) s[kTagAt + i] = static_cast<uint8_t>(tag >> (24 - 8 * i));
  s[kSeqAt] = static_cast<uint8_t>(seq >> 8);
  s[kSeqAt + 1] = static_cast<uint8_t>(seq);
  return s;
}

std::optional<TestStringFields> parseTestString(ByteSpan frame) {
  if (frame.size() != kTestStringSize) return std::nullopt;
  for (size_t i = 0; i < kTestStringSize; ++i)
    if (isFixedByte(i) && frame[i] != kFixed[i]) return std::nullopt;
  TestStringFields f;
  f.channel = frame[0];
  for (size_t i = 0; i < 4; ++i) f.tag = (f.tag << 8) | frame[kTagAt + i];
  f.seq = static_cast<uint16_t>(frame[kSeqAt] << 8 | frame[kSeqAt + 1]);
  return f;
}

std::optional<uint32_t> FrameCounter::packetOf(uint16_t seq) const {
  if (sent_ == 0) return std::nullopt;
  const uint32_t last = sent_ - 1;
  // With 65539 sent, last is 65538 and base 65536: seq 2 names packet 65538, while seq 3 has not
  // recurred yet and names packet 3.
  const uint32_t base = last - last % kSeqSpan;
  if (seq <= last % kSeqSpan) return base + seq;
  if (base == 0) return std::nullopt;  // not sent yet
  return base - kSeqSpan + seq;
}

Heard FrameCounter::heard(ByteSpan frame, int rssi_dbm) {
  const auto fields = parseTestString(frame);
  const auto packet = fields && fields->channel == channel_ && fields->tag == tag_
                          ? packetOf(fields->seq)
                          : std::nullopt;
  if (!packet) {
    ++strangers_;
    return Heard::Stranger;
  }
  if (seen_.size() <= *packet) seen_.resize(*packet + 1, false);
  if (seen_[*packet]) {
    ++duplicates_;
    return Heard::Duplicate;
  }
  seen_[*packet] = true;
  // heard_ still excludes this frame, so 0 marks the first one; without that case the initial 0
  // would stay the maximum of negative readings.
  rssi_min_ = heard_ == 0 ? rssi_dbm : std::min(rssi_min_, rssi_dbm);
  rssi_max_ = heard_ == 0 ? rssi_dbm : std::max(rssi_max_, rssi_dbm);
  rssi_sum_ += rssi_dbm;
  ++heard_;
  return Heard::Counted;
}

std::optional<int> FrameCounter::rssiMin() const {
  return heard_ ? std::optional<int>(rssi_min_) : std::nullopt;
}

std::optional<int> FrameCounter::rssiMax() const {
  return heard_ ? std::optional<int>(rssi_max_) : std::nullopt;
}

std::optional<double> FrameCounter::rssiMean() const {
  return heard_ ? std::optional<double>(static_cast<double>(rssi_sum_) / heard_) : std::nullopt;
}

double FrameCounter::perPercent() const {
  if (sent_ == 0) return 0.0;
  // heard_ cannot exceed sent_, since each counted index is distinct and below sent_, so the
  // unsigned difference does not wrap.
  return 100.0 * static_cast<double>(sent_ - heard_) / sent_;
}

std::vector<std::string> missedLimits(const FrameCounter& c, const Limits& limits) {
  std::vector<std::string> missed;
  // Unrounded figures are compared and equality passes: 5.04 misses a limit of 5, though it prints
  // as 5.0.
  if (c.perPercent() > limits.max_per)
    missed.push_back(
        strfmt("PER %.1f %% above --max-per %s", c.perPercent(), trimmed(limits.max_per).c_str()));
  const auto mean = c.rssiMean();
  if (mean && *mean < limits.min_rssi)
    missed.push_back(strfmt("RSSI %.1f dBm below --min-rssi %d", *mean, limits.min_rssi));
  if (mean && *mean > limits.max_rssi)
    missed.push_back(strfmt("RSSI %.1f dBm above --max-rssi %d", *mean, limits.max_rssi));
  return missed;
}

}  // namespace qvo::rf
