// libFuzzer target: the package decoder on arbitrary bytes. Besides the sanitizers' checks it
// aborts when a result breaks the record's rules, so a wrong answer counts as a crash too.
// Random bytes almost never carry a matching MD5 or CRC, so each input is also decoded once more
// with its checksums recomputed; that copy reaches the section walk and the header fields.
#include <cstdlib>

#include "programmer/package_crypto.hpp"
#include "programmer/sign.hpp"

namespace {

using qvo::ByteSpan;
using qvo::QVOProgSign;

bool within(ByteSpan inner, ByteSpan outer) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

bool knownMessage(const std::string& s, const qvo::QVOProgMessageLanguage& lang) {
  return s == lang.STRING_ERROR_DECODE_SMALL || s == lang.STRING_ERROR_DECODE_CRC ||
         s == lang.STRING_ERROR_DECODE_DATA || s == lang.STRING_ERROR_CHIP_DECODE_INT;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void checkSuccess(const qvo::PkqvoDecodeResult& r, ByteSpan input) {
  check(r.error_str.empty() && r.pkqvo_dict && r.pkqvo_ext && r.pkqvo_data);
  const auto& d = *r.pkqvo_dict;
  check(within(*r.pkqvo_data, input) && r.pkqvo_data->size() >= 128);
  check(d.bin_data && within(*d.bin_data, *r.pkqvo_data));
  check(d.bin_data->size() + 112 == r.pkqvo_data->size());
  check(d.chip != QVOProgSign::CHIP_UNKNOWN && d.family != QVOProgSign::FAMILY_UNKNOWN);
  check(d.chip_name && d.family_name && d.obj_name && d.type_name && d.filename);
}

void checkFailure(const qvo::PkqvoDecodeResult& r, ByteSpan input,
                  const qvo::QVOProgMessageLanguage& lang) {
  check(r.error == QVOProgSign::ERROR_INVALID && knownMessage(r.error_str, lang));
  const bool envelope_failure = r.pkqvo_ext.has_value();
  if (envelope_failure) {
    check(!r.pkqvo_dict && r.pkqvo_data && r.pkqvo_data->data() == input.data() &&
          r.pkqvo_data->size() == input.size());
  } else {
    check(r.pkqvo_dict && !r.pkqvo_data);
    if (r.pkqvo_dict->bin_data) check(within(*r.pkqvo_dict->bin_data, input));
  }
}

void decodeAndCheck(ByteSpan input, const qvo::QVOProgMessageLanguage& lang) {
  const auto r = QVOProgSign::decoder(input, lang);
  if (r.error == QVOProgSign::ERROR_OK)
    checkSuccess(r, input);
  else
    checkFailure(r, input, lang);
}

// Header CRC, its copy in the segment and the segment CRC of the inner package at `at`.
void resealInner(qvo::Bytes& b, size_t at) {
  using namespace qvo::pkqvo;
  if (at >= b.size() || b.size() - at < F::PKQVO_HEADER_SIZE) return;
  const auto inner = std::span(b).subspan(at);
  writeLe32(inner, 0, crc32(ByteSpan(inner).subspan(4, F::PKQVO_HEADER_SIZE - 4)));
  if (inner.size() < F::PKQVO_BODY_OFFSET) return;
  writeLe32(inner, F::PKQVO_HEADER_SIZE + 4, readLe32(inner, 0));
  writeLe32(inner, F::PKQVO_HEADER_SIZE, crc32(ByteSpan(inner).subspan(F::PKQVO_HEADER_SIZE + 4)));
}

qvo::Bytes resealed(ByteSpan input) {
  using namespace qvo::pkqvo;
  qvo::Bytes b(input.begin(), input.end());
  const auto envelope = readEnvelopeHeader(b);
  if (!envelope || !hasEnvelopeSignature(b)) {
    resealInner(b, 0);
    return b;
  }
  resealInner(b, envelope->inner_offset);
  const auto digest = md5(ByteSpan(b).subspan(F::PKQVO_SIGNATURE_MD5_FROM));
  if (digest) std::copy(digest->begin(), digest->end(), b.begin() + F::PKQVO_SIGNATURE_MD5_OFFSET);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qvo::QVOProgMessageLanguage lang;
  const ByteSpan input(data, size);
  decodeAndCheck(input, lang);
  const qvo::Bytes copy = resealed(input);
  decodeAndCheck(copy, lang);
  return 0;
}
