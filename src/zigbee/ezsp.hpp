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
  // The protocol versions this host speaks; PROTOCOL_VERSION_AUTO asks with
  // PROTOCOL_VERSION_ASKED_FIRST and adopts the board's version when it lies in the range.
  static constexpr int PROTOCOL_VERSION_MIN = 8;
  static constexpr int PROTOCOL_VERSION_MAX = 18;
  static constexpr int PROTOCOL_VERSION_AUTO = 0;
  static constexpr int PROTOCOL_VERSION_ASKED_FIRST = 13;
  // From this version on a reply's status is a 4-byte little-endian sl_status, before it a
  // 1-byte EmberStatus.
  static constexpr int FIRST_WIDE_STATUS_VERSION = 14;

  EzspClass(int protocol_version, AshClass& ash);

  bool connect(const std::string& portname, int baudrate = 115200);
  bool disconnect();
  bool reset();
  bool version();
  EzspReply command(int frame_id, ByteSpan data);
  EzspReply customFrame(ByteSpan data);

  AshClass& ash() { return _ash; }
  // The version asked for, or after a successful automatic handshake the one adopted.
  int protocolVersion() const { return _protocol_version; }
  static bool supportedVersion(int version) {
    return version >= PROTOCOL_VERSION_MIN && version <= PROTOCOL_VERSION_MAX;
  }
  // Bytes of the status at the start of a reply's parameters, for the version spoken.
  size_t statusWidth() const { return _protocol_version >= FIRST_WIDE_STATUS_VERSION ? 4 : 1; }
  // The status at the start of `params` (statusWidth() bytes, little-endian); nullopt when
  // `params` is shorter.
  std::optional<int> replyStatus(ByteSpan params) const;
  // The protocol version that the board named in its last handshake reply, if one came.
  std::optional<int> boardProtocolVersion() const { return board_protocol_version_; }
  int sequence() const { return _seq_ezsp; }

 private:
  void advanceSequence() { _seq_ezsp = (_seq_ezsp + 1) % 256; }
  EzspReply judgeReply(const AshReply& frame, int frame_id, int expected_seq) const;
  // The legacy version command; the reply's EZSP frame (7 bytes or more), or nullopt.
  std::optional<Bytes> legacyVersionExchange(int asked);
  bool adoptVersion(int board_version);

  AshClass& _ash;
  int _protocol_version;
  bool auto_version_ = false;
  int _seq_ezsp = 0;
  std::optional<int> board_protocol_version_;
};

}  // namespace qvo
