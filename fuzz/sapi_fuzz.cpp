// libFuzzer target: serial-API frame parsing on arbitrary bytes, as normal and as extended
// frames. A frame taken as good is exactly what the builder makes of its fields; a frame the
// builder makes around the input as payload parses back to its fields.
#include <algorithm>

#include "fuzz_check.hpp"
#include "zigbee/qvo_sapi.hpp"

namespace {

using namespace qvo;

bool knownResult(int code) {
  return code == RECV_OK || code == RECV_INVALIDDATALEN || code == RECV_INVALIDCRC ||
         code == RECV_NOSOF || code == RECV_INVALIDDATALEN_EXT;
}

bool allBytes(const RecvRecord& rec, size_t from) {
  return std::all_of(rec.begin() + static_cast<std::ptrdiff_t>(from), rec.end(),
                     [](int v) { return v >= 0 && v <= 255; });
}

Bytes asBytes(const RecvRecord& rec, size_t from) {
  Bytes out;
  for (size_t i = from; i < rec.size(); ++i) out.push_back(static_cast<uint8_t>(rec[i]));
  return out;
}

bool startsWith(ByteSpan whole, const Bytes& head) {
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

// OK, LEN, TYPE, FUNC, payload: the builder's frame of those fields opens the input.
void checkNormal(const RecvRecord& rec, ByteSpan frame) {
  FUZZ_CHECK(rec.size() >= 2 && rec[1] == frame[1] && rec.size() == 1 + size_t(rec[1]));
  if (rec.size() < 4) return;  // LEN below 3 has no room for TYPE and FUNC: nothing to build
  const Bytes payload = asBytes(rec, 4);
  const auto built = buildNormalFrame(static_cast<uint8_t>(rec[3]), payload, std::nullopt,
                                      static_cast<uint8_t>(rec[2]));
  FUZZ_CHECK(built && startsWith(frame, *built));
}

// OK, 0x00, LEN high, LEN low, TYPE, FUNC, payload.
void checkExtended(const RecvRecord& rec, ByteSpan frame) {
  FUZZ_CHECK(rec.size() >= 4 && rec[1] == 0 && rec[2] == frame[2] && rec[3] == frame[3]);
  FUZZ_CHECK(rec.size() == size_t(rec[2] * 256 + rec[3]) + 1);
  if (rec.size() < 6) return;
  const Bytes built = buildIncomingExtendedFrame(static_cast<uint8_t>(rec[4]),
                                                 static_cast<uint8_t>(rec[5]), asBytes(rec, 6));
  FUZZ_CHECK(startsWith(frame, built));
}

void checkParse(ByteSpan frame, bool ext_api) {
  const RecvRecord rec = parseSapiFrame(frame, ext_api);
  FUZZ_CHECK(!rec.empty() && knownResult(rec[0]));
  if (rec[0] != RECV_OK) {
    FUZZ_CHECK(rec.size() == 1);
    return;
  }
  FUZZ_CHECK(allBytes(rec, 1));
  if (ext_api && frame[1] == 0)
    checkExtended(rec, frame);
  else
    checkNormal(rec, frame);
}

void checkRoundTrip(ByteSpan input) {
  const uint8_t cmd = input.empty() ? 0 : input[0];
  const uint8_t type = input.size() < 2 ? RESPONSE_CODE : input[1];
  const ByteSpan normal_payload = input.first(std::min<size_t>(input.size(), 252));
  const auto normal = buildNormalFrame(cmd, normal_payload, std::nullopt, type);
  FUZZ_CHECK(normal.has_value());
  RecvRecord rec = parseSapiFrame(*normal, false);
  FUZZ_CHECK(rec[0] == RECV_OK && rec[2] == type && rec[3] == cmd);
  FUZZ_CHECK(asBytes(rec, 4) == Bytes(normal_payload.begin(), normal_payload.end()));

  const Bytes extended = buildIncomingExtendedFrame(type, cmd, input);
  rec = parseSapiFrame(extended, true);
  FUZZ_CHECK(rec[0] == RECV_OK && rec[4] == type && rec[5] == cmd);
  FUZZ_CHECK(asBytes(rec, 6) == Bytes(input.begin(), input.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input(data, size);
  checkParse(input, false);
  checkParse(input, true);
  checkRoundTrip(input);
  return 0;
}
