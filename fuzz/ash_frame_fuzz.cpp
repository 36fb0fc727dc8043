// libFuzzer target: the ASH byte-fed decoder and frame parser on arbitrary line bytes.
// Decoding: the stream splits into the same frames whether fed whole, in chunks or byte by
// byte; no frame keeps a flag, cancel or substitute byte; a DATA frame with a good CRC, framed
// again by the builder, gives back the same unstuffed bytes. Building: a DATA frame made around
// the input as payload decodes back to that payload and its sequence numbers.
#include <optional>
#include <vector>

#include "fuzz_check.hpp"
#include "zigbee/ash_frame.hpp"

namespace {

using namespace qvo;
using namespace qvo::ash;

using Frames = std::vector<Bytes>;

Frames decodeByteByByte(ByteSpan stream) {
  FrameDecoder decoder;
  Frames frames;
  for (uint8_t b : stream)
    if (auto raw = decoder.push(b)) frames.push_back(std::move(*raw));
  return frames;
}

// Chunks of 1, 2, 3, 5, 8 and 13 bytes in turn, as reads from a line would hand them over.
Frames decodeInChunks(ByteSpan stream) {
  static constexpr size_t kChunks[] = {1, 2, 3, 5, 8, 13};
  FrameDecoder decoder;
  Frames frames;
  size_t at = 0;
  for (size_t k = 0; at < stream.size(); ++k) {
    ByteSpan chunk = stream.subspan(at, std::min(kChunks[k % 6], stream.size() - at));
    at += chunk.size();
    while (!chunk.empty()) {
      const auto result = decoder.feed(chunk);
      FUZZ_CHECK(result.consumed >= 1 && result.consumed <= chunk.size());
      // It stops only after a frame's flag, else it takes the whole chunk.
      if (result.raw)
        FUZZ_CHECK(chunk[result.consumed - 1] == FLAG_END);
      else
        FUZZ_CHECK(result.consumed == chunk.size());
      if (result.raw) frames.push_back(std::move(*result.raw));
      chunk = chunk.subspan(result.consumed);
    }
  }
  return frames;
}

bool holdsLineControl(const Bytes& raw) {
  for (uint8_t b : raw)
    if (b == FLAG_END || b == FLAG_CANCEL || b == FLAG_SUBSTITUTE) return true;
  return false;
}

void checkParsed(const Bytes& raw) {
  FUZZ_CHECK(!holdsLineControl(raw));
  const ParsedFrame frame = parseFrame(raw);
  FUZZ_CHECK(frame.unstuffed.size() <= raw.size());
  FUZZ_CHECK((frame.type == FRAME_TYPE_EMPTY) == frame.unstuffed.empty());
  if (!frame.unstuffed.empty()) FUZZ_CHECK(frame.type == getTypeFrame(frame.control()));
  if (frame.type != FRAME_TYPE_DATA || !frame.crc_ok) {
    FUZZ_CHECK(frame.payload.empty());
    return;
  }
  // The builder's frame of the same fields: stuffed, with the flag at its end.
  const Bytes built = _frame_data(frame.payload, frmNumOf(frame.control()),
                                  ackNumOf(frame.control()), reTxOf(frame.control()));
  FUZZ_CHECK(!built.empty() && built.back() == FLAG_END);
  FUZZ_CHECK(_unstuff(ByteSpan(built).first(built.size() - 1)) == frame.unstuffed);
}

void checkRoundTrip(ByteSpan payload) {
  const int frm = static_cast<int>(payload.size() % 8);
  const int ack = static_cast<int>((payload.size() / 8) % 8);
  const bool retx = (payload.size() & 0x40) != 0;
  const Bytes built = _frame_data(payload, frm, ack, retx);
  // A cancel byte first, as the host sends one before a reset: it must not harm the frame.
  Bytes line{FLAG_CANCEL};
  line.insert(line.end(), built.begin(), built.end());
  const Frames frames = decodeByteByByte(line);
  FUZZ_CHECK(frames.size() == 1);
  const ParsedFrame frame = parseFrame(frames[0]);
  FUZZ_CHECK(frame.type == FRAME_TYPE_DATA && frame.crc_ok);
  FUZZ_CHECK(frmNumOf(frame.control()) == frm && ackNumOf(frame.control()) == ack);
  FUZZ_CHECK(reTxOf(frame.control()) == retx);
  FUZZ_CHECK(
      std::equal(frame.payload.begin(), frame.payload.end(), payload.begin(), payload.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input(data, size);
  const Frames frames = decodeByteByByte(input);
  FUZZ_CHECK(decodeInChunks(input) == frames);
  for (const Bytes& raw : frames) checkParsed(raw);
  FUZZ_CHECK(_unstuff(_stuff(input)) == Bytes(input.begin(), input.end()));
  checkRoundTrip(input);
  return 0;
}
