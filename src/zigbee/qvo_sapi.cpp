/*
 * Builds, checks and exchanges the serial frames described in the header. The build and parse
 * functions are pure and can run without a port; the class adds the line, the clock and the
 * sequence number. A command travels from sendCommandUnSz through sendData and buildSapiFrame to
 * the port, then one control byte is read, and after ACK the reply comes back through
 * recvIncomingRequest and a parse function as a RecvRecord. Failures on this path are reported as
 * result codes in element 0, so callers test that before reading further.
 */
#include "zigbee/qvo_sapi.hpp"

#include <algorithm>
#include <initializer_list>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "platform/interrupt.hpp"

namespace qvo {

namespace {

// Stands in for a rate of -1 only; a caller who leaves the argument out gets DEFAULT_BAUDRATE
// (230400) instead.
constexpr int kDefaultPortRate = 115200;
// Function ids of the wrappers (the board's serial-API table).
constexpr int kFuncSoftReset = 0x08;
constexpr int kFuncReadLongBuffer = 0x2A;
constexpr int kFuncWriteLongBuffer = 0x2B;
// Pause after a read that came back empty before its time (a failing port), so a broken
// line is polled, not spun on.
constexpr double kEmptyReadPause_s = 0.1;

// Keeps the low `size` bytes and silently drops higher ones: 0x0123 with size 2 gives 01 23, while
// 0x1FFFF00 with size 3 gives FF FF 00.
void appendMsbFirst(Bytes& out, uint64_t value, int size) {
  for (int k = size - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// An interrupt counts only while a scope catches it: the flag outlives its scope, and a stale
// one must not cut the waits of later exchanges short.
bool interruptPending() {
  return interruptScopeActive() && interruptRequested();
}

// The braces matter: RecvRecord{RECV_OK} is one element of value 0, whereas parentheses would make
// an empty vector and lose the result code.
RecvRecord okRecord(std::initializer_list<int> head, ByteSpan rest) {
  RecvRecord rec{RECV_OK};
  rec.insert(rec.end(), head);
  rec.insert(rec.end(), rest.begin(), rest.end());
  return rec;
}

}  // namespace

// ---- Frames without I/O ----------------------------------------------------------------

size_t sapiFrameLength(size_t payload_size, bool with_callback) {
  // Neither SOF nor the length field is counted: five payload bytes without callback give LEN 8
  // and a normal frame of 10 bytes.
  return payload_size + ADDITIONAL_SIZE + (with_callback ? 1 : 0);
}

std::optional<Bytes> buildNormalFrame(uint8_t cmd, ByteSpan payload,
                                      std::optional<uint8_t> callback, uint8_t type) {
  const size_t len = sapiFrameLength(payload.size(), callback.has_value());
  // Leaves room for 252 payload bytes, or 251 with a callback byte.
  if (len > MAX_NORMAL_LEN) return std::nullopt;
  Bytes body{static_cast<uint8_t>(len), type, cmd};
  body.insert(body.end(), payload.begin(), payload.end());
  if (callback) body.push_back(*callback);
  // Taken before SOF is put in front, so it covers LEN through the callback byte but not SOF.
  const uint8_t checksum = Checksum(body);
  body.push_back(checksum);
  body.insert(body.begin(), SOF_CODE);
  return body;
}

std::optional<Bytes> buildExtendedFrame(uint8_t cmd, ByteSpan payload,
                                        std::optional<uint8_t> callback, uint8_t type) {
  const size_t len = sapiFrameLength(payload.size(), callback.has_value());
  if (len > MAX_EXTENDED_LEN) return std::nullopt;
  Bytes covered{0x00, type, cmd};
  covered.insert(covered.end(), payload.begin(), payload.end());
  if (callback) covered.push_back(*callback);
  const uint16_t crc = calcSigmaCRC16(EXT_CRC_START, covered, 0, covered.size());

  Bytes frame{SOF_CODE, 0x00};
  appendMsbFirst(frame, len, 2);
  // Starts at the second covered byte because the marker 0x00 is already in the frame; it was in
  // `covered` just for the CRC.
  frame.insert(frame.end(), covered.begin() + 1, covered.end());
  appendMsbFirst(frame, crc, 2);
  return frame;
}

std::optional<Bytes> buildSapiFrame(uint8_t cmd, ByteSpan payload, std::optional<uint8_t> callback,
                                    bool ext_api) {
  const size_t len = sapiFrameLength(payload.size(), callback.has_value());
  // An oversized payload with the extended form off falls through to buildNormalFrame, which
  // refuses it with nullopt.
  if (len > MAX_NORMAL_LEN && ext_api) return buildExtendedFrame(cmd, payload, callback);
  return buildNormalFrame(cmd, payload, callback);
}

Bytes buildIncomingExtendedFrame(uint8_t type, uint8_t cmd, ByteSpan payload) {
  Bytes covered{type, cmd};
  covered.insert(covered.end(), payload.begin(), payload.end());
  const uint16_t crc = calcSigmaCRC16(EXT_RECV_CRC_START, covered, 0, covered.size());
  Bytes frame{SOF_CODE, 0x00};
  // Two CRC bytes plus one: a 4-byte payload makes 6 covered bytes and LEN 9, from which
  // extendedBodySize gets the 8 bytes that follow. buildExtendedFrame would write LEN 7 for the
  // same payload, so the two directions must not share a length formula.
  appendMsbFirst(frame, covered.size() + 2 + 1, 2);
  frame.insert(frame.end(), covered.begin(), covered.end());
  appendMsbFirst(frame, crc, 2);
  return frame;
}

RecvRecord parseNormalBody(uint8_t len, ByteSpan body) {
  // LEN 0 leaves no room for the checksum: as malformed as a short frame.
  if (len == 0 || body.size() < len) return {RECV_INVALIDDATALEN};
  // TYPE, FUNC and payload. With LEN 1 this is empty, so even a RECV_OK record can end after its
  // length; check the size before reading TYPE or FUNC.
  const ByteSpan content = body.first(len - 1u);
  uint8_t expected = Checksum(content);
  // The sender's checksum also covers LEN, which is not in `body`; XOR does not depend on order,
  // so it can be folded in afterwards.
  expected ^= len;
  if (expected != body[len - 1u]) return {RECV_INVALIDCRC};
  return okRecord({len}, content);
}

std::optional<size_t> extendedBodySize(ByteSpan len_field) {
  if (len_field.size() < 2) return std::nullopt;
  const size_t len = len_field[0] * 256u + len_field[1];
  // LEN 3 means a CRC and nothing else. Anything smaller would make the subtraction of the two CRC
  // bytes in parseExtendedBody wrap around.
  if (len < 3) return std::nullopt;
  return len - 1;
}

RecvRecord parseExtendedBody(ByteSpan len_field, ByteSpan body) {
  const std::optional<size_t> size = extendedBodySize(len_field);
  if (!size || body.size() < *size) return {RECV_INVALIDDATALEN_EXT};
  const size_t content = *size - 2;
  const uint16_t crc = calcSigmaCRC16(EXT_RECV_CRC_START, body, 0, content);
  if (crc != (body[content] << 8 | body[content + 1])) return {RECV_INVALIDCRC};
  return okRecord({0x00, len_field[0], len_field[1]}, body.first(content));
}

RecvRecord parseSapiFrame(ByteSpan frame, bool ext_api) {
  if (frame.size() < 2 || frame[0] != SOF_CODE) return {RECV_NOSOF};
  if (frame[1] == 0 && ext_api) {
    // Clipped to what is there, so a frame cut inside its length field ends as
    // RECV_INVALIDDATALEN_EXT rather than reading past the end.
    const ByteSpan len_field = frame.subspan(2, std::min<size_t>(2, frame.size() - 2));
    const ByteSpan rest = frame.subspan(2 + len_field.size());
    return parseExtendedBody(len_field, rest);
  }
  return parseNormalBody(frame[1], frame.subspan(2));
}

// ---- The link --------------------------------------------------------------------------

SerialAPICommand::SerialAPICommand(const std::string& portname, int baudrate, TimeSource& time,
                                   const PortFactory& make_port)
    : port_name_(portname),
      port_rate_(baudrate == -1 ? kDefaultPortRate : baudrate),
      time_(time),
      port_(make_port ? make_port(port_name_, port_rate_)
                      : std::make_unique<Port>(port_name_, port_rate_)) {}

int SerialAPICommand::_getQuantumSize() const {
  // Without extended frames a block must fit a one-byte LEN: writeNVM with 240 data bytes needs
  // 240 + 5 + 3 = 248.
  if (data_quantum_ > DEFAULT_DATA_QUANTUM && !ext_api_) return DEFAULT_DATA_QUANTUM;
  return data_quantum_;
}

void SerialAPICommand::sendAck() {
  const uint8_t byte = ACK_CODE;
  port_->Write(ByteSpan(&byte, 1));
  log::debug(">> ACK");
}

void SerialAPICommand::sendNack() {
  const uint8_t byte = NACK_CODE;
  port_->Write(ByteSpan(&byte, 1));
  log::debug(">> NACK");
}

bool SerialAPICommand::waitSOF() {
  // Fixed once, so a stream of noise bytes cannot keep extending the wait.
  const TimePoint deadline = time_.now() + seconds(rcv_sof_timeout_);
  while (!interruptPending()) {
    const Duration left = deadline - time_.now();
    if (left <= Duration::zero()) return false;
    const Bytes got = port_->ReadAvailable(1, left);
    if (!got.empty()) {
      if (got[0] == SOF_CODE) return true;
      continue;  // noise before SOF is dropped
    }
    const Duration still_left = deadline - time_.now();
    if (still_left > Duration::zero() && !interruptPending())
      time_.sleep(std::min(still_left, seconds(kEmptyReadPause_s)));
  }
  return false;
}

RecvRecord SerialAPICommand::recvIncomingRequest() {
  if (!waitSOF()) return {RECV_NOSOF};
  const Bytes len = port_->Read(1);
  if (len.empty()) return {RECV_NOSOF};
  // With the extended form off, a zero length goes on to parseNormalBody, which rejects it, and a
  // NACK follows.
  if (len[0] == 0 && ext_api_) return recvExtended();

  const Bytes body = port_->Read(len[0]);
  Bytes logged{SOF_CODE, len[0]};
  logged.insert(logged.end(), body.begin(), body.end());
  printBuffHex("<< ", logged);

  // A read that timed out leaves `body` short, which is caught here as RECV_INVALIDDATALEN. After
  // the NACK the bad record is returned at once; a repeat from the board is not awaited.
  RecvRecord rec = parseNormalBody(len[0], body);
  if (rec[0] == RECV_OK)
    sendAck();
  else
    sendNack();
  return rec;
}

RecvRecord SerialAPICommand::recvExtended() {
  const Bytes len_field = port_->Read(2);
  const std::optional<size_t> size = extendedBodySize(len_field);
  Bytes body;
  // With an unusable length field nothing more is read; the empty body makes parseExtendedBody
  // fail, which leads to the NACK below.
  if (size) body = port_->Read(*size);

  Bytes logged{SOF_CODE, 0x00};
  logged.insert(logged.end(), len_field.begin(), len_field.end());
  logged.insert(logged.end(), body.begin(), body.end());
  printBuffHex("<< (E):", logged);

  RecvRecord rec = parseExtendedBody(len_field, body);
  if (rec[0] == RECV_OK)
    sendAck();
  else
    sendNack();
  return rec;
}

bool SerialAPICommand::sendData(int cmd, ByteSpan databuff, bool have_callback) {
  std::optional<uint8_t> callback;
  // The callback byte is the sequence number before this send advances it; the count runs from 1
  // to 255 and then on to 0.
  if (have_callback) callback = static_cast<uint8_t>(seq_no_);
  const std::optional<Bytes> frame =
      buildSapiFrame(static_cast<uint8_t>(cmd), databuff, callback, ext_api_);
  if (!frame) {
    log::error(
        strfmt("Serial API: %zu payload bytes do not fit a frame; nothing sent", databuff.size()));
    return false;
  }
  // A zero second byte marks the extended form without doubt, since a normal LEN is at least 3.
  const bool extended = (*frame)[1] == 0x00;
  if (!extended) seq_no_ = (seq_no_ + 1) % 256;
  printBuffHex(extended ? ">> (E):" : ">> ", *frame);
  port_->Write(*frame);
  // Advanced after the write here but before it for a normal frame: if Write throws, an extended
  // frame's number is kept and a normal one's is used up.
  if (extended) seq_no_ = (seq_no_ + 1) % 256;
  return true;
}

// Leftover bytes would otherwise be taken for the control byte that answers the next frame.
void SerialAPICommand::dropPendingInput() {
  const size_t pending = port_->inWaiting();
  if (pending > 0) port_->Read(pending);
}

std::optional<RecvRecord> SerialAPICommand::handleRefusal(const Bytes& control, int& retries) {
  // Silence ends the command at once; only CAN and NACK lead to another send.
  if (control.empty()) {
    log::debug("NO ACK");
    return RecvRecord{RECV_NOACK};
  }
  if (control[0] == CAN_CODE) {
    log::warning("!!!CANCODE");
    recvIncomingRequest();  // the board's own frame: acknowledged, then dropped
  } else if (control[0] == NACK_CODE) {
    log::debug("<< NACK");
  } else {
    log::debug(strfmt("Unexpected control byte 0x%02X", control[0]));
    return RecvRecord{RECV_NOACK};
  }
  // Counts sends, not repeats: 3 allows three frames in total, and 0 or less still allows the
  // first.
  if (--retries > 0) return std::nullopt;
  return RecvRecord{RECV_NOACK};
}

// Repeats the send until ACK or a final refusal, then takes the next frame as the reply without
// comparing its FUNC with `cmd`. Each pass calls sendData again, so a repeated frame carries a new
// callback number.
RecvRecord SerialAPICommand::sendCommandUnSz(int cmd, ByteSpan databuff, bool enabled_callback,
                                             bool add_retcode, int retries) {
  dropPendingInput();
  for (;;) {
    if (!sendData(cmd, databuff, enabled_callback)) return {RECV_NOACK};
    const Bytes control = port_->Read(1);
    if (!control.empty() && control[0] == ACK_CODE) break;
    if (std::optional<RecvRecord> done = handleRefusal(control, retries)) return *done;
  }
  log::debug("<< ACK");
  RecvRecord reply = recvIncomingRequest();
  // The extra 0 says that the command was acknowledged; the reply's own code moves to element 1
  // and may still be an error. The early returns above carry no such prefix.
  if (add_retcode) reply.insert(reply.begin(), 0);
  return reply;
}

// The address goes out in 3 bytes and the size in 2: address 0xFFFF00 and size 0x31 become FF FF
// 00 00 31.
RecvRecord SerialAPICommand::readNVM(uint32_t addr, uint32_t size) {
  Bytes payload;
  appendMsbFirst(payload, addr, 3);
  appendMsbFirst(payload, size, 2);
  return sendCommandUnSz(kFuncReadLongBuffer, payload);
}

// Five bytes precede the data, so a normal frame holds at most 247 data bytes; more needs
// enableExtAPI, or the result is RECV_NOACK with nothing sent.
RecvRecord SerialAPICommand::writeNVM(uint32_t addr, ByteSpan data) {
  Bytes payload;
  appendMsbFirst(payload, addr, 3);
  appendMsbFirst(payload, data.size(), 2);
  payload.insert(payload.end(), data.begin(), data.end());
  return sendCommandUnSz(kFuncWriteLongBuffer, payload);
}

// Waits for a reply frame like the other commands, so a board that acknowledges and then stays
// silent gives RECV_NOSOF.
RecvRecord SerialAPICommand::softReset() {
  return sendCommandUnSz(kFuncSoftReset, {});
}

}  // namespace qvo
