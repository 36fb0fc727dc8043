// loadFileFunc: read a firmware file (or the inner package of a pkqvo file), place it in the
// board's image area and write it in 48-byte pieces.
#include "common/log.hpp"
#include "common/regular_file.hpp"
#include "common/strfmt.hpp"
#include "programmer/package_format.hpp"
#include "programmer/sign.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

// 48 data bytes keep a write command at 54 bytes of tunnel payload.
constexpr size_t kPieceSize = 48;

// The largest file each kind of upgrade reads. Images must be shorter than the package limit;
// a package adds its headers, section records and at most LZ4's worst-case growth
// (n / 255 + 16 bytes, 16 KiB for 4 MiB) to that, which 64 KiB covers.
constexpr size_t kMaxImageFile = PkqvoFormat::PKQVO_MAX_IMAGE_SIZE - 1;
constexpr size_t kMaxPackageFile = PkqvoFormat::PKQVO_MAX_IMAGE_SIZE + 64 * 1024;

// The file's bytes, or nullopt (logged) when it cannot be one to send: missing, unreadable, not
// a regular file, or larger than any image the board can take.
std::optional<Bytes> readFirmwareFile(const std::string& filename, bool boot) {
  RegularFileRead file = readRegularFile(filename, boot ? kMaxPackageFile : kMaxImageFile);
  if (!file.data) {
    log::critical("Invalid open file");
    log::debug(strfmt("%s: %s", filename.c_str(), file.cause.c_str()));
  }
  return std::move(file.data);
}

bool isPowerOfTwo(int64_t v) {
  return v > 0 && (v & (v - 1)) == 0;
}

// Start address at the top of the image area, or nullopt (logged) when the area is unusable
// or too small. 64-bit throughout: a 32-bit area end plus a page would overflow 32 bits.
std::optional<int64_t> placeAtTop(int64_t size, int64_t base_min, int64_t base_max,
                                  int64_t page_size) {
  if (base_min < 0 || base_min > base_max) {
    log::critical("Invalid image_base_max or image_base_min");
    return std::nullopt;
  }
  // Rounding up by masking only gives whole pages for a power of two; anything else would
  // place the image across a page the board is not going to erase.
  if (!isPowerOfTwo(page_size)) {
    log::critical(strfmt("Invalid page_size: 0x%llX is not a power of two",
                         static_cast<unsigned long long>(page_size)));
    return std::nullopt;
  }
  const int64_t aligned = (size + page_size - 1) & -page_size;
  if (base_max - base_min < aligned) {
    log::critical("The file size is too large");
    return std::nullopt;
  }
  return base_max - aligned;
}

}  // namespace

std::optional<uint32_t> ZigbeeClass::loadFileFunc(const std::string& filename, uint32_t adress,
                                                  std::optional<int64_t> image_base_min,
                                                  std::optional<int64_t> image_base_max,
                                                  std::optional<int64_t> page_size, bool boot) {
  std::optional<Bytes> file = readFirmwareFile(filename, boot);
  if (!file) return std::nullopt;
  Bytes image = std::move(*file);
  if (boot) {
    auto decoded = QVOProgSign::decoder(image, QVOProgMessageLanguage{});
    if (decoded.error != QVOProgSign::ERROR_OK || !decoded.pkqvo_data) {
      log::critical("Invalid pkqvo file");
      return std::nullopt;
    }
    Bytes inner(decoded.pkqvo_data->begin(), decoded.pkqvo_data->end());  // a view into `image`
    image = std::move(inner);
  }
  console_.finallizeStepStatus("Openning file", "OK");

  const size_t size = image.size();
  int64_t start = adress;
  if (image_base_min && image_base_max && page_size) {
    auto top = placeAtTop(static_cast<int64_t>(size), *image_base_min, *image_base_max, *page_size);
    if (!top) return std::nullopt;
    start = *top;
  }

  for (size_t i = 0; i < size;) {
    const size_t len = std::min(kPieceSize, size - i);
    console_.printProgress("Writing data", i, size);
    if (!writeNVM(static_cast<uint32_t>(start + static_cast<int64_t>(i)),
                  ByteSpan(image).subspan(i, len)))
      return std::nullopt;
    i += len;
  }
  console_.finallizeStepStatus("Writing data", "OK");
  return static_cast<uint32_t>(start);
}

}  // namespace qvo
