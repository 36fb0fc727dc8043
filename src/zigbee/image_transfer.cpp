// loadFileFunc: read a firmware file (or the inner package of a pkqvo file), place it in the
// board's image area and write it in 48-byte pieces.
#include "common/log.hpp"
#include "common/strfmt.hpp"
#include "platform/interrupt.hpp"
#include "platform/regular_file.hpp"
#include "programmer/package_format.hpp"
#include "programmer/sign.hpp"
#include "zigbee/zigbee.hpp"

namespace qvo {

namespace {

// 48 data bytes keep a write command at 54 bytes of tunnel payload.
constexpr size_t kPieceSize = 48;

// The file's bytes, or nullopt (logged, the reason kept as `cause`) when it cannot be one to
// send: missing, unreadable, not a regular file, or larger than any image the board can take.
std::optional<Bytes> readFirmwareFile(const std::string& filename, bool boot, std::string& cause) {
  RegularFileRead file = readRegularFile(filename, boot ? kMaxPackageFile : kMaxImageFile);
  if (!file.data) {
    log::critical("Invalid open file");
    log::debug(strfmt("%s: %s", filename.c_str(), file.cause.c_str()));
    cause = file.cause;
  }
  return std::move(file.data);
}

bool isPowerOfTwo(int64_t v) {
  return v > 0 && (v & (v - 1)) == 0;
}

}  // namespace

// Start address at the top of the image area, or nullopt (logged) when the area is unusable
// or too small. 64-bit throughout: a 32-bit area end plus a page would overflow 32 bits.
std::optional<int64_t> ZigbeeClass::placeAtTop(int64_t size, int64_t base_min, int64_t base_max,
                                               int64_t page_size) {
  if (base_min < 0 || base_min > base_max) {
    log::critical("Invalid image_base_max or image_base_min");
    transfer_failure_ = TransferFailure{.kind = TransferFailure::Kind::Area};
    return std::nullopt;
  }
  // Rounding up by masking only gives whole pages for a power of two; anything else would
  // place the image across a page the board is not going to erase.
  if (!isPowerOfTwo(page_size)) {
    log::critical(strfmt("Invalid page_size: 0x%llX is not a power of two",
                         static_cast<unsigned long long>(page_size)));
    transfer_failure_ = TransferFailure{.kind = TransferFailure::Kind::Area};
    return std::nullopt;
  }
  const int64_t aligned = (size + page_size - 1) & -page_size;
  if (base_max - base_min < aligned) {
    log::critical("The file size is too large");
    transfer_failure_ = TransferFailure{.kind = TransferFailure::Kind::TooLarge,
                                        .size = size,
                                        .aligned_size = aligned,
                                        .room = base_max - base_min};
    return std::nullopt;
  }
  return base_max - aligned;
}

std::optional<FirmwareImage> ZigbeeClass::readFirmware(const std::string& filename, bool boot) {
  transfer_failure_.reset();
  std::string cause;
  std::optional<Bytes> file = readFirmwareFile(filename, boot, cause);
  if (!file) {
    transfer_failure_ = TransferFailure{.kind = TransferFailure::Kind::File, .detail = cause};
    return std::nullopt;
  }
  FirmwareImage image{std::move(*file), std::nullopt, std::nullopt};
  if (!boot) return image;
  auto decoded = QVOProgSign::decoder(image.data, QVOProgMessageLanguage{});
  if (decoded.error != QVOProgSign::ERROR_OK || !decoded.pkqvo_data) {
    log::critical("Invalid pkqvo file");
    transfer_failure_ =
        TransferFailure{.kind = TransferFailure::Kind::Package, .detail = decoded.error_str};
    return std::nullopt;
  }
  if (decoded.pkqvo_dict) {
    image.package_family = decoded.pkqvo_dict->family;
    image.package_chip = decoded.pkqvo_dict->chip;
  }
  Bytes inner(decoded.pkqvo_data->begin(), decoded.pkqvo_data->end());  // a view into the file
  image.data = std::move(inner);
  return image;
}

// The pieces in order; stops at a failed write, or between pieces at the user's interrupt.
// The scope only notes the interrupt, so the exchange under way completes and the link is
// left between two frames.
std::optional<uint32_t> ZigbeeClass::writePieces(ByteSpan image, uint32_t start) {
  const InterruptScope note_interrupt(InterruptScope::Waits::RunToEnd);
  const AshClass::AckCoalescing ack_with_next_piece(*ash_);
  log::TrafficHoldScope hold_traffic;
  const size_t size = image.size();
  for (size_t i = 0; i < size;) {
    const auto at = static_cast<uint32_t>(start + i);
    if (interruptRequested()) {
      console_.finallizeStepStatus("Writing data", "INTERRUPTED");
      hold_traffic.writeHeld();
      log::critical(strfmt("Writing data interrupted at 0x%08X", at));
      transfer_failure_ = TransferFailure{
          .kind = TransferFailure::Kind::Interrupted, .start = start, .reached = at, .total = size};
      return std::nullopt;
    }
    const size_t len = std::min(kPieceSize, size - i);
    console_.printProgress("Writing data", i, size);
    if (const int status = writeNVMStatus(at, image.subspan(i, len));
        status != ZigbeeStatus::EMBER_SUCCESS) {
      console_.recordStep("Writing data", "FAIL");  // the bar stays as drawn
      hold_traffic.writeHeld();
      transfer_failure_ = TransferFailure{.kind = TransferFailure::Kind::Write,
                                          .start = start,
                                          .reached = at,
                                          .total = size,
                                          .status = status};
      return std::nullopt;
    }
    i += len;
  }
  console_.finallizeStepStatus("Writing data", "OK");
  return start;
}

std::optional<uint32_t> ZigbeeClass::writeFirmware(const FirmwareImage& image, uint32_t adress,
                                                   std::optional<int64_t> image_base_min,
                                                   std::optional<int64_t> image_base_max,
                                                   std::optional<int64_t> page_size) {
  transfer_failure_.reset();
  console_.finallizeStepStatus("Openning file", "OK");
  int64_t start = adress;
  if (image_base_min && image_base_max && page_size) {
    auto top = placeAtTop(static_cast<int64_t>(image.data.size()), *image_base_min, *image_base_max,
                          *page_size);
    if (!top) return std::nullopt;
    start = *top;
  }
  return writePieces(image.data, static_cast<uint32_t>(start));
}

std::optional<uint32_t> ZigbeeClass::loadFileFunc(const std::string& filename, uint32_t adress,
                                                  std::optional<int64_t> image_base_min,
                                                  std::optional<int64_t> image_base_max,
                                                  std::optional<int64_t> page_size, bool boot) {
  auto image = readFirmware(filename, boot);
  if (!image) return std::nullopt;
  return writeFirmware(*image, adress, image_base_min, image_base_max, page_size);
}

}  // namespace qvo
