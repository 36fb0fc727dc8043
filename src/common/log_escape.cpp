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
    if (isC1At(text, i)) {
      appendHex(out, byte);
      appendHex(out, static_cast<unsigned char>(text[++i]));
    } else if (strict ? isC0OrDelete(byte) || byte == '\\' : isC0OrDelete(byte) && byte != '\t') {
      appendHex(out, byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string escaped(std::string_view outside) {
  return escapedWith(outside, true);
}

std::string controlsEscaped(std::string_view text) {
  return escapedWith(text, false);
}

}  // namespace qvo::log
