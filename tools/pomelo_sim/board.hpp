#pragma once
#include <optional>

#include "board_config.hpp"
#include "board_record.hpp"
#include "common/clock.hpp"
#include "modem_link.hpp"
#include "sparse_flash.hpp"
#include "zigbee/ash_frame.hpp"

namespace pomelo {

// A Pomelo board as seen from its serial line: ASH and EZSP with the board's own command set
// in custom frames, flash, hand-overs with restarts, and the serial-API modem mode. Time is
// passed in, so the model runs as fast as a test drives it.
class Board {
 public:
  enum class Mode { Ash, Silent, Dead, Modem };

  Board(BoardConfig cfg, TimePoint now);

  // Bytes from the host that reached the board at `now`.
  void receive(ByteSpan bytes, TimePoint now);
  // Runs what is due at `now` (end of a restart, modem notifications).
  void tick(TimePoint now);
  // Bytes the board sends, in order.
  Bytes takeOutput();
  std::optional<TimePoint> nextEvent() const;
  // True once after the board dropped its link, so bytes still queued for the host are stale.
  bool takeFlushRequest();
  Change takeChange();
  uint8_t protocolVersion() const { return protocol_version_; }

  // The shared air: a packet from another board, and what this board sends in its turn.
  void hearAir(const AirPacket& packet, TimePoint now);
  std::vector<AirPacket> takeAirOutput();

  Mode mode() const { return mode_; }
  const BoardRecord& record() const { return record_; }
  const SparseFlash& flash() const { return flash_; }
  const InfoFields& info() const { return info_; }

 private:
  struct TunnelReply {
    uint8_t status = 0;
    Bytes body;  // starts with the echoed function id
  };
  using MaybeReply = std::optional<TunnelReply>;

  void receiveAsh(uint8_t byte, TimePoint now);
  void onAshFrame(const Bytes& raw, TimePoint now);
  void onRst();
  void noteAck(int ack_num);
  void onNak(int ack_num);
  void onData(const qvo::ash::ParsedFrame& frame, TimePoint now);
  void sendData(ByteSpan payload);
  // Queues one ASH frame for the host (and logs its bytes at debug level).
  void emit(const Bytes& frame);
  // A reply status in the format of the protocol version spoken.
  Bytes statusBytes(uint32_t status) const;

  std::optional<Bytes> onEzsp(ByteSpan frame, TimePoint now);
  Bytes versionReply(uint8_t seq, bool extended) const;
  Bytes tokenReply(ByteSpan params) const;
  std::optional<Bytes> onCustomFrame(uint8_t seq, ByteSpan params, TimePoint now);
  MaybeReply onBoardCommand(ByteSpan cmd, TimePoint now);
  MaybeReply readNvm(ByteSpan cmd);
  MaybeReply writeNvm(ByteSpan cmd);
  MaybeReply options(ByteSpan cmd, TimePoint now);
  MaybeReply optionPti(ByteSpan cmd);
  MaybeReply optionRadioTest(ByteSpan cmd);
  MaybeReply optionHandover(ByteSpan cmd, TimePoint now);
  MaybeReply bootloaderFromFlash(ByteSpan cmd);
  MaybeReply serialApiSetup(ByteSpan cmd);
  bool softReset(TimePoint now);

  void installApplication();
  void recordHandover(const char* kind, uint32_t address);
  void restart(TimePoint now, Mode after);
  void note(Change c);
  // A radio test stream (carrier, PN9, 10 stream, packets) runs from the restart that follows.
  void startRadioStream(TimePoint now);
  void tickRadioStream(TimePoint now);
  std::optional<uint8_t> listeningChannel() const;
  AirPacket airPacket(AirPacket::Kind kind) const;
  void transmit(AirPacket packet);

  BoardConfig cfg_;
  InfoFields info_;
  BoardRecord record_;
  SparseFlash flash_;
  ModemLink modem_;
  Mode mode_ = Mode::Ash;
  Mode mode_after_silence_ = Mode::Ash;
  TimePoint silent_until_{};
  qvo::ash::FrameDecoder decoder_;
  bool linked_ = false;  // an RST has been answered since the board started
  int tx_frm_ = 0;
  int rx_ack_ = 0;
  // The last DATA frame sent, until the host acknowledges it; a NAK naming it resends it.
  struct SentData {
    Bytes payload;
    int frm_num = 0;
  };
  std::optional<SentData> unacked_;
  uint32_t data_frames_sent_ = 0;
  uint8_t protocol_version_;       // changes with an application update (new_protocol_version)
  bool modem_armed_ = false;       // a MODEM radio test waits for the soft reset
  bool wrote_since_boot_ = false;  // an image may wait in flash for a soft reset
  uint32_t lowest_write_since_boot_ = 0;
  Bytes out_;
  std::optional<RadioReceiver> radio_;  // on the air only
  std::vector<AirPacket> air_out_;
  bool stream_armed_ = false;  // a stream test waits for the restart
  struct Stream {
    AirPacket::Kind kind;
    TimePoint until;
    TimePoint next;
  };
  std::optional<Stream> stream_;
  uint32_t stream_packets_ = 0;
  bool flush_ = false;
  Change change_ = Change::None;
};

const char* modeName(Board::Mode mode);

}  // namespace pomelo
