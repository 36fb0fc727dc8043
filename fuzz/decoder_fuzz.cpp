// libFuzzer target: the package decoder on arbitrary bytes. Besides the sanitizers' checks it
// aborts when a result breaks the record's rules, so a wrong answer counts as a crash too.
#include <cstdlib>

#include "programmer/sign.hpp"

namespace {

using qvo::ByteSpan;
using qvo::QVOProgSign;

// Decodes the input once, then holds the result against the rules for its outcome: checkSuccess()
// for ERROR_OK, checkFailure() for anything else. Both use within() to require that returned spans
// lie inside the caller's bytes, and check() to abort at the first broken rule.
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
  // Must come first: it aborts on an empty optional before the lines below dereference it.
  check(r.error_str.empty() && r.pkqvo_dict && r.pkqvo_ext && r.pkqvo_data);
  const auto& d = *r.pkqvo_dict;
  check(within(*r.pkqvo_data, input) && r.pkqvo_data->size() >= 128);
  check(d.bin_data && within(*d.bin_data, *r.pkqvo_data));
  // With the 128-byte minimum above, this leaves at least 16 bytes of bin_data: 128 - 112 = 16.
  check(d.bin_data->size() + 112 == r.pkqvo_data->size());
  check(d.chip != QVOProgSign::CHIP_UNKNOWN && d.family != QVOProgSign::FAMILY_UNKNOWN);
  check(d.chip_name && d.family_name && d.obj_name && d.type_name && d.filename);
}

void checkFailure(const qvo::PkqvoDecodeResult& r, ByteSpan input,
                  const qvo::QVOProgMessageLanguage& lang) {
  check(r.error == QVOProgSign::ERROR_INVALID && knownMessage(r.error_str, lang));
  // Presence of pkqvo_ext tells the two failure shapes apart. With it, there is no dictionary and
  // pkqvo_data is the entire input; without it, there is a dictionary, no pkqvo_data, and bin_data
  // may or may not be set.
  const bool envelope_failure = r.pkqvo_ext.has_value();
  if (envelope_failure) {
    check(!r.pkqvo_dict && r.pkqvo_data && r.pkqvo_data->data() == input.data() &&
          r.pkqvo_data->size() == input.size());
  } else {
    check(r.pkqvo_dict && !r.pkqvo_data);
    if (r.pkqvo_dict->bin_data) check(within(*r.pkqvo_dict->bin_data, input));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qvo::QVOProgMessageLanguage lang;
  const ByteSpan input(data, size);
  const auto r = QVOProgSign::decoder(input, lang);
  if (r.error == QVOProgSign::ERROR_OK)
    checkSuccess(r, input);
  else
    checkFailure(r, input, lang);
  return 0;
}
