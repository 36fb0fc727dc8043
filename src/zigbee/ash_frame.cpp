/*
 * Builds ASH frames for sending and takes received ones apart. On the way out, a control byte and
 * its data get a CRC, are stuffed so that no reserved byte remains bare, and are closed with
 * FLAG_END; DATA payloads are randomized first. On the way in, FrameDecoder cuts the byte stream
 * at FLAG_END and parseFrame undoes the same steps in reverse. The decoder's unfinished frame is
 * the one state kept between calls.
 */
#include "zigbee/ash_frame.hpp"

#include <algorithm>

namespace qvo::ash {

// Works from the highest bit down with polynomial 0x1021 and no final inversion; the ASCII text
// "123456789" gives 0x29B1.
uint16_t crc16(ByteSpan data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    crc ^= static_cast<uint16_t>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

bool isReserved(uint8_t byte) {
  return std::find(std::begin(FLAG_RESERVED), std::end(FLAG_RESERVED), byte) !=
         std::end(FLAG_RESERVED);
}

Bytes _stuff(ByteSpan data) {
  Bytes out;
  out.reserve(data.size() + data.size() / 8 + 2);
  for (uint8_t byte : data) {
    if (isReserved(byte)) {
      out.push_back(FLAG_ESCAPE);
      out.push_back(byte ^ STUFF);
    } else {
      out.push_back(byte);
    }
  }
  return out;
}

Bytes _unstuff(ByteSpan data) {
  Bytes out;
  out.reserve(data.size());
  // Remembers an escape until the next byte; one at the very end of the data is dropped.
  bool escaped = false;
  for (uint8_t byte : data) {
    if (escaped) {
      out.push_back(byte ^ STUFF);
      escaped = false;
    } else if (byte == FLAG_ESCAPE) {
      escaped = true;
    } else {
      out.push_back(byte);
    }
  }
  return out;
}

// XOR with a sequence that restarts on each call, so the same function also restores the data,
// provided both sides begin at the first payload byte.
Bytes _randomize(ByteSpan data) {
  Bytes out;
  out.reserve(data.size());
  uint8_t value = RANDOMIZE_START;
  for (uint8_t byte : data) {
    out.push_back(byte ^ value);
    value = (value & 0x01) ? static_cast<uint8_t>((value >> 1) ^ RANDOMIZE_SEQ)
                           : static_cast<uint8_t>(value >> 1);
  }
  return out;
}

// The top bits decide first: 0x00 to 0x7F is DATA, 0x80 to 0x9F ACK, 0xA0 to 0xBF NAK. The other
// types need an exact match.
int getTypeFrame(uint8_t cmd) {
  if ((cmd & 0x80) == 0) return FRAME_TYPE_DATA;
  if ((cmd & 0xE0) == 0x80) return FRAME_TYPE_ACK;
  if ((cmd & 0xE0) == 0xA0) return FRAME_TYPE_NAK;
  if (cmd == CONTROL_RST) return FRAME_TYPE_RST;
  if (cmd == CONTROL_RST_ASK) return FRAME_TYPE_RST_ACK;
  if (cmd == CONTROL_ERROR) return FRAME_TYPE_ERROR;
  return FRAME_TYPE_UNKNOWN;
}

// Numbers wrap at 8. Frame 2, sent again, with acknowledgement 3 gives 0x20 | 0x08 | 0x03 = 0x2B.
uint8_t dataControl(int frmNum, bool reTx, int ackNum) {
  return static_cast<uint8_t>(((frmNum & 0x07) << 4) | (reTx ? 0x08 : 0x00) | (ackNum & 0x07));
}

Bytes _frame(uint8_t control, ByteSpan data) {
  Bytes body;
  body.reserve(data.size() + 3);
  body.push_back(control);
  body.insert(body.end(), data.begin(), data.end());
  // Taken before stuffing, over control byte and data; parseFrame therefore unstuffs before it
  // checks.
  const uint16_t crc = crc16(body);
  body.push_back(static_cast<uint8_t>(crc >> 8));
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  // The CRC bytes may be reserved values too, so they are stuffed as well; FLAG_END comes after
  // and stays bare.
  Bytes out = _stuff(body);
  out.push_back(FLAG_END);
  return out;
}

Bytes _frame_data(ByteSpan payload, int frmNum, int ackNum, bool reTx) {
  return _frame(dataControl(frmNum, reTx, ackNum), _randomize(payload));
}

Bytes _ack_frame(int ackNum) {
  return _frame(static_cast<uint8_t>(0x80 | (ackNum & 0x07)), {});
}

Bytes _nak_frame(int ackNum) {
  return _frame(static_cast<uint8_t>(0xA0 | (ackNum & 0x07)), {});
}

Bytes _rst_frame() {
  return _frame(CONTROL_RST, {});
}

Bytes _rstack_frame(uint8_t reason, uint8_t version) {
  // The version goes first on the wire, the reverse of the parameter order.
  const uint8_t data[] = {version, reason};
  return _frame(CONTROL_RST_ASK, data);
}

Bytes _error_frame(uint8_t code, uint8_t version) {
  const uint8_t data[] = {version, code};
  return _frame(CONTROL_ERROR, data);
}

// The type is set even when the CRC is wrong, so callers have to look at crc_ok before relying on
// it.
ParsedFrame parseFrame(ByteSpan raw) {
  ParsedFrame frame;
  frame.unstuffed = _unstuff(raw);
  const Bytes& bytes = frame.unstuffed;
  if (bytes.empty()) return frame;
  frame.type = getTypeFrame(bytes[0]);
  if (bytes.size() < 2) return frame;  // a single byte cannot carry a CRC
  const size_t body = bytes.size() - 2;
  const uint16_t received = static_cast<uint16_t>((bytes[body] << 8) | bytes[body + 1]);
  frame.crc_ok = crc16(ByteSpan(bytes).first(body)) == received;
  if (frame.crc_ok && frame.type == FRAME_TYPE_DATA && body >= 1)
    frame.payload = _randomize(ByteSpan(bytes).subspan(1, body - 1));
  return frame;
}

std::optional<Bytes> FrameDecoder::push(uint8_t byte) {
  if (byte == FLAG_CANCEL) {
    collected_.clear();
    return std::nullopt;
  }
  if (byte != FLAG_END) {
    collected_.push_back(byte);
    return std::nullopt;
  }
  // Looked for at the end of the frame, so a damaged frame is dropped whole.
  const bool damaged =
      std::find(collected_.begin(), collected_.end(), FLAG_SUBSTITUTE) != collected_.end();
  Bytes raw;
  // Empties collected_ for the next frame, whether this one is returned or dropped. Two FLAG_END
  // in a row return an empty frame, not nullopt.
  raw.swap(collected_);
  if (damaged) return std::nullopt;
  return raw;
}

// Stops after the first complete frame; the caller feeds the rest again from `consumed`.
FrameDecoder::Result FrameDecoder::feed(ByteSpan input) {
  Result result;
  while (result.consumed < input.size()) {
    result.raw = push(input[result.consumed++]);
    if (result.raw) break;
  }
  return result;
}

}  // namespace qvo::ash
