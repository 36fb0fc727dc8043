/*
 * Builds numbered command frames, sends them through the ASH link and accepts a reply only if its
 * frame id and sequence number match the request. After a connect and a reset, the version
 * handshake comes first: it uses a short legacy frame, and an automatic run may then switch to the
 * board's version with a second exchange in the extended format. The version settled there decides
 * how wide a status replyStatus reads. Both frame formats share one sequence counter, which
 * advances after each successful write.
 */
#include "zigbee/ezsp.hpp"

#include "common/log.hpp"
#include "common/strfmt.hpp"

namespace qvo {

EzspClass::EzspClass(int protocol_version, AshClass& ash)
    : _ash(ash),
      _protocol_version(protocol_version == PROTOCOL_VERSION_AUTO ? PROTOCOL_VERSION_ASKED_FIRST
                                                                  : protocol_version),
      auto_version_(protocol_version == PROTOCOL_VERSION_AUTO) {}

bool EzspClass::connect(const std::string& portname, int baudrate) {
  return _ash.connect(portname, baudrate);
}

bool EzspClass::disconnect() {
  return _ash.disconnect();
}

bool EzspClass::reset() {
  if (!_ash.reset()) return false;
  _seq_ezsp = 0;
  return true;
}

std::optional<int> EzspClass::replyStatus(ByteSpan params) const {
  const size_t width = statusWidth();
  if (params.size() < width) return std::nullopt;
  uint32_t value = 0;
  // The lowest byte comes first: the four bytes 01 02 00 00 give 0x01 + 0x0200 = 0x0201.
  for (size_t i = 0; i < width; ++i) value |= uint32_t{params[i]} << (8 * i);
  return static_cast<int>(value);
}

std::optional<Bytes> EzspClass::legacyVersionExchange(int asked) {
  // The legacy header has three bytes: the sequence number, a zero byte and a one-byte frame id.
  // The reply's parameters therefore start at index 3, where version() reads the board's version.
  const uint8_t request[] = {static_cast<uint8_t>(_seq_ezsp), 0x00,
                             static_cast<uint8_t>(EZSP_VERSION), static_cast<uint8_t>(asked)};
  if (!_ash.write(request)) return std::nullopt;
  advanceSequence();

  AshReply reply = _ash.response();
  if (reply.status != ZigbeeStatus::EMBER_SUCCESS || reply.frame_type != AshClass::FRAME_TYPE_DATA)
    return std::nullopt;
  if (reply.data.size() < EZSP_VERSION_REPLY_SIZE) return std::nullopt;
  return std::move(reply.data);
}

bool EzspClass::version() {
  board_protocol_version_.reset();
  // Each handshake of an automatic run starts over: a board may come back from an update
  // speaking another version.
  if (auto_version_) _protocol_version = PROTOCOL_VERSION_ASKED_FIRST;
  const auto d = legacyVersionExchange(_protocol_version);
  if (!d) return false;
  const int board_version = (*d)[3];
  board_protocol_version_ = board_version;
  if (board_version != _protocol_version) {
    // Only an automatic run may adopt another version, for example 9 after asking with 13. A
    // version outside 8 to 18, or a mismatch with a fixed requested version, ends in failure.
    if (auto_version_ && supportedVersion(board_version)) return adoptVersion(board_version);
    log::critical(strfmt("Protocol version: %d, does not match the required: %d", board_version,
                         _protocol_version));
    return false;
  }
  log::debug(strfmt("EZSP Stack Type: %d, Stack Version: %04x, Protocol version: %d", (*d)[4],
                    (*d)[5] | ((*d)[6] << 8), board_version));
  return true;
}

// As EZSP hosts do: the version command again, now with the board's version and in the
// extended frame format that every command after the first one uses.
bool EzspClass::adoptVersion(int board_version) {
  const uint8_t params[] = {static_cast<uint8_t>(board_version)};
  const EzspReply reply = command(EZSP_VERSION, params);
  if (reply.status != ZigbeeStatus::EMBER_SUCCESS || reply.data->size() < 4) return false;
  const Bytes& d = *reply.data;
  if (d[0] != board_version) {
    log::critical(
        strfmt("Protocol version: %d, does not match the required: %d", d[0], board_version));
    board_protocol_version_ = d[0];
    return false;
  }
  _protocol_version = board_version;
  log::debug(strfmt("EZSP protocol version %d adopted", board_version));
  log::debug(strfmt("EZSP Stack Type: %d, Stack Version: %04x, Protocol version: %d", d[1],
                    d[2] | (d[3] << 8), d[0]));
  return true;
}

EzspReply EzspClass::command(int frame_id, ByteSpan data) {
  // Saved before advanceSequence changes the counter, because the reply must repeat the number
  // that was sent.
  const int expected_seq = _seq_ezsp;
  Bytes frame = {static_cast<uint8_t>(_seq_ezsp), 0x00, 0x01, static_cast<uint8_t>(frame_id & 0xFF),
                 static_cast<uint8_t>((frame_id >> 8) & 0xFF)};
  // The 5 header bytes count toward the limit, so at most 127 - 5 = 122 parameter bytes pass. An
  // oversized command returns before the write and uses up no sequence number.
  if (frame.size() + data.size() > EZSP_MAX_FRAME) return {ZigbeeStatus::STATUS_OVERLOW, {}};
  frame.insert(frame.end(), data.begin(), data.end());

  if (!_ash.write(frame)) return {ZigbeeStatus::STATUS_WRITE_FAIL, {}};
  advanceSequence();
  return judgeReply(_ash.response(), frame_id, expected_seq);
}

EzspReply EzspClass::judgeReply(const AshReply& reply, int frame_id, int expected_seq) const {
  if (reply.status != ZigbeeStatus::EMBER_SUCCESS) return {reply.status, {}};
  if (reply.frame_type == AshClass::FRAME_TYPE_RST_ACK)
    return {ZigbeeStatus::STATUS_RESPONSE_RST_ACK, {}};
  if (reply.frame_type != AshClass::FRAME_TYPE_DATA)
    return {ZigbeeStatus::STATUS_UNEXPECTED_ANSWER, {}};
  const Bytes& d = reply.data;
  // Too short to hold the extended header: reported like a short tunnel reply.
  if (d.size() < EZSP_HEADER_SIZE) return {ZigbeeStatus::STATUS_WRONG_LENGTH, {}};
  // The id is rebuilt from its low and high byte: 02 01 gives 0x0102. It is checked before the
  // sequence number, so a reply wrong in both reports the id failure.
  if ((d[3] | (d[4] << 8)) != frame_id) return {ZigbeeStatus::STATUS_FAIL_FRAME_ID, {}};
  if (d[0] != expected_seq) return {ZigbeeStatus::STATUS_FAIL_FRAME_SEQ, {}};
  return {ZigbeeStatus::EMBER_SUCCESS, Bytes(d.begin() + EZSP_HEADER_SIZE, d.end())};
}

EzspReply EzspClass::customFrame(ByteSpan data) {
  if (data.size() > EZSP_MAX_CUSTOM_PAYLOAD) return {ZigbeeStatus::STATUS_OVERLOW, {}};
  // The payload is preceded by its length, which fits one byte thanks to the limit above. The
  // largest frame is 5 + 1 + 119 = 125 bytes, within the 127 that command allows.
  Bytes params{static_cast<uint8_t>(data.size())};
  params.insert(params.end(), data.begin(), data.end());
  return command(EZSP_CUSTOM_FRAME, params);
}

}  // namespace qvo
