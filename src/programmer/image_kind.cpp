#include "programmer/image_kind.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "programmer/package_format.hpp"
#include "programmer/sign.hpp"

namespace qvo {

namespace {

std::optional<uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// The bytes spelled by an even number of hex digits, or nullopt.
std::optional<Bytes> hexBytes(std::string_view digits) {
  if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    auto hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
    if (!hi || !lo) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*hi << 4 | *lo));
  }
  return out;
}

unsigned byteSum(const Bytes& b) {
  unsigned sum = 0;
  for (uint8_t v : b) sum += v;
  return sum & 0xFF;
}

// ":LLAAAATT<data>CC": LL data bytes, and all bytes together sum to 0 modulo 256.
bool intelHexRecord(std::string_view line) {
  if (line.empty() || line[0] != ':') return false;
  auto b = hexBytes(line.substr(1));
  if (!b || b->size() < 5 || (*b)[0] != b->size() - 5) return false;
  return byteSum(*b) == 0;
}

// "St" then the count of the bytes that follow (address, data, checksum); the checksum is
// the ones' complement of the sum of the others, so all of them sum to 0xFF.
bool sRecord(std::string_view line) {
  constexpr int kAddressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
  if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9') return false;
  const int address_bytes = kAddressBytes[line[1] - '0'];
  auto b = hexBytes(line.substr(2));
  if (address_bytes < 0 || !b || b->size() < 2) return false;
  const size_t count = (*b)[0];
  if (count != b->size() - 1 || count < static_cast<size_t>(address_bytes) + 1) return false;
  return byteSum(*b) == 0xFF;
}

// True when the data is text whose non-blank lines all pass `record`, with at least one.
template <typename Record>
bool allLinesAre(ByteSpan data, Record record) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  size_t records = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (!line.empty()) {
      if (!record(line)) return false;
      ++records;
    }
    pos = end + 1;
  }
  return records > 0;
}

bool pkqvoPackage(ByteSpan data) {
  const auto& sig = PkqvoFormat::PKQVO_SIGNATURE_START;
  if (data.size() >= sig.size() && std::equal(sig.begin(), sig.end(), data.begin())) return true;
  return QVOProgSign::decoder(data, QVOProgMessageLanguage{}).error == QVOProgSign::ERROR_OK;
}

}  // namespace

ImageKind detectImageKind(ByteSpan data) {
  if (data.empty()) return ImageKind::Empty;
  if (allLinesAre(data, intelHexRecord)) return ImageKind::IntelHex;
  if (allLinesAre(data, sRecord)) return ImageKind::SRecord;
  if (pkqvoPackage(data)) return ImageKind::Pkqvo;
  return ImageKind::Binary;
}

const char* imageKindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Empty:
      return "empty";
    case ImageKind::IntelHex:
      return "Intel HEX";
    case ImageKind::SRecord:
      return "Motorola S-record";
    case ImageKind::Pkqvo:
      return "pkqvo package";
    case ImageKind::Binary:
      break;
  }
  return "binary image";
}

}  // namespace qvo
