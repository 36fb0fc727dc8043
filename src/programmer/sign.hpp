#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/qvo_aux.hpp"
#include "programmer/message.hpp"
#include "programmer/package_format.hpp"

namespace qvo {

namespace chip_table {

struct ChipEntry {
  int code;
  std::string_view name;
};

struct FamilyEntry {
  int code;
  std::string_view name;
  std::span<const ChipEntry> chip;  // ascending codes from 1, no gaps
  int user_data_max_flash_less_crc;
  std::optional<std::string_view> name_se;
  std::optional<bool> dsk;
};

inline constexpr ChipEntry CHIPS_ZGM13[] = {
    {1, "ZGM130S037HGN"},
    {2, "ZGM130S037HGN1"},
};
inline constexpr ChipEntry CHIPS_EFR32MG21[] = {
    {1, "EFR32MG21A010F1024IM32"},  {2, "EFR32MG21A010F512IM32"},  {3, "EFR32MG21A010F768IM32"},
    {4, "EFR32MG21A020F1024IM32"},  {5, "EFR32MG21A020F512IM32"},  {6, "EFR32MG21A020F768IM32"},
    {7, "EFR32MG21B010F1024IM32"},  {8, "EFR32MG21B010F512IM32"},  {9, "EFR32MG21B010F768IM32"},
    {10, "EFR32MG21B020F1024IM32"}, {11, "EFR32MG21B020F512IM32"}, {12, "EFR32MG21B020F768IM32"},
};
inline constexpr ChipEntry CHIPS_ZGM23[] = {
    {1, "ZGM230SA27HGN"},
    {2, "ZGM230SA27HNN"},
    {3, "ZGM230SB27HGN"},
    {4, "ZGM230SB27HNN"},
};
inline constexpr ChipEntry CHIPS_MGM21[] = {
    {1, "MGM210L022JIF"}, {2, "MGM210L022JNF"},  {3, "MGM210LA22JIF"},  {4, "MGM210LA22JNF"},
    {5, "MGM210P022JIA"}, {6, "MGM210P032JIA"},  {7, "MGM210PA22JIA"},  {8, "MGM210PA32JIA"},
    {9, "MGM210PB22JIA"}, {10, "MGM210PB32JIA"}, {11, "MGM211LA02JNF"},
};
inline constexpr ChipEntry CHIPS_EFR32ZG23[] = {
    {1, "EFR32ZG23A010F512GM40"},  {2, "EFR32ZG23A010F512GM48"}, {3, "EFR32ZG23A020F512GM40"},
    {4, "EFR32ZG23A020F512GM48"},  {5, "EFR32ZG23B010F512IM40"}, {6, "EFR32ZG23B010F512IM48"},
    {7, "EFR32ZG23B011F512IM40"},  {8, "EFR32ZG23B020F512IM40"}, {9, "EFR32ZG23B020F512IM48"},
    {10, "EFR32ZG23B021F512IM40"},
};
inline constexpr ChipEntry CHIPS_EFR32MG24[] = {
    {1, "EFR32MG24A010F1024IM40"},  {2, "EFR32MG24A010F1024IM48"},  {3, "EFR32MG24A010F1536GM40"},
    {4, "EFR32MG24A010F1536GM48"},  {5, "EFR32MG24A010F1536IM40"},  {6, "EFR32MG24A010F1536IM48"},
    {7, "EFR32MG24A010F768IM40"},   {8, "EFR32MG24A010F768IM48"},   {9, "EFR32MG24A020F1024IM40"},
    {10, "EFR32MG24A020F1024IM48"}, {11, "EFR32MG24A020F1536GM40"}, {12, "EFR32MG24A020F1536GM48"},
    {13, "EFR32MG24A020F1536IM40"}, {14, "EFR32MG24A020F1536IM48"}, {15, "EFR32MG24A020F768IM40"},
    {16, "EFR32MG24A021F1024IM40"}, {17, "EFR32MG24A110F1024IM48"}, {18, "EFR32MG24A110F1536GM48"},
    {19, "EFR32MG24A111F1536GM48"}, {20, "EFR32MG24A120F1536GM48"}, {21, "EFR32MG24A121F1536GM48"},
    {22, "EFR32MG24A410F1536IM40"}, {23, "EFR32MG24A410F1536IM48"}, {24, "EFR32MG24A420F1536IM40"},
    {25, "EFR32MG24A420F1536IM48"}, {26, "EFR32MG24A610F1536IM40"}, {27, "EFR32MG24A620F1536IM40"},
    {28, "EFR32MG24B010F1024IM48"}, {29, "EFR32MG24B010F1536IM40"}, {30, "EFR32MG24B010F1536IM48"},
    {31, "EFR32MG24B020F1024IM48"}, {32, "EFR32MG24B020F1536IM40"}, {33, "EFR32MG24B020F1536IM48"},
    {34, "EFR32MG24B110F1536GM48"}, {35, "EFR32MG24B110F1536IM48"}, {36, "EFR32MG24B120F1536IM48"},
    {37, "EFR32MG24B210F1536IM40"}, {38, "EFR32MG24B210F1536IM48"}, {39, "EFR32MG24B220F1536IM48"},
    {40, "EFR32MG24B310F1536IM48"}, {41, "EFR32MG24B610F1536IM40"},
};

}  // namespace chip_table

// Header fields of an inner package; each is present once the decoder has set it.
struct PkqvoDict {
  std::optional<uint32_t> version_app;
  std::optional<uint32_t> se_version;
  std::optional<uint32_t> base_addr;
  std::optional<uint32_t> size;
  std::optional<uint64_t> timestamp;
  std::optional<std::string> filename;
  std::optional<uint8_t> type;
  std::optional<std::string> type_name;
  std::optional<uint8_t> obj;
  std::optional<std::string> obj_name;
  std::optional<uint8_t> chip;
  std::optional<uint8_t> family;
  std::optional<std::string> chip_name;
  std::optional<std::string> family_name;
  std::optional<ByteSpan> bin_data;  // view into the decoder's input
};

// Envelope values; each is present when a section of its type occurred (the last one wins).
struct PkqvoExt {
  std::optional<std::string> filename_full_original;
  std::optional<Bytes> filemd5_full_original;
  std::optional<uint32_t> aes_key_crcr32;
  std::optional<uint32_t> fw_crc32;
  std::optional<pkqvo::Lz4Section> lz4_struct;
};

// The decoder's result record. Spans point into the decoder's input, which must outlive them.
struct PkqvoDecodeResult {
  int error = 0;
  std::string error_str;
  std::optional<PkqvoDict> pkqvo_dict;
  std::optional<PkqvoExt> pkqvo_ext;
  std::optional<ByteSpan> pkqvo_data;
};

struct PkqvoExtractDict {
  bool extract = false;
};

// The package class: chip family table, package format constants and the package decoder.
class QVOProgSign : public PkqvoFormat {
 public:
  using FamilyEntry = chip_table::FamilyEntry;

  static constexpr int ERROR_OK = 0;
  static constexpr int ERROR_INVALID = 1;

  static constexpr int FAMILY_ZGM13 = 0;
  static constexpr int FAMILY_EFR32MG21 = 1;
  static constexpr int FAMILY_ZGM23 = 2;
  static constexpr int FAMILY_MGM21 = 3;
  static constexpr int FAMILY_EFR32ZG23 = 4;
  static constexpr int FAMILY_EFR32MG24 = 5;
  static constexpr int FAMILY_UNKNOWN = 255;

  static constexpr std::string_view FAMILY_ZGM13_NAME = "ZGM13";
  static constexpr std::string_view FAMILY_EFR32MG21_NAME = "EFR32MG21";
  static constexpr std::string_view FAMILY_ZGM23_NAME = "ZGM23";
  static constexpr std::string_view FAMILY_MGM21_NAME = "MGM21";
  static constexpr std::string_view FAMILY_EFR32ZG23_NAME = "EFR32ZG23";
  static constexpr std::string_view FAMILY_EFR32MG24_NAME = "EFR32MG24";

  static constexpr std::string_view SERIES2_C1_NAME = "SERIES2 C1";
  static constexpr std::string_view SERIES2_C3_NAME = "SERIES2 C3";
  static constexpr std::string_view SERIES2_C4_NAME = "SERIES2 C4";

  // Chip code 0 in a package header means the family byte holds a legacy chip code.
  static constexpr int CHIP_OLD = 0;
  static constexpr int CHIP_UNKNOWN = 255;
  // ZGM13
  static constexpr int CHIP_ZGM130S037HGN = 1;
  static constexpr int CHIP_ZGM130S037HGN1 = 2;
  // EFR32MG21
  static constexpr int CHIP_EFR32MG21A010F1024IM32 = 1;
  static constexpr int CHIP_EFR32MG21A010F512IM32 = 2;
  static constexpr int CHIP_EFR32MG21A010F768IM32 = 3;
  static constexpr int CHIP_EFR32MG21A020F1024IM32 = 4;
  static constexpr int CHIP_EFR32MG21A020F512IM32 = 5;
  static constexpr int CHIP_EFR32MG21A020F768IM32 = 6;
  static constexpr int CHIP_EFR32MG21B010F1024IM32 = 7;
  static constexpr int CHIP_EFR32MG21B010F512IM32 = 8;
  static constexpr int CHIP_EFR32MG21B010F768IM32 = 9;
  static constexpr int CHIP_EFR32MG21B020F1024IM32 = 10;
  static constexpr int CHIP_EFR32MG21B020F512IM32 = 11;
  static constexpr int CHIP_EFR32MG21B020F768IM32 = 12;
  // ZGM23
  static constexpr int CHIP_ZGM230SA27HGN = 1;
  static constexpr int CHIP_ZGM230SA27HNN = 2;
  static constexpr int CHIP_ZGM230SB27HGN = 3;
  static constexpr int CHIP_ZGM230SB27HNN = 4;
  // MGM21
  static constexpr int CHIP_MGM210L022JIF = 1;
  static constexpr int CHIP_MGM210L022JNF = 2;
  static constexpr int CHIP_MGM210LA22JIF = 3;
  static constexpr int CHIP_MGM210LA22JNF = 4;
  static constexpr int CHIP_MGM210P022JIA = 5;
  static constexpr int CHIP_MGM210P032JIA = 6;
  static constexpr int CHIP_MGM210PA22JIA = 7;
  static constexpr int CHIP_MGM210PA32JIA = 8;
  static constexpr int CHIP_MGM210PB22JIA = 9;
  static constexpr int CHIP_MGM210PB32JIA = 10;
  static constexpr int CHIP_MGM211LA02JNF = 11;
  // EFR32ZG23
  static constexpr int CHIP_EFR32ZG23A010F512GM40 = 1;
  static constexpr int CHIP_EFR32ZG23A010F512GM48 = 2;
  static constexpr int CHIP_EFR32ZG23A020F512GM40 = 3;
  static constexpr int CHIP_EFR32ZG23A020F512GM48 = 4;
  static constexpr int CHIP_EFR32ZG23B010F512IM40 = 5;
  static constexpr int CHIP_EFR32ZG23B010F512IM48 = 6;
  static constexpr int CHIP_EFR32ZG23B011F512IM40 = 7;
  static constexpr int CHIP_EFR32ZG23B020F512IM40 = 8;
  static constexpr int CHIP_EFR32ZG23B020F512IM48 = 9;
  static constexpr int CHIP_EFR32ZG23B021F512IM40 = 10;
  // EFR32MG24
  static constexpr int CHIP_EFR32MG24A010F1024IM40 = 1;
  static constexpr int CHIP_EFR32MG24A010F1024IM48 = 2;
  static constexpr int CHIP_EFR32MG24A010F1536GM40 = 3;
  static constexpr int CHIP_EFR32MG24A010F1536GM48 = 4;
  static constexpr int CHIP_EFR32MG24A010F1536IM40 = 5;
  static constexpr int CHIP_EFR32MG24A010F1536IM48 = 6;
  static constexpr int CHIP_EFR32MG24A010F768IM40 = 7;
  static constexpr int CHIP_EFR32MG24A010F768IM48 = 8;
  static constexpr int CHIP_EFR32MG24A020F1024IM40 = 9;
  static constexpr int CHIP_EFR32MG24A020F1024IM48 = 10;
  static constexpr int CHIP_EFR32MG24A020F1536GM40 = 11;
  static constexpr int CHIP_EFR32MG24A020F1536GM48 = 12;
  static constexpr int CHIP_EFR32MG24A020F1536IM40 = 13;
  static constexpr int CHIP_EFR32MG24A020F1536IM48 = 14;
  static constexpr int CHIP_EFR32MG24A020F768IM40 = 15;
  static constexpr int CHIP_EFR32MG24A021F1024IM40 = 16;
  static constexpr int CHIP_EFR32MG24A110F1024IM48 = 17;
  static constexpr int CHIP_EFR32MG24A110F1536GM48 = 18;
  static constexpr int CHIP_EFR32MG24A111F1536GM48 = 19;
  static constexpr int CHIP_EFR32MG24A120F1536GM48 = 20;
  static constexpr int CHIP_EFR32MG24A121F1536GM48 = 21;
  static constexpr int CHIP_EFR32MG24A410F1536IM40 = 22;
  static constexpr int CHIP_EFR32MG24A410F1536IM48 = 23;
  static constexpr int CHIP_EFR32MG24A420F1536IM40 = 24;
  static constexpr int CHIP_EFR32MG24A420F1536IM48 = 25;
  static constexpr int CHIP_EFR32MG24A610F1536IM40 = 26;
  static constexpr int CHIP_EFR32MG24A620F1536IM40 = 27;
  static constexpr int CHIP_EFR32MG24B010F1024IM48 = 28;
  static constexpr int CHIP_EFR32MG24B010F1536IM40 = 29;
  static constexpr int CHIP_EFR32MG24B010F1536IM48 = 30;
  static constexpr int CHIP_EFR32MG24B020F1024IM48 = 31;
  static constexpr int CHIP_EFR32MG24B020F1536IM40 = 32;
  static constexpr int CHIP_EFR32MG24B020F1536IM48 = 33;
  static constexpr int CHIP_EFR32MG24B110F1536GM48 = 34;
  static constexpr int CHIP_EFR32MG24B110F1536IM48 = 35;
  static constexpr int CHIP_EFR32MG24B120F1536IM48 = 36;
  static constexpr int CHIP_EFR32MG24B210F1536IM40 = 37;
  static constexpr int CHIP_EFR32MG24B210F1536IM48 = 38;
  static constexpr int CHIP_EFR32MG24B220F1536IM48 = 39;
  static constexpr int CHIP_EFR32MG24B310F1536IM48 = 40;
  static constexpr int CHIP_EFR32MG24B610F1536IM40 = 41;

  // Listing order: EFR32MG24 first, then by code.
  static constexpr std::array<FamilyEntry, 6> FAMILY_DICT_INT_TO_STR = {{
      {FAMILY_EFR32MG24, FAMILY_EFR32MG24_NAME, chip_table::CHIPS_EFR32MG24, 124, SERIES2_C4_NAME,
       std::nullopt},
      {FAMILY_ZGM13, FAMILY_ZGM13_NAME, chip_table::CHIPS_ZGM13, 60, std::nullopt, true},
      {FAMILY_EFR32MG21, FAMILY_EFR32MG21_NAME, chip_table::CHIPS_EFR32MG21, 124, SERIES2_C1_NAME,
       std::nullopt},
      {FAMILY_ZGM23, FAMILY_ZGM23_NAME, chip_table::CHIPS_ZGM23, 60, SERIES2_C3_NAME, true},
      {FAMILY_MGM21, FAMILY_MGM21_NAME, chip_table::CHIPS_MGM21, 124, SERIES2_C1_NAME,
       std::nullopt},
      {FAMILY_EFR32ZG23, FAMILY_EFR32ZG23_NAME, chip_table::CHIPS_EFR32ZG23, 60, SERIES2_C3_NAME,
       true},
  }};

  // The family's entry, or nullptr when the code is not in the table.
  static const FamilyEntry* familyEntry(int family);

  // (chip, family) as read from a header -> (chip, family) in the current encoding.
  static std::pair<int, int> old_chip_family(int chip, int family);
  // (family, chip) of a chip name, compared exactly.
  static std::pair<std::optional<int>, std::optional<int>> _get_chip_family_str_to_int(
      std::string_view name);
  // (family name, chip name), both absent unless both codes are in the table.
  static std::pair<std::optional<std::string>, std::optional<std::string>>
  _get_chip_family_int_to_str(int family, int chip);
  static std::optional<std::string> _get_se_name(int family);
  static bool _get_dsk(int family);
  static std::optional<int> getUserDataMaxFlashLessCrc(int family);
  // All chip names in listing order.
  static std::vector<std::string> chipChoices();

  // Display rule: the name when the code (and, for a chip, its family) is in the table.
  static std::optional<std::string> familyName(int family);
  static std::optional<std::string> chipName(int family, int chip);

  // ---- Package decoder: checks only, no keys; never throws, prints or logs. --------------
  // The result's spans point into `data`.
  static PkqvoDecodeResult decoder(ByteSpan data, const QVOProgMessageLanguage& lang);
  // A temporary would leave the result's spans dangling.
  static PkqvoDecodeResult decoder(const Bytes&& data, const QVOProgMessageLanguage& lang) = delete;
  // Extraction needs a key profile, which this tool never holds: checks run as with it off.
  static PkqvoDecodeResult _decoder(ByteSpan data, const PkqvoExtractDict& extract_dict,
                                    const QVOProgMessageLanguage& lang);
  static PkqvoDecodeResult _decoder_pkqvo_ext(ByteSpan data, const QVOProgMessageLanguage& lang);
  static PkqvoDecodeResult _decoder_pkqvo(ByteSpan data, const PkqvoExtractDict& extract_dict,
                                          const QVOProgMessageLanguage& lang);
  // " BIN", " AES", " LZ4" for the set bits 1, 2, 4, lowest first; absent when none is set.
  static std::optional<std::string> obj_parse_int_to_str(int obj);
};

}  // namespace qvo
