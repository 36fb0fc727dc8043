/*
 * Translates between the family and chip codes of packages and their names, and answers questions
 * about a family. The lookups scan FAMILY_DICT_INT_TO_STR: familyEntry finds the family, chipEntry
 * a chip within it, and the getters by code build on these. Codes from an old package must go
 * through old_chip_family first, since its family byte means something else.
 */
#include "programmer/sign.hpp"

namespace qvo {

namespace {

// Family comes first here, the reverse of the pair that old_chip_family returns.
struct LegacyChip {
  int family;
  int chip;
};

// Indexed by the legacy chip code that old packages keep in the family byte.
constexpr LegacyChip OLD_CHIP_TABLE[] = {
    {QVOProgSign::FAMILY_ZGM13, QVOProgSign::CHIP_ZGM130S037HGN1},  // OLD_CHIP_ZGM130S037HGN1
    {QVOProgSign::FAMILY_EFR32MG21,
     QVOProgSign::CHIP_EFR32MG21A020F1024IM32},  // OLD_CHIP_EFR32MG21A020F1024IM32
    {QVOProgSign::FAMILY_ZGM23, QVOProgSign::CHIP_ZGM230SB27HGN},  // OLD_CHIP_ZGM230SB27HGN
    {QVOProgSign::FAMILY_MGM21, QVOProgSign::CHIP_MGM210PA32JIA},  // OLD_CHIP_MGM210PA32JIA
    {QVOProgSign::FAMILY_ZGM23, QVOProgSign::CHIP_ZGM230SA27HGN},  // OLD_CHIP_ZGM230SA27HGN
    {QVOProgSign::FAMILY_EFR32ZG23,
     QVOProgSign::CHIP_EFR32ZG23B010F512IM48},  // OLD_CHIP_EFR32ZG23B010F512IM48
    {QVOProgSign::FAMILY_EFR32ZG23,
     QVOProgSign::CHIP_EFR32ZG23B020F512IM48},  // OLD_CHIP_EFR32ZG23B020F512IM48
    {QVOProgSign::FAMILY_EFR32ZG23,
     QVOProgSign::CHIP_EFR32ZG23A020F512GM40},  // OLD_CHIP_EFR32ZG23A020F512GM40
};

// Searches one family only, so a chip code has to be paired with its own family.
const chip_table::ChipEntry* chipEntry(const QVOProgSign::FamilyEntry& fam, int chip) {
  for (const auto& c : fam.chip)
    if (c.code == chip) return &c;
  return nullptr;
}

}  // namespace

// Returns a pointer into the table, or null for an unknown code, which callers must test.
const QVOProgSign::FamilyEntry* QVOProgSign::familyEntry(int family) {
  for (const auto& f : FAMILY_DICT_INT_TO_STR)
    if (f.code == family) return &f;
  return nullptr;
}

// When chip is CHIP_OLD, family is an index into OLD_CHIP_TABLE: 1 gives the EFR32MG21 chip and
// family. Other pairs pass through unchanged.
std::pair<int, int> QVOProgSign::old_chip_family(int chip, int family) {
  if (chip != CHIP_OLD) return {chip, family};
  constexpr int legacy_count = static_cast<int>(std::size(OLD_CHIP_TABLE));
  // The table has eight rows, so 8 or -1 turns both values into the unknown codes.
  if (family < 0 || family >= legacy_count) return {CHIP_UNKNOWN, FAMILY_UNKNOWN};
  const auto& legacy = OLD_CHIP_TABLE[family];
  return {legacy.chip, legacy.family};
}

// Needs the exact name, case included, and returns family before chip.
std::pair<std::optional<int>, std::optional<int>> QVOProgSign::_get_chip_family_str_to_int(
    std::string_view name) {
  for (const auto& f : FAMILY_DICT_INT_TO_STR)
    for (const auto& c : f.chip)
      if (c.name == name) return {f.code, c.code};
  return {std::nullopt, std::nullopt};
}

// Gives both names or neither: a known family with an unknown chip yields no family name.
std::pair<std::optional<std::string>, std::optional<std::string>>
QVOProgSign::_get_chip_family_int_to_str(int family, int chip) {
  auto chip_name = chipName(family, chip);
  if (!chip_name) return {std::nullopt, std::nullopt};
  return {familyName(family), chip_name};
}

// nullopt means either an unknown family or one without an SE name.
std::optional<std::string> QVOProgSign::_get_se_name(int family) {
  const auto* f = familyEntry(family);
  if (!f || !f->name_se) return std::nullopt;
  return std::string(*f->name_se);
}

// An unknown family and an entry that leaves dsk unset both count as false.
bool QVOProgSign::_get_dsk(int family) {
  const auto* f = familyEntry(family);
  return f && f->dsk.value_or(false);
}

std::optional<int> QVOProgSign::getUserDataMaxFlashLessCrc(int family) {
  const auto* f = familyEntry(family);
  if (!f) return std::nullopt;
  return f->user_data_max_flash_less_crc;
}

// Names come out in table order, each one accepted by _get_chip_family_str_to_int.
std::vector<std::string> QVOProgSign::chipChoices() {
  std::vector<std::string> names;
  for (const auto& f : FAMILY_DICT_INT_TO_STR)
    for (const auto& c : f.chip) names.emplace_back(c.name);
  return names;
}

std::optional<std::string> QVOProgSign::familyName(int family) {
  const auto* f = familyEntry(family);
  if (!f) return std::nullopt;
  return std::string(f->name);
}

std::optional<std::string> QVOProgSign::chipName(int family, int chip) {
  const auto* f = familyEntry(family);
  const auto* c = f ? chipEntry(*f, chip) : nullptr;
  if (!c) return std::nullopt;
  return std::string(c->name);
}

}  // namespace qvo
