#pragma once
#include <deque>
#include <optional>
#include <vector>

#include "board_config.hpp"
#include "board_record.hpp"
#include "common/clock.hpp"
#include "sparse_flash.hpp"

namespace pomelo {

using qvo::Duration;
using qvo::TimePoint;

inline constexpr uint8_t SAPI_SOF = 0x01;
inline constexpr uint8_t SAPI_ACK = 0x06;
inline constexpr uint8_t SAPI_NAK = 0x15;
inline constexpr uint8_t SAPI_CAN = 0x18;
inline constexpr uint8_t SAPI_REQUEST = 0x00;
inline constexpr uint8_t SAPI_RESPONSE = 0x01;
inline constexpr uint8_t SAPI_FUNC_SOFT_RESET = 0x08;
inline constexpr uint8_t SAPI_FUNC_READ_LONG = 0x2A;  // also the radio receive notification
inline constexpr uint8_t SAPI_FUNC_WRITE_LONG = 0x2B;
inline constexpr uint8_t SAPI_FUNC_UNKNOWN_NOTIFY = 0x49;

// SOF, LEN, TYPE, FUNC, payload, checksum.
Bytes sapiFrame(uint8_t type, uint8_t func, ByteSpan payload);

// The board's side of the SOF-framed serial API that it speaks after a MODEM radio test:
// it acknowledges and answers requests and reports received radio frames on its own.
class ModemLink {
 public:
  enum class Event { None, SoftReset };

  ModemLink(const BoardConfig& cfg, ModemRecord& record, SparseFlash& flash);

  void start(TimePoint now);
  Event receive(uint8_t byte, TimePoint now, Bytes& out);
  void tick(TimePoint now, Bytes& out);
  std::optional<TimePoint> nextEvent() const;
  // True when something worth reporting happened since the last call.
  bool takeChange();

  // On the air: a frame the radio heard, reported to the host in its turn.
  void queueHeard(uint8_t channel_index, int8_t rssi, ByteSpan frame);
  // On the air: the data of each long-buffer write since the last call, to send over the radio.
  std::vector<Bytes> takeTransmissions();

 private:
  void onIdleByte(uint8_t byte, TimePoint now);
  Event onFrame(TimePoint now, Bytes& out);
  Event answerRequest(uint8_t func, ByteSpan payload, TimePoint now, Bytes& out);
  void rejectFrame(Bytes& out);
  Bytes notification();
  Bytes notificationPayload();
  bool notificationDue(TimePoint now) const;
  bool belowCount() const;

  const BoardConfig& cfg_;
  ModemRecord& record_;
  SparseFlash& flash_;
  Bytes frame_;  // LEN and what follows, while a frame from the host is coming in
  bool in_frame_ = false;
  TimePoint frame_deadline_{};
  uint32_t naks_left_ = 0;
  uint32_t cans_left_ = 0;
  bool notifying_ = false;
  TimePoint next_notify_{};
  std::optional<TimePoint> ack_deadline_;  // waiting for the host to acknowledge a notification
  bool changed_ = false;
  std::deque<Bytes> heard_;  // notification payloads not yet sent
  std::vector<Bytes> to_send_;
};

}  // namespace pomelo
