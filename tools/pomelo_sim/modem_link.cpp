/*
 * Plays the board's side of a framed serial protocol. After start, receive gathers host bytes into
 * frames and answers them, while tick handles timeouts and sends notifications, and nextEvent
 * tells the caller when tick next has work. A notification sent by tick holds back the next until
 * an ACK, a NAK, a valid request or a timeout clears ack_deadline_. Counters go into the shared
 * ModemRecord, and changed_ notes that something in it moved.
 */
#include "modem_link.hpp"

#include <algorithm>
#include <chrono>

#include "common/log.hpp"
#include "common/strfmt.hpp"

namespace pomelo {

namespace {

using std::chrono::milliseconds;

// A frame from the host that stalls this long is taken as truncated.
constexpr milliseconds kInterByteTimeout{200};
// A notification the host has not acknowledged by then means nobody is listening.
constexpr milliseconds kAckTimeout{1000};
// Keeps a read response within the one-byte length field: 240 + 3 is 243.
constexpr size_t kMaxReadLength = 240;
// Heard frames the board keeps while the host is slow to take them; more are dropped.
constexpr size_t kMaxHeard = 64;

// Big-endian: 01 02 03 gives 0x010203. The caller checks that from + width fits in the span.
uint32_t be(ByteSpan b, size_t from, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | b[from + i];
  return v;
}

}  // namespace

// The length byte is the payload size plus 3, so a payload may hold at most 252 bytes. An empty
// one gives length 3 and five bytes in all with the start byte and checksum.
Bytes sapiFrame(uint8_t type, uint8_t func, ByteSpan payload) {
  Bytes body{static_cast<uint8_t>(payload.size() + 3), type, func};
  append(body, payload);
  Bytes out{SAPI_SOF};
  append(out, body);
  out.push_back(qvo::Checksum(body));
  return out;
}

ModemLink::ModemLink(const BoardConfig& cfg, ModemRecord& record, SparseFlash& flash)
    : cfg_(cfg), record_(record), flash_(flash) {}

// Refills the fault counts and drops any half-read frame, but leaves the record's counters alone,
// so notification numbers run on.
void ModemLink::start(TimePoint /*now*/) {
  in_frame_ = false;
  frame_.clear();
  naks_left_ = cfg_.modem_nak;
  cans_left_ = cfg_.modem_can;
  notifying_ = cfg_.on_air;  // on the air the board reports what it hears from the start
  ack_deadline_.reset();
  heard_.clear();
  record_.active = true;
  changed_ = true;
  qvo::log::info("modem: serial-API mode");
}

// The start byte is not stored, so frame_[0] is the length. Each further byte renews the deadline,
// which therefore limits the gap between bytes and not the whole frame.
ModemLink::Event ModemLink::receive(uint8_t byte, TimePoint now, Bytes& out) {
  if (!in_frame_) {
    if (byte == SAPI_SOF) {
      in_frame_ = true;
      frame_.clear();
      frame_deadline_ = now + kInterByteTimeout;
    } else {
      onIdleByte(byte, now);
    }
    return Event::None;
  }
  frame_.push_back(byte);
  frame_deadline_ = now + kInterByteTimeout;
  if (frame_[0] == 0) {
    qvo::log::info("modem: frame with length 0 rejected");
    rejectFrame(out);
    return Event::None;
  }
  // Length 3 needs four stored bytes: length, type, function and checksum.
  if (frame_.size() < size_t{frame_[0]} + 1u) return Event::None;
  in_frame_ = false;
  return onFrame(now, out);
}

void ModemLink::onIdleByte(uint8_t byte, TimePoint /*now*/) {
  if (byte == SAPI_ACK || byte == SAPI_NAK) {
    (byte == SAPI_ACK ? record_.host_acks : record_.host_naks)++;
    // A NAK frees the line just as an ACK does; the refused notification is not sent again.
    ack_deadline_.reset();
    changed_ = true;
    return;
  }
  qvo::log::debug(qvo::strfmt("modem: dropped byte 0x%02X outside a frame", byte));
}

void ModemLink::rejectFrame(Bytes& out) {
  in_frame_ = false;
  frame_.clear();
  out.push_back(SAPI_NAK);
  record_.naks_sent++;
  changed_ = true;
}

ModemLink::Event ModemLink::onFrame(TimePoint now, Bytes& out) {
  const ByteSpan body(frame_.data(), frame_.size() - 1);
  // A length below 3 has no room for type and function, which the code below reads by position.
  if (qvo::Checksum(body) != frame_.back() || frame_[0] < 3) {
    qvo::log::info("modem: frame with a wrong checksum or length rejected");
    rejectFrame(out);
    return Event::None;
  }
  record_.requests++;
  changed_ = true;
  // A valid request shows that the host is listening, so it also ends the wait for an
  // acknowledgement.
  ack_deadline_.reset();
  if (record_.string || cfg_.on_air) notifying_ = true;  // the host is back after a silence
  if (cfg_.modem_no_ack) return Event::None;
  // NAKs are used up before CANs: with modem_nak 2 and modem_can 1, requests one and two get NAK,
  // the third CAN and the fourth ACK.
  if (naks_left_ > 0) {
    --naks_left_;
    rejectFrame(out);
    return Event::None;
  }
  if (cans_left_ > 0) {
    --cans_left_;
    out.push_back(SAPI_CAN);
    // This frame counts as a sent notification and, on the air, uses up a heard frame if one
    // waits.
    append(out, notification());
    record_.cans_sent++;
    return Event::None;
  }
  out.push_back(SAPI_ACK);
  // Drops length, type and function in front and the checksum behind; a frame of length 3 leaves
  // an empty request.
  const Bytes request(frame_.begin() + 3, frame_.end() - 1);
  return answerRequest(frame_[2], request, now, out);
}

ModemLink::Event ModemLink::answerRequest(uint8_t func, ByteSpan payload, TimePoint now,
                                          Bytes& out) {
  // The response is queued before the event is returned, so it precedes whatever the caller does
  // about the reset.
  if (func == SAPI_FUNC_SOFT_RESET) {
    append(out, sapiFrame(SAPI_RESPONSE, func, {}));
    record_.active = false;
    return Event::SoftReset;
  }
  // Three address bytes and two more come before the data. A shorter payload falls through to the
  // empty response at the end.
  if (func == SAPI_FUNC_WRITE_LONG && payload.size() >= 5) {
    record_.string = Bytes(payload.begin() + 5, payload.end());
    record_.string_address = be(payload, 0, 3);
    const uint8_t ok[] = {0x01};
    append(out, sapiFrame(SAPI_RESPONSE, func, ok));
    notifying_ = true;
    // The first made-up notification comes one full interval after the write.
    next_notify_ = now + milliseconds(cfg_.notify_interval_ms);
    if (cfg_.on_air) to_send_.push_back(*record_.string);
    qvo::log::info(
        qvo::strfmt("modem: string of %zu bytes to send over the radio", record_.string->size()));
    return Event::None;
  }
  if (func == SAPI_FUNC_READ_LONG && payload.size() >= 5) {
    // Payload 00 40 00 00 10 reads 16 bytes from 0x004000.
    const size_t length = std::min<size_t>(be(payload, 3, 2), kMaxReadLength);
    append(out, sapiFrame(SAPI_RESPONSE, func, flash_.read(be(payload, 0, 3), length)));
    return Event::None;
  }
  append(out, sapiFrame(SAPI_RESPONSE, func, {}));
  return Event::None;
}

// On the air the next heard frame; otherwise the made-up one of the options.
Bytes ModemLink::notificationPayload() {
  if (cfg_.on_air && !heard_.empty()) {
    Bytes payload = std::move(heard_.front());
    heard_.pop_front();
    return payload;
  }
  Bytes payload{cfg_.notify_x, cfg_.notify_channel_index, cfg_.notify_rssi};
  append(payload, cfg_.notify_frame);
  return payload;
}

// The fault options (unknown function id, wrong checksum) apply to heard frames too.
Bytes ModemLink::notification() {
  // The number this notification will carry, counted from 1, so an every-third fault hits 3, 6 and
  // 9.
  const uint32_t n = record_.notifications_sent + 1;
  const bool unknown = cfg_.notify_unknown_every != 0 && n % cfg_.notify_unknown_every == 0;
  const bool bad = cfg_.notify_bad_checksum_every != 0 && n % cfg_.notify_bad_checksum_every == 0;
  const Bytes payload = notificationPayload();
  Bytes frame =
      sapiFrame(SAPI_REQUEST, unknown ? SAPI_FUNC_UNKNOWN_NOTIFY : SAPI_FUNC_READ_LONG, payload);
  // Flipping bits of the finished checksum guarantees that it no longer matches.
  if (bad) frame.back() ^= 0x55;
  record_.notifications_sent = n;
  changed_ = true;
  return frame;
}

// On the air only waiting frames matter and notify_count is ignored.
bool ModemLink::belowCount() const {
  if (cfg_.on_air) return !heard_.empty();
  return cfg_.notify_count == 0 || record_.notifications_sent < cfg_.notify_count;
}

// Heard frames go out as soon as the host has taken the one before.
bool ModemLink::notificationDue(TimePoint now) const {
  const bool time_come = cfg_.on_air || now >= next_notify_;
  // Nothing is sent while a host frame is half read or a notification is unacknowledged.
  return notifying_ && belowCount() && !in_frame_ && !ack_deadline_ && time_come;
}

// Timeouts come first: a missed acknowledgement stops notifications before one could go out in the
// same call, while a rejected partial frame makes room for one.
void ModemLink::tick(TimePoint now, Bytes& out) {
  if (in_frame_ && now >= frame_deadline_) {
    qvo::log::info("modem: truncated frame rejected");
    rejectFrame(out);
  }
  if (ack_deadline_ && now >= *ack_deadline_) {
    qvo::log::info("modem: notification not acknowledged, waiting for the host");
    ack_deadline_.reset();
    notifying_ = false;
  }
  if (notificationDue(now)) {
    append(out, notification());
    ack_deadline_ = now + kAckTimeout;
    next_notify_ = now + milliseconds(cfg_.notify_interval_ms);
  }
}

std::optional<TimePoint> ModemLink::nextEvent() const {
  std::optional<TimePoint> next;
  auto consider = [&next](TimePoint t) { next = next ? std::min(*next, t) : t; };
  if (in_frame_) consider(frame_deadline_);
  if (ack_deadline_) consider(*ack_deadline_);
  // Must match notificationDue, or the caller would wake for nothing or sleep past a notification.
  // On the air the default TimePoint lies in the past and so means at once.
  if (notifying_ && belowCount() && !ack_deadline_ && !in_frame_)
    consider(cfg_.on_air ? TimePoint{} : next_notify_);
  return next;
}

// When the queue is full the new frame is dropped and the older ones stay. The cast keeps the bits
// of rssi: -56 becomes 0xC8.
void ModemLink::queueHeard(uint8_t channel_index, int8_t rssi, ByteSpan frame) {
  if (heard_.size() >= kMaxHeard) {
    record_.air_overflow++;
    changed_ = true;
    return;
  }
  Bytes payload{cfg_.notify_x, channel_index, static_cast<uint8_t>(rssi)};
  append(payload, frame);
  heard_.push_back(std::move(payload));
  record_.air_heard++;
  changed_ = true;
}

std::vector<Bytes> ModemLink::takeTransmissions() {
  // Leaves the list empty, so each string is handed out once.
  return std::exchange(to_send_, {});
}

bool ModemLink::takeChange() {
  // Reading clears the flag, so a change is reported once.
  return std::exchange(changed_, false);
}

}  // namespace pomelo
