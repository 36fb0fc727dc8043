#pragma once
// What a firmware file is, told from its bytes alone: the formats that tools produce beside a
// plain binary image, so that a file which cannot be an image is never written to a board.
#include "common/qvo_aux.hpp"

namespace qvo {

enum class ImageKind {
  Binary,    // anything not recognised below: taken as a plain image
  Empty,     // no bytes at all
  IntelHex,  // Intel HEX text: every line a ':' record with a matching length and checksum
  SRecord,   // Motorola S-record text: every line an 'S' record with a matching checksum
  Pkqvo,     // a pkqvo package: the envelope signature, or an inner package that decodes
};

ImageKind detectImageKind(ByteSpan data);

// "empty", "Intel HEX", "Motorola S-record", "pkqvo package", "binary image".
const char* imageKindName(ImageKind kind);

}  // namespace qvo
