#pragma once
#include <string>

namespace qvo {

// The message-language table: the texts that the package decoder puts in its error results.
struct QVOProgMessageLanguage {
  std::string STRING_ERROR_DECODE_SMALL = "The data to decode is too small.";
  std::string STRING_ERROR_DECODE_CRC = "The checksum of the decoded data does not match.";
  std::string STRING_ERROR_DECODE_DATA =
      "The decoded data is not valid even though the checksum matches.";
  std::string STRING_ERROR_CHIP_DECODE_INT =
      "It was not possible to recognize the chip in the format.";
};

}  // namespace qvo
