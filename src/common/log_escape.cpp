#include "common/log_escape.hpp"

namespace qvo::log {

std::string escaped(std::string_view outside) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(outside.size());
  for (const char c : outside) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F && byte != '\\') {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

}  // namespace qvo::log
