// withinOffset: the valve's place inside one spoke period.
#include "locator/within_offset.h"

#include <gtest/gtest.h>

namespace hubvalve {
namespace {

// Runs withinOffset over a table on a ring of 3600 columns, with rows inside, on and beyond the
// limits where the spoke is moved back by one period before it is subtracted from the valve.
TEST(WithinOffset, FoldsOnlyWhenTheDrawnSpokeFollowsTheValve) {
  const struct {
    int valveOffset;
    float spokeColumn;
    int barNum;
    // The fraction is dropped before the wrap: in the last row -514.2 becomes -514 and then 3086,
    // whereas truncating 3085.8 after the wrap would give 3085.
    int expected;
    const char* why;
  } cases[] = {
      // barNum 5: period 720.
      {100, 150.f, 5, 670, "delta -50 in (-720, 0): spoke moves to -570"},
      {3500, 10.f, 5, 610, "delta 3490 > 2880: spoke moves to -710, 4210 wraps"},
      {800, 100.f, 5, 700, "delta 700 in [0, 720): spoke already before the valve"},
      {100, 1000.f, 5, 2700, "delta -900: spoke not next to the valve, plain wrap"},
      {100, 820.f, 5, 2880, "delta exactly -720 is not folded"},
      {2900, 20.f, 5, 2880, "delta exactly 4 * 720 = 2880 is not folded at the seam"},
      {100, 100.f, 5, 0, "spoke on the valve"},
      {100, 100.5f, 5, 719, "delta -0.5 folds: 100 - (-619.5) = 719.5 truncates"},
      // barNum 7: period 3600 / 7 = 514, and 7 * 514 = 3598.
      {100, 150.f, 7, 464, "delta -50: spoke moves to -364"},
      {3599, 1.f, 7, 512, "delta 3598 > 6 * 514 = 3084: spoke moves to -513, 4112 wraps"},
      {100, 614.2f, 7, 3086, "delta -514.2 lies beyond the integer period: no fold"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withinOffset(c.valveOffset, c.spokeColumn, c.barNum, 3600), c.expected) << c.why;
  }
}

}  // namespace
}  // namespace hubvalve
