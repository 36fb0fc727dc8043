/*
 * Drives the host end of a serial link that carries one framed request and one framed reply at a
 * time. Outgoing payloads are framed with the current sequence numbers and written to the port;
 * incoming bytes pass through a buffer of unread data and the frame decoder, then are parsed,
 * checked and acknowledged. The decoder, the unread bytes, both sequence numbers and a held ACK
 * persist between calls, so order matters: open the port, reset the link to zero the numbers, then
 * alternate writes and responses. Port exceptions during opening, closing, reading and writing
 * become a false result or a failing status.
 */
#include "zigbee/ash_v2.hpp"

#include <chrono>
#include <exception>

#include "common/log.hpp"
#include "common/strfmt.hpp"

namespace qvo {

AshClass::PortFactory AshClass::defaultPortFactory() {
  return [](const std::string& name, int baud) {
    return std::make_unique<Port>(name, baud, /*bEmulate9b=*/false, /*bRaiseEx=*/true);
  };
}

AshClass::AshClass(TimeSource& time, PortFactory factory)
    : time_(time), factory_(std::move(factory)) {}

bool AshClass::connect(const std::string& portname, int baudrate) {
  port_.reset();  // the previous port closes itself
  held_ack_.clear();
  open_failure_.reset();
  unread_.clear();
  decoder_.clear();
  try {
    port_ = factory_(portname, baudrate);
    if (port_ && port_->Open()) {
      log::debug("Connected - ok");
      return true;
    }
  } catch (const std::exception& e) {
    // The port has logged the cause; it keeps it for the caller as well.
    if (!port_) open_failure_ = OpenFailure{std::nullopt, portErrorFrom(e)};
  }
  // Reached both when Open returned false and when it threw after the port object was made. The
  // details have to be read out before port_ is reset below.
  if (port_)
    open_failure_ = OpenFailure{
        port_->devName(), port_->openError().value_or(PortError{PortErrorKind::Other, 0, ""})};
  port_.reset();
  log::debug("Connected - fail");
  return false;
}

bool AshClass::disconnect() {
  sendHeldAck();
  time_.sleep(seconds(0.5));  // lets the board finish what it is sending
  try {
    if (!port_) throw QVOSerialPortException("Port is not open");
    port_->Close();
  } catch (const std::exception&) {
    log::debug("Disconnect - fail");
    return false;
  }
  log::debug("Disconnect - ok");
  return true;
}

bool AshClass::_write(ByteSpan frame) {
  bool done = false;
  try {
    done = port_ && port_->Write(frame);
  } catch (const std::exception&) {
    done = false;
  }
  if (!done) log::debug("Sending - fail");
  return done;
}

bool AshClass::write(ByteSpan data) {
  // The held ACK goes first in the same buffer. The clear() gives the moved-from member a defined
  // empty state, which sendHeldAck tests for.
  Bytes out = std::move(held_ack_);
  held_ack_.clear();
  const Bytes frame = ash::_frame_data(data, _send_seq, _rec_seq);
  out.insert(out.end(), frame.begin(), frame.end());
  if (!_write(out)) return false;
  // Advances only after a successful write, so a failed frame's number is used again. After 7
  // comes 0 because the field has three bits.
  _send_seq = (_send_seq + 1) % 8;
  return true;
}

bool AshClass::reset() {
  sendHeldAck();
  log::debug("Resetting ASH");
  Bytes out{FLAG_CANCEL};
  const Bytes rst = ash::_rst_frame();
  out.insert(out.end(), rst.begin(), rst.end());
  if (!_write(out)) return false;

  const AshReply reply = response();
  if (reply.status != ZigbeeStatus::EMBER_SUCCESS || reply.frame_type != FRAME_TYPE_RST_ACK)
    return false;
  _send_seq = 0;
  _rec_seq = 0;
  // A good RSTACK holds at least control byte, CRC and flag, so positions 1 and 2 exist.
  log::debug(
      strfmt("RSTACK Version: 0x%02X Reason code: 0x%02X", reply.data.at(1), reply.data.at(2)));
  return true;
}

std::optional<Bytes> AshClass::receiveRaw(TimePoint deadline) {
  if (!port_) throw QVOSerialPortException("Port is not open");
  while (true) {
    if (!unread_.empty()) {
      const auto fed = decoder_.feed(unread_);
      // feed stops at the first completed frame, so later bytes stay here for the next response.
      // With 12 bytes buffered and 9 consumed, three remain.
      unread_.erase(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(fed.consumed));
      if (fed.raw) return fed.raw;
    }
    const TimePoint now = time_.now();
    if (now >= deadline) return std::nullopt;
    unread_ = port_->ReadAvailable(kReadChunk, deadline - now);
  }
}

AshReply AshClass::response() {
  sendHeldAck();  // a wait with no frame sent before it: the board must not wait for the ACK
  const TimePoint deadline = time_.now() + std::chrono::seconds(TIMEOUT_READ);
  AshReply reply;
  std::optional<Bytes> raw;
  try {
    raw = receiveRaw(deadline);
  } catch (const std::exception&) {
    // A failing port ends this receive only; the caller sees a failing status.
    log::debug("Receiving - fail");
    decoder_.clear();
    unread_.clear();
    reply.status = STATUS_PORT_FAIL;
    return reply;
  }
  if (!raw) {
    // On a timeout the status keeps its default and the caller gets the partial frame, still
    // stuffed. Clearing the decoder keeps these bytes out of the next frame.
    reply.data = decoder_.pending();
    decoder_.clear();
    return reply;
  }
  return completeFrame(*raw);
}

AshReply AshClass::completeFrame(const Bytes& raw) {
  const ash::ParsedFrame frame = ash::parseFrame(raw);
  AshReply reply;
  if (frame.type == FRAME_TYPE_EMPTY) {
    reply.status = ZigbeeStatus::STATUS_PAKET_FAIL;
    log::debug("Recived: incorrect paket");
    return reply;
  }
  reply.frame_type = frame.type;
  if (frame.crc_ok) {
    reply.status = ZigbeeStatus::EMBER_SUCCESS;
    reply.data = frame.unstuffed;
    reply.data.push_back(FLAG_END);
  } else {
    reply.status = ZigbeeStatus::STATUS_CRC_FAIL;
    log::debug("Recived: incorrect paket CRC");
  }
  if (frame.type == FRAME_TYPE_DATA) acknowledge(reply, frame);
  return reply;
}

void AshClass::acknowledge(AshReply& reply, const ash::ParsedFrame& frame) {
  _rec_seq = (ash::frmNumOf(frame.control()) + 1) % 8;
  if (frame.crc_ok) {
    // Replaces the bytes set by completeFrame, so a good DATA reply carries only the derandomized
    // payload, whereas other good frames keep control byte, CRC and flag.
    reply.data = frame.payload;
    if (hold_acks_)
      held_ack_ = ash::_ack_frame(_rec_seq);
    else
      _write(ash::_ack_frame(_rec_seq));
  } else {
    _write(ash::_nak_frame(_rec_seq));
  }
}

void AshClass::sendHeldAck() {
  if (held_ack_.empty()) return;
  const Bytes ack = std::move(held_ack_);
  held_ack_.clear();
  _write(ack);
}

}  // namespace qvo
