/*
 * Pins the chip and family code table behind QVOProgSign: translation of legacy codes, lookups
 * from name to codes and back, per-family attributes and the ordered list of names. Some tests
 * chain the lookups, feeding the codes from one into another, so a table edit that breaks the
 * round trip is caught even for chips with no literal here. Watch the order of the codes, which
 * are plain ints: old_chip_family takes and returns the chip first, while the other lookups put
 * the family first.
 */
#include "programmer/sign.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qvo {
namespace {

using S = QVOProgSign;

TEST(ChipFamilyTable, OldChipFamilyMapsLegacyCodesAndPassesOthersThrough) {
  struct Case {
    int chip, family, want_chip, want_family;
  };
  // A zero chip means the family argument holds a legacy code instead: {0, 4} becomes chip 1 of
  // family 2. Legacy codes outside 0..7 give 255 for both.
  const Case cases[] = {
      {0, 0, 2, 0},     {0, 1, 4, 1},       {0, 2, 3, 2},      {0, 3, 8, 3},
      {0, 4, 1, 2},     {0, 5, 6, 4},       {0, 6, 9, 4},      {0, 7, 3, 4},
      {0, 8, 255, 255}, {0, 255, 255, 255}, {0, -1, 255, 255},  // no legacy code beyond 7
      {3, 0, 3, 0},     {255, 1, 255, 1},   {7, 200, 7, 200},   // non-zero chip: unchanged,
                                                                // unchecked
  };
  for (const auto& c : cases)
    EXPECT_EQ(S::old_chip_family(c.chip, c.family), std::make_pair(c.want_chip, c.want_family))
        << c.chip << "/" << c.family;
}

TEST(ChipFamilyTable, LegacyCodesNameTheDocumentedChips) {
  const char* names[] = {"ZGM130S037HGN1",        "EFR32MG21A020F1024IM32", "ZGM230SB27HGN",
                         "MGM210PA32JIA",         "ZGM230SA27HGN",          "EFR32ZG23B010F512IM48",
                         "EFR32ZG23B020F512IM48", "EFR32ZG23A020F512GM40"};
  // The index is the legacy code itself, so the names above must stay in code order.
  for (int legacy = 0; legacy < 8; ++legacy) {
    auto [chip, family] = S::old_chip_family(S::CHIP_OLD, legacy);
    EXPECT_EQ(S::chipName(family, chip), names[legacy]) << legacy;
  }
}

TEST(ChipFamilyTable, NameToCodesIsExact) {
  using P = std::pair<std::optional<int>, std::optional<int>>;
  EXPECT_EQ(S::_get_chip_family_str_to_int("ZGM230SB27HGN"), P(2, 3));
  EXPECT_EQ(S::_get_chip_family_str_to_int("EFR32MG24B610F1536IM40"), P(5, 41));
  EXPECT_EQ(S::_get_chip_family_str_to_int("MGM211LA02JNF"), P(3, 11));
  // Matching is by the whole name: changed case, a trailing blank or a bare family name gives
  // neither code.
  for (const char* bad : {"zgm230sb27hgn", "ZGM230SB27HGN ", "", "ZGM13"})
    EXPECT_EQ(S::_get_chip_family_str_to_int(bad), P(std::nullopt, std::nullopt)) << bad;
}

TEST(ChipFamilyTable, CodesToNamesNeedBothCodesInTheTable) {
  using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(S::_get_chip_family_int_to_str(3, 8), P("MGM21", "MGM210PA32JIA"));
  // Family 0 exists but has no chip 3, and the pair lookup then withholds the family name too.
  EXPECT_EQ(S::_get_chip_family_int_to_str(0, 3), P(std::nullopt, std::nullopt));
  EXPECT_EQ(S::_get_chip_family_int_to_str(9, 1), P(std::nullopt, std::nullopt));
  EXPECT_EQ(S::_get_chip_family_int_to_str(1, 0), P(std::nullopt, std::nullopt));
  // The display helpers answer each part on its own.
  EXPECT_EQ(S::familyName(0), "ZGM13");
  EXPECT_EQ(S::chipName(0, 3), std::nullopt);
  EXPECT_EQ(S::familyName(255), std::nullopt);
  EXPECT_EQ(S::chipName(255, 1), std::nullopt);
  EXPECT_EQ(S::chipName(4, 10), "EFR32ZG23B021F512IM40");
  // Chip 10 is the last of family 4, so 11 is the first code past its end.
  EXPECT_EQ(S::chipName(4, 11), std::nullopt);
}

TEST(ChipFamilyTable, FamilyAttributes) {
  struct Case {
    int family;
    std::optional<int> user_data;
    bool dsk;
    std::optional<std::string> se;
  };
  const Case cases[] = {
      {0, 60, true, std::nullopt},
      {1, 124, false, "SERIES2 C1"},
      {2, 60, true, "SERIES2 C3"},
      {3, 124, false, "SERIES2 C1"},
      {4, 60, true, "SERIES2 C3"},
      {5, 124, false, "SERIES2 C4"},
      {9, std::nullopt, false, std::nullopt},
      {255, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S::getUserDataMaxFlashLessCrc(c.family), c.user_data) << c.family;
    EXPECT_EQ(S::_get_dsk(c.family), c.dsk) << c.family;
    EXPECT_EQ(S::_get_se_name(c.family), c.se) << c.family;
  }
}

TEST(ChipFamilyTable, ChipChoicesListAllChipsInTableOrder) {
  auto names = S::chipChoices();
  // Must stop the test on failure, because names[41] below would read past a shorter list.
  ASSERT_EQ(names.size(), 80u);
  EXPECT_EQ(names.front(), "EFR32MG24A010F1024IM40");
  EXPECT_EQ(names[41], "ZGM130S037HGN");  // ZGM13 follows the 41 EFR32MG24 chips
  EXPECT_EQ(names.back(), "EFR32ZG23B021F512IM40");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 80u);
  // Every name maps back to codes that name it again.
  for (const auto& n : names) {
    auto [family, chip] = S::_get_chip_family_str_to_int(n);
    // Stops before the dereferences below, which are undefined on an empty optional.
    ASSERT_TRUE(family && chip) << n;
    EXPECT_EQ(S::chipName(*family, *chip), n);
  }
}

TEST(ChipFamilyTable, ChipCodesRunFromOneWithoutGaps) {
  // A code is its position plus one, so no chip gets 0, the value that old_chip_family treats as
  // legacy.
  for (const auto& f : S::FAMILY_DICT_INT_TO_STR)
    for (size_t i = 0; i < f.chip.size(); ++i) EXPECT_EQ(f.chip[i].code, int(i) + 1) << f.name;
  EXPECT_EQ(S::CHIP_ZGM130S037HGN1, 2);
  EXPECT_EQ(S::CHIP_EFR32MG24B610F1536IM40, 41);
}

}  // namespace
}  // namespace qvo
