#include "common/log_escape.hpp"

namespace qvo::log {

namespace {

// The first byte of a C1 control in UTF-8; the second is 0x80 to 0x9F.
constexpr unsigned char kC1Lead = 0xC2;

bool isC0OrDelete(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

bool isC1At(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) != kC1Lead || i + 1 >= text.size()) return false;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9F;
}

// The length of the UTF-8 character at `i`, or 0 when the byte there starts none: a lone byte
// from 0x80 up (a C1 control to an 8-bit terminal), an overlong form, a surrogate or a cut tail.
size_t utf8Length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  else
    return 0;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

void appendHex(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// `strict`: the backslash and the tab too, for text that came from outside.
std::string escapedWith(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const size_t length = utf8Length(text, i);
    if (length == 0) {
      appendHex(out, byte);
    } else if (isC1At(text, i)) {
      appendHex(out, byte);
      appendHex(out, static_cast<unsigned char>(text[++i]));
    } else if (strict ? isC0OrDelete(byte) || byte == '\\' : isC0OrDelete(byte) && byte != '\t') {
      appendHex(out, byte);
    } else {
      out.append(text, i, length);
      i += length - 1;
    }
  }
  return out;
}

}  // namespace

bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string escaped(std::string_view outside) {
  return escapedWith(outside, true);
}

std::string controlsEscaped(std::string_view text) {
  return escapedWith(text, false);
}

}  // namespace qvo::log
