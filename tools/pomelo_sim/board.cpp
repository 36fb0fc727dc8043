/*
 * Simulates the board as a state machine driven by bytes and time points that the caller passes
 * in. Host bytes go through the ASH decoder, then the EZSP layer, then the board's own command
 * set, and replies gather in an output buffer until the caller takes them. Commands may record
 * settings, write flash or start a restart, during which the board is silent until a tick finds
 * the time reached. A radio test is only armed by its command and begins after the following
 * reset. Every state change worth reporting is merged into one pending change level.
 */
#include "board.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "info_block.hpp"

namespace pomelo {

namespace ash = qvo::ash;
using std::chrono::milliseconds;

namespace {

// EZSP frame ids the board answers.
constexpr uint16_t EZSP_VERSION = 0x00;
constexpr uint16_t EZSP_GET_MFG_TOKEN = 0x0B;
constexpr uint16_t EZSP_CUSTOM_FRAME = 0x47;
constexpr uint16_t EZSP_INVALID_COMMAND = 0x58;
constexpr uint16_t EZSP_SET_RADIO_POWER = 0x99;
constexpr uint8_t EZSP_ERROR_INVALID_FRAME_ID = 0x31;

// The board's command set inside custom frames.
constexpr uint8_t FUNC_SOFT_RESET = 0x08;
constexpr uint8_t FUNC_SERIAL_API_SETUP = 0x0B;
constexpr uint8_t FUNC_READ_NVM = 0x2A;
constexpr uint8_t FUNC_WRITE_NVM = 0x2B;
constexpr uint8_t FUNC_BOOTLOADER_FLASH = 0xF4;
constexpr uint8_t FUNC_OPTIONS = 0xF8;
constexpr uint8_t OPT_UART = 5;
constexpr uint8_t OPT_PTI = 10;
constexpr uint8_t OPT_RADIO_TEST = 11;
constexpr uint8_t OPT_SE = 12;
constexpr uint8_t OPT_UPDATE_APP = 15;
constexpr uint8_t SETUP_RAW_POWER = 4;
constexpr uint8_t RAIL_MODE_CARRIER = 1;
constexpr uint8_t RAIL_MODE_PKG = 4;
constexpr uint8_t RAIL_MODE_MODEM = 5;
// A packet stream test sends a packet this often.
constexpr milliseconds kPacketInterval{10};
constexpr size_t kStreamPacketSize = 20;

// From this protocol version on, statuses in replies are 4-byte sl_status values.
constexpr uint8_t FIRST_WIDE_STATUS_VERSION = 14;

// EmberStatus values the board puts into custom-frame replies (widened unchanged to four
// bytes from version 14 on).
constexpr uint8_t STATUS_OK = 0x00;
constexpr uint8_t STATUS_BAD_ARGUMENT = 0x02;
constexpr uint8_t STATUS_INVALID_CALL = 0x70;
constexpr uint8_t ASH_ERROR_NOT_CONNECTED = 0x51;

constexpr size_t kMaxWrite = 48;
constexpr size_t kMaxRead = 112;  // keeps the reply inside one EZSP frame
// Larger than any legal frame even fully stuffed; beyond it the bytes are garbage.
constexpr size_t kMaxRawFrame = 300;

// Reads a number with its high byte first, so 01 02 03 gives 0x010203. There is no bounds check:
// callers test the command's size before they call.
uint32_t be(ByteSpan b, size_t from, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | b[from + i];
  return v;
}

// Reads a number with its low byte first, so 00 C2 01 00 gives 0x0001C200, which is 115200. Flash
// addresses in read and write commands use be(), those in hand-over commands use this one.
uint32_t le(ByteSpan b, size_t from, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint32_t{b[from + i]} << (8 * i);
  return v;
}

// Builds the five-byte header that onEzsp() also expects from the host: sequence, two control
// bytes, then the frame id with its low byte first. Id 0x0047 goes out as 47 00.
Bytes extendedFrame(uint8_t seq, uint16_t frame_id, ByteSpan params) {
  Bytes out{seq, 0x80, 0x01, static_cast<uint8_t>(frame_id & 0xFF),
            static_cast<uint8_t>(frame_id >> 8)};
  append(out, params);
  return out;
}

// Flips a bit of the CRC's last byte (the one before the flag) so that the frame stays one
// frame: the flipped byte is never one that the line reserves.
void damageCrc(Bytes& frame) {
  uint8_t& last = frame[frame.size() - 2];
  for (uint8_t mask : {0x01, 0x02, 0x04, 0x40}) {
    const uint8_t flipped = last ^ mask;
    if (!ash::isReserved(flipped)) {
      last = flipped;
      return;
    }
  }
}

std::string hexOf(ByteSpan bytes) {
  std::string out;
  for (uint8_t b : bytes) out += qvo::strfmt(out.empty() ? "%02X" : " %02X", b);
  return out;
}

uint32_t crc32Of(const Bytes& data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace

const char* modeName(Board::Mode mode) {
  switch (mode) {
    case Board::Mode::Ash:
      return "ash";
    case Board::Mode::Silent:
      return "silent";
    case Board::Mode::Dead:
      return "dead";
    case Board::Mode::Modem:
      return "modem";
  }
  return "?";
}

// The cfg parameter has been moved from once cfg_ is built, so the later members read cfg_
// instead. This relies on cfg_ being declared first in the class, and on record_ and flash_ being
// declared before modem_. A board set to never answer is dead from the start, whatever its boot
// silence.
Board::Board(BoardConfig cfg, TimePoint now)
    : cfg_(std::move(cfg)),
      info_(cfg_.info),
      modem_(cfg_, record_.modem, flash_),
      protocol_version_(cfg_.protocol_version) {
  if (cfg_.on_air) radio_.emplace(cfg_.radio);
  if (cfg_.never_answer) {
    mode_ = Mode::Dead;
  } else if (cfg_.boot_silence_ms > 0) {
    mode_ = Mode::Silent;
    silent_until_ = now + milliseconds(cfg_.boot_silence_ms);
  }
}

// Keeps the greatest level noted since the last takeChange(), so a minor change cannot hide an
// earlier major one. This depends on the order of the enumerators.
void Board::note(Change c) {
  change_ = std::max(change_, c);
}

Change Board::takeChange() {
  if (modem_.takeChange()) note(Change::Minor);
  return std::exchange(change_, Change::None);
}

bool Board::takeFlushRequest() {
  return std::exchange(flush_, false);
}

Bytes Board::takeOutput() {
  return std::exchange(out_, {});
}

// Gives the earliest time at which tick() has work to do, or nullopt when the board only waits for
// input. A running stream competes with the mode's own deadline, and the earlier one wins.
std::optional<TimePoint> Board::nextEvent() const {
  std::optional<TimePoint> next;
  if (mode_ == Mode::Silent) next = silent_until_;
  if (mode_ == Mode::Modem) next = modem_.nextEvent();
  if (stream_) next = next ? std::min(*next, stream_->next) : stream_->next;
  return next;
}

void Board::tick(TimePoint now) {
  if (mode_ == Mode::Silent && now >= silent_until_) {
    // The mode must change before the two starts below and the ticks after them, so that a board
    // that comes up in modem mode already does its modem work in this same tick.
    mode_ = mode_after_silence_;
    record_.boots++;
    note(Change::Major);
    qvo::log::info(qvo::strfmt("board: up again in %s mode", modeName(mode_)));
    if (mode_ == Mode::Modem) modem_.start(now);
    startRadioStream(now);
  }
  if (mode_ == Mode::Modem) modem_.tick(now, out_);
  tickRadioStream(now);
  // Also picks up what the modem queued outside its own tick, and puts each piece on the air with
  // the current radio test's channel and power.
  for (Bytes& data : modem_.takeTransmissions()) {
    AirPacket packet = airPacket(AirPacket::Kind::Frame);
    packet.data = std::move(data);
    transmit(std::move(packet));
  }
}

// ---- The shared air -----------------------------------------------------------------------

std::optional<uint8_t> Board::listeningChannel() const {
  if (mode_ != Mode::Modem || !record_.radio_test) return std::nullopt;
  return record_.radio_test->channel;
}

AirPacket Board::airPacket(AirPacket::Kind kind) const {
  AirPacket p;
  p.kind = kind;
  p.channel = record_.radio_test ? record_.radio_test->channel : 0;
  p.tx_deci_dbm = record_.radio_test ? record_.radio_test->power : 0;
  // The packet holds the loss in one byte, so a configured 300 dB is sent as 255 instead of
  // wrapping to 44.
  p.tx_path_loss_db = static_cast<uint8_t>(std::min<uint32_t>(cfg_.radio.path_loss_db, 255));
  p.sender = cfg_.radio.self_id;
  return p;
}

void Board::transmit(AirPacket packet) {
  // A board that is not on the air, or whose radio cannot send, drops the packet without counting
  // it. Jam announcements do go out but are not counted as sent frames.
  if (!radio_ || !radio_->canSend()) return;
  if (packet.kind == AirPacket::Kind::Frame) {
    record_.modem.air_sent++;
    note(Change::Minor);
  }
  air_out_.push_back(std::move(packet));
}

std::vector<AirPacket> Board::takeAirOutput() {
  return std::exchange(air_out_, {});
}

void Board::hearAir(const AirPacket& packet, TimePoint now) {
  if (!radio_) return;
  // A restart that is due must finish first, since the listening channel depends on the mode the
  // board comes up in.
  tick(now);
  const std::optional<uint8_t> channel = listeningChannel();
  // The radio is told of the packet even when the board is not listening; such a packet is not
  // passed on to the modem, because that needs both a signal strength and a channel.
  const std::optional<int8_t> rssi = radio_->hear(packet, channel, now);
  if (rssi && channel) modem_.queueHeard(*channel, *rssi, packet.data);
}

void Board::startRadioStream(TimePoint now) {
  // The exchange comes first in the condition, so the arming is used up even when no stream can
  // start. One radio test command therefore starts at most one stream.
  if (!std::exchange(stream_armed_, false) || !radio_ || !record_.radio_test) return;
  const auto& test = *record_.radio_test;
  const auto kind = test.mode == RAIL_MODE_PKG ? AirPacket::Kind::Frame : AirPacket::Kind::Jam;
  // The first packet is due at once, so the tick that ends a restart also sends it.
  stream_ = Stream{kind, now + milliseconds(test.time_ms), now};
  qvo::log::info(qvo::strfmt("radio: %s on channel %u for %u ms",
                             kind == AirPacket::Kind::Jam ? "continuous stream" : "packet stream",
                             test.channel, test.time_ms));
}

// A continuous stream is announced as a jam of limited validity, a packet stream sends packets.
void Board::tickRadioStream(TimePoint now) {
  // The next time is counted from now and not from the missed time, so a late tick causes no
  // burst: a packet due at 10 ms but ticked at 35 ms goes out once, and the next is due at 45 ms.
  while (stream_ && now >= stream_->next) {
    // Checked before sending, so nothing goes out at or after the end time, and a stream also ends
    // when the board leaves ASH mode, for instance by restarting.
    if (now >= stream_->until || mode_ != Mode::Ash) {
      stream_.reset();
      return;
    }
    AirPacket packet = airPacket(stream_->kind);
    if (stream_->kind == AirPacket::Kind::Jam) {
      const auto left = std::chrono::duration_cast<milliseconds>(stream_->until - now);
      // Limits the announced jam to the time left, so that listeners do not take the channel as
      // jammed beyond the end of the stream.
      packet.jam_ms = static_cast<uint32_t>(std::min(left, milliseconds(kJamValidity)).count());
      stream_->next = now + kJamBeacon;
    } else {
      packet.data = Bytes(kStreamPacketSize, 0x55);
      // The channel and a running count replace the first two filler bytes. The count keeps its
      // low eight bits, so 255 is followed by 0, and it goes on across streams.
      packet.data[0] = packet.channel;
      packet.data[1] = static_cast<uint8_t>(++stream_packets_);
      stream_->next = now + kPacketInterval;
    }
    transmit(std::move(packet));
  }
}

void Board::receive(ByteSpan bytes, TimePoint now) {
  tick(now);
  // The mode is looked at again for every byte, because a byte can complete a command that
  // restarts the board. The rest of the same chunk is then dropped, as it would be on a board that
  // has gone silent.
  for (uint8_t byte : bytes) {
    if (mode_ == Mode::Ash) {
      receiveAsh(byte, now);
    } else if (mode_ == Mode::Modem) {
      if (modem_.receive(byte, now, out_) == ModemLink::Event::SoftReset) {
        record_.soft_resets++;
        // Leaving modem mode leads back to ASH. This path does not go through softReset(), so it
        // neither installs an image nor starts an armed test.
        restart(now, Mode::Ash);
      }
    }
    // A silent or dead board reads and drops what comes in.
  }
}

// ---- ASH ----------------------------------------------------------------------------------

void Board::receiveAsh(uint8_t byte, TimePoint now) {
  if (auto raw = decoder_.push(byte)) {
    if (!raw->empty() && qvo::log::isEnabledFor(qvo::log::DEBUG))
      qvo::log::debug("ash <- " + hexOf(*raw) + " 7E");
    onAshFrame(*raw, now);
    return;
  }
  // Bounds the memory used for input that has no flag byte: the 301st pending byte makes the
  // decoder drop them all and count one bad frame.
  if (decoder_.pending().size() > kMaxRawFrame) {
    qvo::log::info(qvo::strfmt("ash: dropped %zu bytes without a flag", decoder_.pending().size()));
    decoder_.clear();
    record_.bad_frames++;
    note(Change::Minor);
  }
}

void Board::onAshFrame(const Bytes& raw, TimePoint now) {
  const ash::ParsedFrame frame = ash::parseFrame(raw);
  if (frame.type == ash::FRAME_TYPE_EMPTY) return;  // a flag after a flag or a cancel
  if (!frame.crc_ok) {
    qvo::log::info(qvo::strfmt("ash: frame with a wrong CRC (control 0x%02X)", frame.control()));
    record_.bad_frames++;
    note(Change::Minor);
    // The NAK carries the number still expected, which asks the host to send that frame again.
    // Before an RST there is no numbering to refer to, so the frame is only counted.
    if (frame.type == ash::FRAME_TYPE_DATA && linked_) emit(ash::_nak_frame(rx_ack_));
    return;
  }
  switch (frame.type) {
    case ash::FRAME_TYPE_RST:
      onRst();
      break;
    case ash::FRAME_TYPE_DATA:
      // A DATA frame also carries an acknowledgement. It has to be noted before onData(), because
      // the reply sent there takes over the single slot for the unacknowledged frame.
      noteAck(ash::ackNumOf(frame.control()));
      onData(frame, now);
      break;
    case ash::FRAME_TYPE_ACK:
      noteAck(ash::ackNumOf(frame.control()));
      break;
    case ash::FRAME_TYPE_NAK:
      onNak(ash::ackNumOf(frame.control()));
      break;
    default:
      qvo::log::info(qvo::strfmt("ash: ignored frame with control 0x%02X", frame.control()));
      record_.bad_frames++;
      note(Change::Minor);
  }
}

// Starts a fresh link with both frame numbers at zero. Clearing the output must come before the
// RSTACK is queued, or the answer would be lost with the stale bytes; the flush flag covers bytes
// the caller has already taken. Flash contents and armed tests are left alone.
void Board::onRst() {
  // Whatever was still queued for the host belongs to the link that the host just dropped.
  out_.clear();
  flush_ = true;
  linked_ = true;
  tx_frm_ = 0;
  rx_ack_ = 0;
  record_.ash_resets++;
  note(Change::Major);
  unacked_.reset();
  qvo::log::debug("ash: RST -> RSTACK");
  emit(ash::_rstack_frame(cfg_.reset_reason));
}

// An acknowledgement number names the next frame the host expects: everything before it is
// through.
void Board::noteAck(int ack_num) {
  // Frame numbers have three bits, so frame 7 is acknowledged by 0. Any other number leaves the
  // frame outstanding.
  if (unacked_ && ack_num == ((unacked_->frm_num + 1) & 0x07)) unacked_.reset();
}

// The host rejected the frame its NAK names: send it again, marked as a retransmission. A NAK
// that acknowledges the outstanding frame (as the tool's own does) asks for nothing.
void Board::onNak(int ack_num) {
  // With frame 3 outstanding, NAK 4 clears it here and the next test returns, while NAK 3 passes
  // and sends it again.
  noteAck(ack_num);
  if (!linked_ || !unacked_ || ack_num != unacked_->frm_num) return;
  record_.resent_frames++;
  note(Change::Minor);
  qvo::log::debug(qvo::strfmt("ash: NAK %d -> DATA %d again", ack_num, unacked_->frm_num));
  // Keeps the old frame number but carries the current acknowledgement. Going past sendData()
  // leaves the next number and the count of sent DATA frames as they are, so a resend is not
  // damaged on purpose.
  emit(ash::_frame_data(unacked_->payload, unacked_->frm_num, rx_ack_, true));
}

void Board::emit(const Bytes& frame) {
  if (qvo::log::isEnabledFor(qvo::log::DEBUG)) qvo::log::debug("ash -> " + hexOf(frame));
  append(out_, frame);
}

void Board::onData(const ash::ParsedFrame& frame, TimePoint now) {
  if (!linked_) {
    qvo::log::info("ash: DATA before RST, answered with ERROR");
    emit(ash::_error_frame(ASH_ERROR_NOT_CONNECTED));
    return;
  }
  // A retransmission of a frame already taken: acknowledge it again, do not run it twice.
  if (ash::reTxOf(frame.control()) && ash::frmNumOf(frame.control()) != rx_ack_) {
    emit(ash::_ack_frame(rx_ack_));
    return;
  }
  // Set before the command runs, for two reasons: the reply built in sendData() carries it as the
  // acknowledgement, and a soft reset inside the command must be able to put it back to zero.
  // Frame 7 gives 0.
  rx_ack_ = (ash::frmNumOf(frame.control()) + 1) & 0x07;
  if (auto reply = onEzsp(frame.payload, now)) sendData(*reply);
}

void Board::sendData(ByteSpan payload) {
  // Keeps a copy of the intact payload, so a NAK for a frame damaged below brings a good one.
  // There is one slot, and a new DATA frame replaces whatever was in it.
  unacked_ = SentData{Bytes(payload.begin(), payload.end()), tx_frm_};
  Bytes frame = ash::_frame_data(payload, tx_frm_, rx_ack_);
  // The count is raised before the comparison, so the configured number counts from 1 and runs on
  // across resets of the link.
  if (++data_frames_sent_ == cfg_.damage_frame) {
    damageCrc(frame);
    qvo::log::info(qvo::strfmt("ash: DATA frame %u sent with a wrong CRC", data_frames_sent_));
  }
  emit(frame);
  tx_frm_ = (tx_frm_ + 1) & 0x07;
}

// Status 0x70 is sent as 70 up to version 13 and as 70 00 00 00 from 14 on. The version can change
// at run time when an application is installed.
Bytes Board::statusBytes(uint32_t status) const {
  if (protocol_version_ < FIRST_WIDE_STATUS_VERSION) return Bytes{static_cast<uint8_t>(status)};
  return Bytes{static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
               static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24)};
}

// ---- EZSP ---------------------------------------------------------------------------------

std::optional<Bytes> Board::onEzsp(ByteSpan frame, TimePoint now) {
  // The third byte tells the two formats apart: 0x01 marks an extended frame, whose id lies in
  // bytes 3 and 4, so five bytes are needed before those are read.
  if (frame.size() < 3 || (frame[2] == 0x01 && frame.size() < 5)) {
    qvo::log::info(qvo::strfmt("ezsp: frame of %zu bytes is too short", frame.size()));
    record_.bad_frames++;
    return std::nullopt;
  }
  record_.ezsp_commands++;
  const uint8_t seq = frame[0];
  if (frame[2] != 0x01) {  // legacy frame: only the version command exists there
    if (frame[2] == EZSP_VERSION && frame.size() >= 4) return versionReply(seq, false);
    qvo::log::info(qvo::strfmt("ezsp: unknown legacy frame id 0x%02X", frame[2]));
    return std::nullopt;
  }
  const uint16_t id = static_cast<uint16_t>(frame[3] | (frame[4] << 8));
  const ByteSpan params = frame.subspan(5);
  switch (id) {
    case EZSP_VERSION:
      return versionReply(seq, true);
    case EZSP_GET_MFG_TOKEN:
      return extendedFrame(seq, id, tokenReply(params));
    case EZSP_SET_RADIO_POWER: {
      // The byte is signed, so 0xFE is recorded as -2 dBm.
      if (!params.empty()) record_.radio_power_dbm = static_cast<int8_t>(params[0]);
      note(Change::Major);
      return extendedFrame(seq, id, statusBytes(STATUS_OK));
    }
    case EZSP_CUSTOM_FRAME:
      return onCustomFrame(seq, params, now);
    default: {
      qvo::log::info(qvo::strfmt("ezsp: unknown frame id 0x%04X", id));
      const uint8_t status[] = {EZSP_ERROR_INVALID_FRAME_ID};
      // The answer goes out under the invalid-command id but with the request's sequence number,
      // by which the host can match it.
      return extendedFrame(seq, EZSP_INVALID_COMMAND, status);
    }
  }
}

// Both formats carry the same four parameters, with the stack version's low byte first; they
// differ only in the header. The legacy form has three header bytes, the extended one five.
Bytes Board::versionReply(uint8_t seq, bool extended) const {
  const Bytes params{protocol_version_, cfg_.stack_type,
                     static_cast<uint8_t>(cfg_.stack_version & 0xFF),
                     static_cast<uint8_t>(cfg_.stack_version >> 8)};
  if (extended) return extendedFrame(seq, EZSP_VERSION, params);
  Bytes out{seq, 0x80, EZSP_VERSION};
  append(out, params);
  return out;
}

Bytes Board::tokenReply(ByteSpan params) const {
  const Bytes* token = nullptr;
  if (cfg_.token_mode == TokenMode::Ok && !params.empty()) {
    if (params[0] == 1) token = &cfg_.mfg_string;
    if (params[0] == 2) token = &cfg_.board_name;
  }
  // A single zero is a token of length zero. It answers an unknown or absent token id, and any
  // token mode other than Ok.
  if (token == nullptr) return Bytes{0x00};
  Bytes out{static_cast<uint8_t>(token->size())};
  append(out, *token);
  return out;
}

std::optional<Bytes> Board::onCustomFrame(uint8_t seq, ByteSpan params, TimePoint now) {
  // The first byte counts the bytes after it, so 02 F8 05 is valid: three bytes, length 2. Because
  // a shorter frame is refused, the command handlers can read cmd[0] without a test of their own.
  if (params.size() < 2 || params[0] != params.size() - 1) {
    qvo::log::info("custom frame: length byte does not match its payload");
    Bytes bad = statusBytes(STATUS_BAD_ARGUMENT);
    bad.push_back(0);
    return extendedFrame(seq, EZSP_CUSTOM_FRAME, bad);
  }
  const ByteSpan cmd = params.subspan(1);
  // Only the bare one-byte command resets. There is no custom-frame reply, since the board either
  // goes silent or announces itself with an RSTACK.
  if (cmd.size() == 1 && cmd[0] == FUNC_SOFT_RESET) {
    softReset(now);
    return std::nullopt;
  }
  const MaybeReply reply = onBoardCommand(cmd, now);
  if (!reply) return std::nullopt;
  // The reply is the status in the width of the spoken version, one length byte, then the body
  // with the echoed function id.
  Bytes p = statusBytes(reply->status);
  p.push_back(static_cast<uint8_t>(reply->body.size()));
  append(p, reply->body);
  return extendedFrame(seq, EZSP_CUSTOM_FRAME, p);
}

// ---- The board's command set ----------------------------------------------------------------

Board::MaybeReply Board::onBoardCommand(ByteSpan cmd, TimePoint now) {
  switch (cmd[0]) {
    case FUNC_READ_NVM:
      return readNvm(cmd);
    case FUNC_WRITE_NVM:
      return writeNvm(cmd);
    case FUNC_OPTIONS:
      return options(cmd, now);
    case FUNC_BOOTLOADER_FLASH:
      return bootloaderFromFlash(cmd);
    case FUNC_SERIAL_API_SETUP:
      return serialApiSetup(cmd);
    default:
      qvo::log::info(qvo::strfmt("board: unknown function 0x%02X", cmd[0]));
      return TunnelReply{STATUS_INVALID_CALL, {cmd[0]}};
  }
}

Board::MaybeReply Board::readNvm(ByteSpan cmd) {
  // The command is one function byte, three address bytes and two length bytes, both numbers high
  // byte first.
  if (cmd.size() < 6) return TunnelReply{STATUS_BAD_ARGUMENT, {FUNC_READ_NVM}};
  const uint32_t address = be(cmd, 1, 3);
  const uint32_t length = be(cmd, 4, 2);
  Bytes body{FUNC_READ_NVM};
  // This address is answered from the version fields and not from flash, so updates show up here
  // after a hand-over. The whole block is returned, whatever length was asked for.
  if (address == INFO_BLOCK_ADDR) {
    append(body, buildInfoBlock(info_));
    return TunnelReply{STATUS_OK, body};
  }
  if (length > kMaxRead) return TunnelReply{STATUS_BAD_ARGUMENT, body};
  append(body, flash_.read(address, length));
  return TunnelReply{STATUS_OK, body};
}

Board::MaybeReply Board::writeNvm(ByteSpan cmd) {
  // Six header bytes come before the data, and the length field must match what follows. The size
  // test has to stand first, as the subtraction would wrap for a shorter command. The longest
  // accepted command has 6 + 48 = 54 bytes.
  if (cmd.size() < 6 || be(cmd, 4, 2) != cmd.size() - 6 || cmd.size() - 6 > kMaxWrite) {
    qvo::log::info("writeNVM: malformed command");
    return TunnelReply{STATUS_BAD_ARGUMENT, {FUNC_WRITE_NVM}};
  }
  const uint32_t address = be(cmd, 1, 3);
  const ByteSpan data = cmd.subspan(6);
  const auto refused = cfg_.refuse_write_at;
  // The write is refused when the configured address falls anywhere inside it: 16 bytes at 0x1008
  // cover 0x1008 to 0x1017, so 0x1010 is hit. Nothing is stored then, and the write does not count
  // as a waiting image.
  if (refused && *refused >= address && *refused < address + data.size()) {
    qvo::log::info(qvo::strfmt("writeNVM: refused at 0x%06X", address));
    record_.refused_writes++;
    note(Change::Major);
    return TunnelReply{cfg_.refuse_write_status, {FUNC_WRITE_NVM}};
  }
  flash_.write(address, data);
  record_.flash_writes++;
  // softReset() takes the lowest address as the start of the image, so blocks may arrive in any
  // order. The first write after a boot replaces the old value, which is meaningless while the
  // flag is false.
  lowest_write_since_boot_ =
      wrote_since_boot_ ? std::min(lowest_write_since_boot_, address) : address;
  wrote_since_boot_ = true;
  note(Change::Minor);
  return TunnelReply{STATUS_OK, {FUNC_WRITE_NVM, STATUS_OK}};
}

Board::MaybeReply Board::options(ByteSpan cmd, TimePoint now) {
  if (cmd.size() < 2) return TunnelReply{STATUS_BAD_ARGUMENT, {FUNC_OPTIONS}};
  const uint8_t sub = cmd[1];
  switch (sub) {
    case OPT_UART:
      // The break leads to the shared "too short" answer after the switch.
      if (cmd.size() < 6) break;
      record_.uart_baudrate = le(cmd, 2, 4);
      note(Change::Major);
      return TunnelReply{STATUS_OK, {FUNC_OPTIONS, sub, cfg_.uart_status}};
    case OPT_PTI:
      return optionPti(cmd);
    case OPT_RADIO_TEST:
      return optionRadioTest(cmd);
    case OPT_SE:
    case OPT_UPDATE_APP:
      return optionHandover(cmd, now);
    default:
      qvo::log::info(qvo::strfmt("options: unknown sub-command %u", sub));
      // An unknown sub-command still gets the OK status; the refusal is the 0xFF in the body.
      return TunnelReply{STATUS_OK, {FUNC_OPTIONS, sub, 0xFF}};
  }
  qvo::log::info(qvo::strfmt("options: sub-command %u too short", sub));
  return TunnelReply{STATUS_BAD_ARGUMENT, {FUNC_OPTIONS, sub}};
}

Board::MaybeReply Board::optionPti(ByteSpan cmd) {
  if (cmd.size() < 8) return TunnelReply{STATUS_BAD_ARGUMENT, {FUNC_OPTIONS, OPT_PTI}};
  record_.pti = PtiSetting{cmd[2], cmd[3], le(cmd, 4, 4)};
  note(Change::Major);
  return TunnelReply{STATUS_OK, {FUNC_OPTIONS, OPT_PTI, cmd[2], cmd[3], cfg_.pti_status}};
}

Board::MaybeReply Board::optionRadioTest(ByteSpan cmd) {
  if (cmd.size() < 10) return TunnelReply{STATUS_BAD_ARGUMENT, {FUNC_OPTIONS, OPT_RADIO_TEST}};
  // The last four bytes are read high byte first, unlike the UART and PTI values: 00 00 03 E8
  // gives 1000.
  record_.radio_test = RadioTestSetting{cmd[2], cmd[3], cmd[4], cmd[5], be(cmd, 6, 4)};
  // Both flags are set anew by every test command, so the latest one decides. Mode 5 arms the
  // modem, modes 1 to 4 arm a stream, and any other mode or a non-zero configured status disarms
  // both.
  modem_armed_ = cmd[2] == RAIL_MODE_MODEM && cfg_.radiotest_status == 0;
  stream_armed_ =
      cmd[2] >= RAIL_MODE_CARRIER && cmd[2] <= RAIL_MODE_PKG && cfg_.radiotest_status == 0;
  note(Change::Major);
  return TunnelReply{STATUS_OK, {FUNC_OPTIONS, OPT_RADIO_TEST, cfg_.radiotest_status}};
}

Board::MaybeReply Board::optionHandover(ByteSpan cmd, TimePoint now) {
  if (cmd.size() < 6) return TunnelReply{STATUS_BAD_ARGUMENT, {FUNC_OPTIONS, cmd[1]}};
  const uint32_t address = le(cmd, 2, 4);
  if (cmd[1] == OPT_UPDATE_APP) {
    recordHandover("update", address);
    installApplication();
  } else {
    recordHandover("se", address);
    // Without a configured version the number goes up by one, so the host can see that the update
    // took effect.
    info_.se_version = cfg_.new_se_version.value_or(info_.se_version + 1);
  }
  if (cfg_.new_block_length) info_.block_length = *cfg_.new_block_length;
  restart(now, Mode::Ash);  // the board takes the image and restarts without a reply
  return std::nullopt;
}

Board::MaybeReply Board::bootloaderFromFlash(ByteSpan cmd) {
  if (cmd.size() < 5) return TunnelReply{STATUS_BAD_ARGUMENT, {FUNC_BOOTLOADER_FLASH}};
  recordHandover("bootloader", le(cmd, 1, 4));
  info_.bootloader_version = cfg_.new_bootloader_version.value_or(info_.bootloader_version + 1);
  // The image has been used here, so a later soft reset must not install it again as an
  // application.
  wrote_since_boot_ = false;
  if (cfg_.never_return) {
    mode_ = Mode::Dead;
    return std::nullopt;
  }
  return TunnelReply{STATUS_OK, {FUNC_BOOTLOADER_FLASH, STATUS_OK}};
}

Board::MaybeReply Board::serialApiSetup(ByteSpan cmd) {
  if (cmd.size() >= 3 && cmd[1] == SETUP_RAW_POWER) {
    record_.radio_power_raw = cmd[2];
    note(Change::Major);
    return TunnelReply{STATUS_OK, {FUNC_SERIAL_API_SETUP, SETUP_RAW_POWER, cfg_.raw_power_accept}};
  }
  const uint8_t sub = cmd.size() >= 2 ? cmd[1] : 0;
  return TunnelReply{STATUS_OK, {FUNC_SERIAL_API_SETUP, sub, 0}};
}

bool Board::softReset(TimePoint now) {
  record_.soft_resets++;
  note(Change::Major);
  // The target mode has to be read before the arming is cleared; clearing it makes the next soft
  // reset go back to ASH.
  const Mode after = modem_armed_ ? Mode::Modem : Mode::Ash;
  modem_armed_ = false;
  if (wrote_since_boot_) {  // an image waits in flash: the boot loader installs it now
    recordHandover("soft_reset", lowest_write_since_boot_);
    installApplication();
  }
  // A board that never returns takes the restart path in either reset mode, because restart() is
  // where it goes dead.
  if (cfg_.soft_reset == SoftResetMode::Restart || cfg_.never_return) {
    restart(now, after);
    return false;
  }
  // Restarts at once and says so with an RSTACK, ready on a fresh link.
  wrote_since_boot_ = false;
  tx_frm_ = 0;
  rx_ack_ = 0;
  unacked_.reset();
  // tick() counts a boot when a silence ends. This path has no silence, so it counts its own.
  record_.boots++;
  emit(ash::_rstack_frame(cfg_.reset_reason));
  mode_ = after;
  // The mode is set first, and the RSTACK is queued before anything the modem writes. An armed
  // stream is only set up here and sends its first packet at the next tick.
  if (mode_ == Mode::Modem) modem_.start(now);
  startRadioStream(now);
  return true;
}

// ---- Restarts ---------------------------------------------------------------------------------

void Board::recordHandover(const char* kind, uint32_t address) {
  // The run found in flash is recorded with its size and CRC-32, so the image handed over can be
  // compared with the one that was sent.
  const Bytes run = flash_.runFrom(address);
  record_.handovers.push_back(
      Handover{kind, address, static_cast<uint32_t>(run.size()), crc32Of(run)});
  note(Change::Major);
  qvo::log::info(
      qvo::strfmt("board: %s hand-over at 0x%06X, %zu bytes", kind, address, run.size()));
}

// New application firmware: a new version, and perhaps a newer EZSP protocol.
void Board::installApplication() {
  info_.sdk_version = cfg_.new_sdk_version.value_or(info_.sdk_version + 1);
  // Unlike the other versions, this one stays as it is unless a new one is configured. A step from
  // 13 to 14 also widens the statuses in later replies.
  protocol_version_ = cfg_.new_protocol_version.value_or(protocol_version_);
}

// Drops the link and any half-received frame, so the host has to send an RST before its DATA is
// accepted again. Callers must record a hand-over first, because the mark for a waiting image is
// cleared here.
void Board::restart(TimePoint now, Mode after) {
  linked_ = false;
  decoder_.clear();
  wrote_since_boot_ = false;
  note(Change::Major);
  if (cfg_.never_return) {
    mode_ = Mode::Dead;
    qvo::log::info("board: restarting and never coming back");
    return;
  }
  mode_ = Mode::Silent;
  mode_after_silence_ = after;
  // The silence ends in the first tick at or after this time: with 500 ms and a restart at 1000, a
  // tick at 1499 does nothing and one at 1500 brings the board up.
  silent_until_ = now + milliseconds(cfg_.restart_ms);
  qvo::log::info(qvo::strfmt("board: restarting, silent for %u ms", cfg_.restart_ms));
}

}  // namespace pomelo
