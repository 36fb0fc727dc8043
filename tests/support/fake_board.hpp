#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/fake_port.hpp"
#include "zigbee/ash_frame.hpp"

namespace qvo::test {

// An EZSP frame as the board received it from the host.
struct HostEzsp {
  Bytes frame;  // the whole EZSP frame, header included
  int seq = 0;
  bool legacy = false;  // the version command
  int frame_id = 0;     // extended frames; 0 for the version command
  Bytes params;         // after the header (the version command: the desired version)
  int ash_frm = 0;      // frmNum of the carrying DATA frame
  int ash_ack = 0;      // ackNum of the carrying DATA frame

  // Payload of a custom frame (after its length byte).
  Bytes customPayload() const;
};

// What the board sends back for one host frame.
struct BoardAnswer {
  enum class Kind { Data, RstAck, Silence, Raw };
  Kind kind = Kind::Data;
  Bytes params;            // Data: reply parameters after the extended header
  std::optional<int> seq;  // Data: header overrides (default: echo the command's)
  std::optional<int> frame_id;
  Bytes raw;  // Raw: bytes put on the line as they are

  static BoardAnswer data(Bytes params);
  // A tunnel reply: EmberStatus, length, then the function id echo and the result bytes.
  static BoardAnswer custom(uint8_t cmd, const Bytes& result, uint8_t ember = 0);
  // The same from protocol version 14 on: a 4-byte little-endian status.
  static BoardAnswer customWide(uint8_t cmd, const Bytes& result, uint32_t status = 0);
  static BoardAnswer rstack() { return {Kind::RstAck, {}, {}, {}, {}}; }
  static BoardAnswer silence() { return {Kind::Silence, {}, {}, {}, {}}; }
  static BoardAnswer line(Bytes raw) { return {Kind::Raw, {}, {}, {}, std::move(raw)}; }
};

// A scripted board on a FakeLine: decodes the host's frames with the pure ASH functions,
// answers resets with RSTACK, the version command with `protocol_version`, and every other
// EZSP frame from `script` (in order) or, when that is empty, from `on_command` (the version
// command in the extended format, too, is answered with `protocol_version` then).
class FakeBoard {
 public:
  explicit FakeBoard(std::shared_ptr<FakeLine> line);

  int protocol_version = 13;
  bool answer_reset = true;
  uint8_t reset_reason = 0x0B;
  std::deque<BoardAnswer> script;
  std::function<BoardAnswer(const HostEzsp&)> on_command;

  std::vector<HostEzsp> commands;  // every EZSP frame, the version command included
  int resets = 0;
  std::vector<uint8_t> acks;  // control bytes of the host's ACK frames
  std::vector<uint8_t> naks;  // control bytes of the host's NAK frames

  // The payloads of the custom frames the host sent, in order.
  std::vector<Bytes> customPayloads() const;

 private:
  void onWrite(FakeLine& line, const Bytes& bytes);
  void handle(FakeLine& line, const ash::ParsedFrame& frame);
  void answer(FakeLine& line, const HostEzsp& cmd, const BoardAnswer& a);

  ash::FrameDecoder decoder_;
  int frm_ = 0;      // frmNum of the board's next DATA frame
  int ack_num_ = 0;  // ackNum the board puts into its frames
};

}  // namespace qvo::test
