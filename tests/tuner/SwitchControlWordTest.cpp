// The DiSEqC switch control word: built from (selection, tone, polarity) and
// decoded back to a selection.
#include <gtest/gtest.h>

#include "tuner/CTunerData.h"

namespace {

struct WordCase {
  DWORD selection, tone, polarity, word, decoded;
};

TEST(SwitchControlWord, BuildsAndDecodesEverySelection) {
  const WordCase cases[] = {
      {0, 1, 0, 0, 0},               // no switch command
      {1, 0, 1, 0x10080, 1},         // simple switch A, no tone, low polarity
      {2, 1, 0, 0x10087, 2},         // simple switch B, 22 kHz, high polarity
      {3, 0, 1, 0x20080, 3},
      {4, 1, 0, 0x20087, 4},         // position B: bit 2, plus band and polarization bits
      {5, 0, 1, 0x20088, 5},         // option B: bit 3
      {6, 2, 3, 0x2008C, 6},         // tone 2 is not the 22 kHz band; polarity bit 0 set
      {7, 1, 0, 0, 0},               // out of range
      {0xFFFF, 1, 0, 0, 0},
      {0x20080, 1, 0, 0x20080, 3},   // a ready word passes unchanged
      {0x30087, 0, 0, 0x30087, 0},   // an unknown kind decodes to no switch
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildSwitchControlWord(c.selection, c.tone, c.polarity), c.word) << "selection " << c.selection;
    EXPECT_EQ(DecodeSwitchControlWord(c.word), c.decoded) << "word " << std::hex << c.word;
  }
}

TEST(TunerLayout, ChosenByTunerType) {
  EXPECT_EQ(TunerLayoutOf(1), TunerLayout::kCable);
  EXPECT_EQ(TunerLayoutOf(2), TunerLayout::kTerrestrial);
  EXPECT_EQ(TunerLayoutOf(3), TunerLayout::kTerrestrial);
  for (LONG other : {0, -1, 4, 100}) EXPECT_EQ(TunerLayoutOf(other), TunerLayout::kSatellite) << other;
}

}  // namespace
