#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/qvo_aux.hpp"
#include "port/qvo_serialport.hpp"

// SOF-framed, stop-and-wait serial API that the board speaks in modem mode: normal frames
// (one-byte LEN, XOR checksum) and extended frames (two-byte LEN, CRC-16).
namespace qvo {

// Control bytes, sent on their own outside frames.
inline constexpr uint8_t SOF_CODE = 0x01;
inline constexpr uint8_t ACK_CODE = 0x06;
inline constexpr uint8_t NACK_CODE = 0x15;
inline constexpr uint8_t CAN_CODE = 0x18;

inline constexpr uint8_t REQUEST_CODE = 0x00;
inline constexpr uint8_t RESPONSE_CODE = 0x01;

// TYPE, FUNC and the checksum: what LEN counts besides the payload.
inline constexpr size_t ADDITIONAL_SIZE = 3;
inline constexpr size_t MAX_NORMAL_LEN = 0xFF;
inline constexpr size_t MAX_EXTENDED_LEN = 0xFFFF;
// CRC start of an extended frame sent (from the marker byte on) and of one received (from
// TYPE on: the state after the marker 0x00), so both cover the same bytes.
inline constexpr uint16_t EXT_CRC_START = 0x1D0F;
inline constexpr uint16_t EXT_RECV_CRC_START = 0xCC9C;

// First element of every receive record.
inline constexpr int RECV_OK = 0;
inline constexpr int RECV_NOACK = 1;
inline constexpr int RECV_INVALIDDATALEN = 2;
inline constexpr int RECV_INVALIDCRC = 3;
inline constexpr int RECV_WRONGDATA = 4;  // reserved, never returned
inline constexpr int RECV_NOSOF = 5;
inline constexpr int RECV_INVALIDDATALEN_EXT = 6;

// Result code, then (on RECV_OK) LEN, TYPE, FUNC, payload for a normal frame, or
// 0x00, LEN high, LEN low, TYPE, FUNC, payload for an extended one.
using RecvRecord = std::vector<int>;

// ---- Frames without I/O ----------------------------------------------------------------

// LEN that the sender writes: payload + ADDITIONAL_SIZE, + 1 with a callback byte.
size_t sapiFrameLength(size_t payload_size, bool with_callback);

// SOF, LEN, TYPE, FUNC, payload, callback byte, checksum; nullopt when LEN exceeds one byte.
std::optional<Bytes> buildNormalFrame(uint8_t cmd, ByteSpan payload,
                                      std::optional<uint8_t> callback = std::nullopt,
                                      uint8_t type = REQUEST_CODE);
// SOF, 0x00, LEN (MSB first), TYPE, FUNC, payload, callback byte, CRC (MSB first). The CRC
// covers the marker, TYPE, FUNC, payload and the callback byte, so that a receiver checking
// every byte between length field and CRC accepts it. nullopt when LEN exceeds two bytes.
std::optional<Bytes> buildExtendedFrame(uint8_t cmd, ByteSpan payload,
                                        std::optional<uint8_t> callback = std::nullopt,
                                        uint8_t type = REQUEST_CODE);
// What the link sends: a normal frame, or an extended one when LEN needs two bytes and the
// extended form is on; nullopt when the payload fits neither.
std::optional<Bytes> buildSapiFrame(uint8_t cmd, ByteSpan payload, std::optional<uint8_t> callback,
                                    bool ext_api);
// An extended frame as the board sends it: its LEN counts the length field's successor bytes
// plus three (TYPE, FUNC, payload, CRC + 1).
Bytes buildIncomingExtendedFrame(uint8_t type, uint8_t cmd, ByteSpan payload);

// Checks the LEN bytes that followed a normal frame's length byte `len`.
RecvRecord parseNormalBody(uint8_t len, ByteSpan body);
// Bytes to read after an extended length field, or nullopt when the field is short or LEN < 3.
std::optional<size_t> extendedBodySize(ByteSpan len_field);
// Checks an extended frame's length field and the bytes after it.
RecvRecord parseExtendedBody(ByteSpan len_field, ByteSpan body);
// A whole received frame from SOF on (simulators, tests); RECV_NOSOF without SOF or LEN.
RecvRecord parseSapiFrame(ByteSpan frame, bool ext_api);

// ---- The link --------------------------------------------------------------------------

class SerialAPICommand {
 public:
  static constexpr int DEFAULT_BAUDRATE = 230400;
  static constexpr double DEFAULT_SOF_TIMEOUT = 3.5;
  static constexpr int DEFAULT_DATA_QUANTUM = 240;

  // Builds the link's port; tests pass one that makes a port over a fake line.
  using PortFactory = std::function<std::unique_ptr<Port>(const std::string& name, int baudrate)>;

  // A rate of -1 means 115200. The port is created closed: the caller opens and closes it.
  explicit SerialAPICommand(const std::string& portname, int baudrate = DEFAULT_BAUDRATE,
                            TimeSource& time = systemTime(), const PortFactory& make_port = {});

  Port& port() { return *port_; }
  // The clock of the link's waits; its callers pause on it too.
  TimeSource& time() { return time_; }
  const std::string& portName() const { return port_name_; }
  int portRate() const { return port_rate_; }
  int seqNo() const { return seq_no_; }

  void setRcvSofTimeout(double timeout_s) { rcv_sof_timeout_ = timeout_s; }
  double getRcvSofTimeout() const { return rcv_sof_timeout_; }
  void enableExtAPI(bool on = true) { ext_api_ = on; }
  void setDataQuantum(int quantum) { data_quantum_ = quantum; }
  int _getQuantumSize() const;
  void setPortExcPolicy(bool raise) { port_->setRaiseException(raise); }

  void sendAck();
  void sendNack();
  // Waits up to rcv_sof_timeout (plus at most one port read timeout) for SOF, dropping
  // other bytes; false at the deadline or when the user interrupts.
  bool waitSOF();
  RecvRecord recvIncomingRequest();
  // False, with nothing written, when the payload fits no frame.
  bool sendData(int cmd, ByteSpan databuff, bool have_callback = false);
  RecvRecord sendCommandUnSz(int cmd, ByteSpan databuff, bool enabled_callback = false,
                             bool add_retcode = false, int retries = 3);

  RecvRecord readNVM(uint32_t addr, uint32_t size);
  RecvRecord writeNVM(uint32_t addr, ByteSpan data);
  RecvRecord softReset();

 private:
  RecvRecord recvExtended();
  void dropPendingInput();
  // What came back in place of ACK: nullopt to send again, or the final record.
  std::optional<RecvRecord> handleRefusal(const Bytes& control, int& retries);

  std::string port_name_;
  int port_rate_;
  TimeSource& time_;
  std::unique_ptr<Port> port_;
  int seq_no_ = 1;
  double rcv_sof_timeout_ = DEFAULT_SOF_TIMEOUT;
  bool ext_api_ = false;
  int data_quantum_ = DEFAULT_DATA_QUANTUM;
};

// Radio test mode codes (the board's radiotest command).
struct SerialAPIUtilities {
  static constexpr int RAIL_MODE_CARRIER = 1;
  static constexpr int RAIL_MODE_PN9_STREAM = 2;
  static constexpr int RAIL_MODE_10_STREAM = 3;
  static constexpr int RAIL_MODE_PKG_STREAM = 4;
  static constexpr int RAIL_MODE_MODEM = 5;
};

}  // namespace qvo
