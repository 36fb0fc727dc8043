#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "common/qvo_aux.hpp"
#include "port/qvo_serialport.hpp"
#include "zigbee/ash_frame.hpp"
#include "zigbee/status.hpp"

namespace qvo {

// One received frame: status (ZigbeeStatus), frame type (FRAME_TYPE_*) and its bytes.
struct AshReply {
  int status = ZigbeeStatus::STATUS_RESPONSE_TIMOUT;
  int frame_type = ash::FRAME_TYPE_EMPTY;
  Bytes data;
};

// Host side of ASH version 2 for a strict request/response host: one DATA frame out, one frame
// back, no retransmission and no window. Owns the Port to the board.
class AshClass {
 public:
  static constexpr uint8_t FLAG_END = ash::FLAG_END;
  static constexpr uint8_t FLAG_ESCAPE = ash::FLAG_ESCAPE;
  static constexpr uint8_t FLAG_XON = ash::FLAG_XON;
  static constexpr uint8_t FLAG_XOFF = ash::FLAG_XOFF;
  static constexpr uint8_t FLAG_SUBSTITUTE = ash::FLAG_SUBSTITUTE;
  static constexpr uint8_t FLAG_CANCEL = ash::FLAG_CANCEL;
  static constexpr auto& FLAG_RESERVED = ash::FLAG_RESERVED;
  static constexpr uint8_t STUFF = ash::STUFF;
  static constexpr uint8_t RANDOMIZE_START = ash::RANDOMIZE_START;
  static constexpr uint8_t RANDOMIZE_SEQ = ash::RANDOMIZE_SEQ;
  static constexpr uint8_t CONTROL_RST = ash::CONTROL_RST;
  static constexpr uint8_t CONTROL_RST_ASK = ash::CONTROL_RST_ASK;
  static constexpr int TIMEOUT_READ = 2;  // receive window, seconds

  static constexpr int FRAME_TYPE_DATA = ash::FRAME_TYPE_DATA;
  static constexpr int FRAME_TYPE_ACK = ash::FRAME_TYPE_ACK;
  static constexpr int FRAME_TYPE_NAK = ash::FRAME_TYPE_NAK;
  static constexpr int FRAME_TYPE_RST = ash::FRAME_TYPE_RST;
  static constexpr int FRAME_TYPE_RST_ACK = ash::FRAME_TYPE_RST_ACK;
  static constexpr int FRAME_TYPE_ERROR = ash::FRAME_TYPE_ERROR;
  static constexpr int FRAME_TYPE_UNKNOWN = ash::FRAME_TYPE_UNKNOWN;
  static constexpr int FRAME_TYPE_EMPTY = ash::FRAME_TYPE_EMPTY;

  // Status of a receive that ended because the port failed (closed, device removed).
  static constexpr int STATUS_PORT_FAIL = ZigbeeStatus::STATUS_CONNECT_FAIL;

  using PortFactory = std::function<std::unique_ptr<Port>(const std::string& name, int baud)>;
  // A real Port with the raise policy on and 9-bit emulation off.
  static PortFactory defaultPortFactory();

  explicit AshClass(TimeSource& time = systemTime(), PortFactory factory = defaultPortFactory());

  bool connect(const std::string& portname, int baudrate = 115200);
  bool disconnect();
  bool reset();
  bool write(ByteSpan data);
  AshReply response();

  static int getTypeFrame(uint8_t cmd) { return ash::getTypeFrame(cmd); }

  TimeSource& time() { return time_; }
  Port* port() { return port_.get(); }
  // Why the last connect could not open the port: the device as resolved (absent when an
  // alias matched nothing) and the port's error. nullopt after a successful connect.
  struct OpenFailure {
    std::optional<std::string> resolved;
    PortError error;
  };
  const std::optional<OpenFailure>& lastOpenFailure() const { return open_failure_; }
  int sendSeq() const { return _send_seq; }

  // While one lives, the ACK for a received DATA frame waits for the host's next frame and goes
  // out with it in one write: the line then wakes the board once per exchange, not twice. Only
  // for loops that send their next frame at once; the held ACK goes out when the scope ends,
  // before any other wait, and before the port closes.
  class AckCoalescing {
   public:
    explicit AckCoalescing(AshClass& ash) : ash_(ash) { ash_.hold_acks_ = true; }
    ~AckCoalescing() {
      ash_.hold_acks_ = false;
      ash_.sendHeldAck();
    }
    AckCoalescing(const AckCoalescing&) = delete;
    AckCoalescing& operator=(const AckCoalescing&) = delete;

   private:
    AshClass& ash_;
  };
  int recSeq() const { return _rec_seq; }

 private:
  static constexpr size_t kReadChunk = 512;

  bool _write(ByteSpan frame);
  // Next complete raw frame from buffered or newly read bytes, or nullopt at the deadline.
  // Throws what the port throws.
  std::optional<Bytes> receiveRaw(TimePoint deadline);
  AshReply completeFrame(const Bytes& raw);
  void acknowledge(AshReply& reply, const ash::ParsedFrame& frame);
  void sendHeldAck();

  TimeSource& time_;
  PortFactory factory_;
  std::unique_ptr<Port> port_;
  std::optional<OpenFailure> open_failure_;
  ash::FrameDecoder decoder_;
  Bytes unread_;  // received after the last completed frame; read first by the next response
  int _send_seq = 0;
  int _rec_seq = 0;
  bool hold_acks_ = false;
  Bytes held_ack_;  // an ACK frame waiting for the next write (AckCoalescing)
};

}  // namespace qvo
