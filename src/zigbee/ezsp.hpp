#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/qvo_aux.hpp"
#include "zigbee/ash_v2.hpp"
#include "zigbee/ezsp_frame_ids.hpp"
#include "zigbee/status.hpp"

namespace qvo {

// Reply of an EZSP exchange: status (ZigbeeStatus) and, on EMBER_SUCCESS, the reply parameters.
struct EzspReply {
  int status = ZigbeeStatus::EMBER_SUCCESS;
  std::optional<Bytes> data;
};

// Host side of EZSP over ASH DATA frames: version handshake, one command at a time, and the
// custom frame that carries the board's own command set.
class EzspClass : public EzspFrameIds {
 public:
  static constexpr size_t EZSP_HEADER_SIZE = 5;  // extended frame header
  static constexpr size_t EZSP_MAX_FRAME = 127;  // header and parameters together
  static constexpr size_t EZSP_MAX_CUSTOM_PAYLOAD = 119;
  static constexpr size_t EZSP_VERSION_REPLY_SIZE = 7;

  EzspClass(int protocol_version, AshClass& ash);

  bool connect(const std::string& portname, int baudrate = 115200);
  bool disconnect();
  bool reset();
  bool version();
  EzspReply command(int frame_id, ByteSpan data);
  EzspReply customFrame(ByteSpan data);

  AshClass& ash() { return _ash; }
  int protocolVersion() const { return _protocol_version; }
  // The protocol version that the board named in its last handshake reply, if one came.
  std::optional<int> boardProtocolVersion() const { return board_protocol_version_; }
  int sequence() const { return _seq_ezsp; }

 private:
  void advanceSequence() { _seq_ezsp = (_seq_ezsp + 1) % 256; }
  EzspReply judgeReply(const AshReply& frame, int frame_id, int expected_seq) const;

  AshClass& _ash;
  int _protocol_version;
  int _seq_ezsp = 0;
  std::optional<int> board_protocol_version_;
};

}  // namespace qvo
