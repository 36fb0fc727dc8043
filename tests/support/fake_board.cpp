/*
 * Plays the board's side of an ASH link in memory: bytes the host writes are decoded into frames,
 * and the replies are pushed into the line's input before the host's write returns. onWrite splits
 * the bytes into frames, handle records each one and picks the reply, and answer encodes it. The
 * last two share the board's frame counters, which run modulo 8 and start again at 0 when the host
 * sends a reset.
 */
#include "support/fake_board.hpp"

namespace qvo::test {

// The length byte is dropped, not compared with what follows it; the check for empty params keeps
// begin() + 1 inside the vector.
Bytes HostEzsp::customPayload() const {
  if (params.empty()) return {};
  return Bytes(params.begin() + 1, params.end());
}

BoardAnswer BoardAnswer::data(Bytes params) {
  BoardAnswer a;
  a.params = std::move(params);
  return a;
}

BoardAnswer BoardAnswer::custom(uint8_t cmd, const Bytes& result, uint8_t ember) {
  // The length counts the command echo too: a 2-byte result gives ember, 3, cmd and then the two
  // bytes.
  Bytes params{ember, static_cast<uint8_t>(result.size() + 1), cmd};
  params.insert(params.end(), result.begin(), result.end());
  return data(std::move(params));
}

BoardAnswer BoardAnswer::customWide(uint8_t cmd, const Bytes& result, uint32_t status) {
  // Low byte first: status 0x0102 goes out as 02 01 00 00.
  Bytes params{static_cast<uint8_t>(status),
               static_cast<uint8_t>(status >> 8),
               static_cast<uint8_t>(status >> 16),
               static_cast<uint8_t>(status >> 24),
               static_cast<uint8_t>(result.size() + 1),
               cmd};
  params.insert(params.end(), result.begin(), result.end());
  return data(std::move(params));
}

FakeBoard::FakeBoard(std::shared_ptr<FakeLine> line) {
  // The line keeps a plain pointer to this board, so the board must stay at its address and alive
  // as long as the host can write.
  line->on_write = [this](FakeLine& l, const Bytes& bytes) { onWrite(l, bytes); };
}

std::vector<Bytes> FakeBoard::customPayloads() const {
  std::vector<Bytes> out;
  for (const auto& c : commands)
    if (!c.legacy && c.frame_id == 0x47) out.push_back(c.customPayload());
  return out;
}

void FakeBoard::onWrite(FakeLine& line, const Bytes& bytes) {
  ByteSpan rest(bytes);
  while (!rest.empty()) {
    const auto fed = decoder_.feed(rest);
    rest = rest.subspan(fed.consumed);
    if (fed.raw) handle(line, ash::parseFrame(*fed.raw));
  }
}

void FakeBoard::handle(FakeLine& line, const ash::ParsedFrame& frame) {
  // A damaged frame is dropped without a NAK and leaves no trace in the records.
  if (!frame.crc_ok) return;
  switch (frame.type) {
    case ash::FRAME_TYPE_RST:
      ++resets;
      frm_ = 0;
      ack_num_ = 0;
      if (answer_reset) line.push(ash::_rstack_frame(reset_reason));
      return;
    case ash::FRAME_TYPE_ACK:
      acks.push_back(frame.control());
      return;
    case ash::FRAME_TYPE_NAK:
      naks.push_back(frame.control());
      return;
    case ash::FRAME_TYPE_DATA:
      break;
    default:
      return;
  }
  const Bytes& p = frame.payload;
  if (p.size() < 3) return;
  HostEzsp cmd;
  cmd.frame = p;
  cmd.seq = p[0];
  cmd.ash_frm = ash::frmNumOf(frame.control());
  cmd.ash_ack = ash::ackNumOf(frame.control());
  // The number of the frame expected next, wrapping after 7: frame 7 is acknowledged with 0. The
  // received number is not checked, so a repeated frame is recorded and answered again.
  ack_num_ = (cmd.ash_frm + 1) % 8;
  cmd.legacy = p[2] == 0x00 && p.size() == 4;
  if (cmd.legacy) {
    cmd.params = {p[3]};
    commands.push_back(cmd);
    const Bytes version = {p[0], 0x80, 0x00, static_cast<uint8_t>(protocol_version),
                           0x02, 0x00, 0x07};
    line.push(ash::_frame_data(version, frm_, ack_num_));
    frm_ = (frm_ + 1) % 8;
    return;
  }
  if (p.size() < 5) return;
  cmd.frame_id = p[3] | (p[4] << 8);
  cmd.params.assign(p.begin() + 5, p.end());
  commands.push_back(cmd);
  BoardAnswer a = BoardAnswer::silence();
  // A script entry is used up by whatever extended frame comes next, even the version command.
  // With no script, no version command and no handler the answer stays silence.
  if (!script.empty()) {
    a = script.front();
    script.pop_front();
  } else if (cmd.frame_id == 0x00) {  // the version command again, in the extended format
    a = BoardAnswer::data({static_cast<uint8_t>(protocol_version), 0x02, 0x00, 0x07});
  } else if (on_command) {
    a = on_command(cmd);
  }
  answer(line, cmd, a);
}

void FakeBoard::answer(FakeLine& line, const HostEzsp& cmd, const BoardAnswer& a) {
  switch (a.kind) {
    case BoardAnswer::Kind::Silence:
      return;
    case BoardAnswer::Kind::RstAck:
      line.push(ash::_rstack_frame(reset_reason));
      return;
    case BoardAnswer::Kind::Raw:
      line.push(a.raw);
      return;
    case BoardAnswer::Kind::Data:
      break;
  }
  // An id or sequence set in the answer replaces the echoed one, which lets a test send a reply
  // that does not match its command.
  const int id = a.frame_id.value_or(cmd.frame_id);
  Bytes reply = {static_cast<uint8_t>(a.seq.value_or(cmd.seq)), 0x80, 0x01,
                 static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>((id >> 8) & 0xFF)};
  reply.insert(reply.end(), a.params.begin(), a.params.end());
  line.push(ash::_frame_data(reply, frm_, ack_num_));
  // Only data frames use up a number; the other kinds of answer return before this.
  frm_ = (frm_ + 1) % 8;
}

}  // namespace qvo::test
