#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/qvo_aux.hpp"

// ASH version 2 framing without I/O: CRC, byte stuffing, randomization, frame building and
// parsing, and a byte-fed decoder. Shared by the host link (AshClass) and the board simulator.
namespace qvo::ash {

inline constexpr uint8_t FLAG_END = 0x7E;
inline constexpr uint8_t FLAG_ESCAPE = 0x7D;
inline constexpr uint8_t FLAG_XON = 0x11;
inline constexpr uint8_t FLAG_XOFF = 0x13;
inline constexpr uint8_t FLAG_SUBSTITUTE = 0x18;
inline constexpr uint8_t FLAG_CANCEL = 0x1A;
inline constexpr uint8_t FLAG_RESERVED[] = {0x7E, 0x7D, 0x11, 0x13, 0x18, 0x1A};
inline constexpr uint8_t STUFF = 0x20;
inline constexpr uint8_t RANDOMIZE_START = 0x42;
inline constexpr uint8_t RANDOMIZE_SEQ = 0xB8;
inline constexpr uint8_t CONTROL_RST = 0xC0;
inline constexpr uint8_t CONTROL_RST_ASK = 0xC1;
inline constexpr uint8_t CONTROL_ERROR = 0xC2;
inline constexpr uint8_t ASH_VERSION_2 = 0x02;

inline constexpr int FRAME_TYPE_DATA = 0;
inline constexpr int FRAME_TYPE_ACK = 1;
inline constexpr int FRAME_TYPE_NAK = 2;
inline constexpr int FRAME_TYPE_RST = 3;
inline constexpr int FRAME_TYPE_RST_ACK = 4;
inline constexpr int FRAME_TYPE_ERROR = 5;
inline constexpr int FRAME_TYPE_UNKNOWN = 6;
inline constexpr int FRAME_TYPE_EMPTY = 7;  // no frame was received

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
uint16_t crc16(ByteSpan data);

bool isReserved(uint8_t byte);
// Escapes the six reserved bytes as 0x7D, byte ^ 0x20. The flag is not added.
Bytes _stuff(ByteSpan data);
// Reverses _stuff; a trailing lone 0x7D is dropped.
Bytes _unstuff(ByteSpan data);
// XORs with the pseudo-random sequence 42 21 A8 54 ...; its own inverse.
Bytes _randomize(ByteSpan data);

// Frame type of a received control byte.
int getTypeFrame(uint8_t cmd);

// Fields of a DATA control byte: bits 6-4 frmNum, bit 3 reTx, bits 2-0 ackNum.
uint8_t dataControl(int frmNum, bool reTx, int ackNum);
inline int frmNumOf(uint8_t control) {
  return (control >> 4) & 0x07;
}
inline bool reTxOf(uint8_t control) {
  return (control & 0x08) != 0;
}
inline int ackNumOf(uint8_t control) {
  return control & 0x07;
}

// Control byte and data field, then the CRC (high byte first), stuffed, then the flag.
Bytes _frame(uint8_t control, ByteSpan data);
// DATA frame carrying `payload` (randomized here).
Bytes _frame_data(ByteSpan payload, int frmNum, int ackNum, bool reTx = false);
Bytes _ack_frame(int ackNum);
Bytes _nak_frame(int ackNum);
Bytes _rst_frame();
// Board side: RSTACK with the ASH version and reset reason; ERROR with version and error code.
Bytes _rstack_frame(uint8_t reason, uint8_t version = ASH_VERSION_2);
Bytes _error_frame(uint8_t code, uint8_t version = ASH_VERSION_2);

// A complete received frame after unstuffing.
struct ParsedFrame {
  Bytes unstuffed;              // control byte through CRC
  int type = FRAME_TYPE_EMPTY;  // FRAME_TYPE_EMPTY when nothing remained after unstuffing
  bool crc_ok = false;
  // The data field with the randomization removed; only for DATA frames with a good CRC.
  Bytes payload;
  uint8_t control() const { return unstuffed.empty() ? 0 : unstuffed[0]; }
};

// Parses the raw bytes collected before a flag (still stuffed, flag excluded).
ParsedFrame parseFrame(ByteSpan raw);

// Splits a received byte stream into frames as the receive rules say: a cancel byte drops the
// bytes collected so far, a flag ends a frame unless a substitute byte marked it as damaged
// (then it is dropped too), every other byte is collected.
class FrameDecoder {
 public:
  struct Result {
    size_t consumed = 0;       // bytes of the input used, up to and including a closing flag
    std::optional<Bytes> raw;  // a complete frame's raw bytes (may be empty: flag with nothing)
  };

  // Consumes bytes until one frame completes or the input ends.
  Result feed(ByteSpan input);
  // Same for one byte; the raw frame when this byte completed one.
  std::optional<Bytes> push(uint8_t byte);

  // Bytes of the frame in progress, still stuffed.
  const Bytes& pending() const { return collected_; }
  void clear() { collected_.clear(); }

 private:
  Bytes collected_;
};

}  // namespace qvo::ash
