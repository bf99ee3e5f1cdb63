// The arithmetic that decides a template's column and the pixel of a centre.
#include "locator/strip_templates.h"
#include "locator/valve_geometry.h"

#include <gtest/gtest.h>

namespace hubvalve {
namespace {

// The column error of the valve is defined in (-1, 0]: truncation toward zero
// of a double product, never rounding, never float.
TEST(ColumnOfAngle, TruncatesTheDoubleProduct) {
  const struct {
    float angleDeg;
    int column;
    const char* why;
  } cases[] = {
      {90.0f, 900, "a quarter turn"},
      {0.09f, 0, "0.9 columns: rounding would give 1"},
      {359.95f, 3599, "3599.5 columns: rounding would give 3600, past the strip"},
      {-0.09f, 0, "toward zero: floor would give -1"},
      {0.9f, 8, "float(0.9) is 8.99999976 columns in double; in float the product is 9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(columnOfAngle(c.angleDeg, 3600), c.column) << c.why;
  }
}

TEST(RoundToPixel, NearestWithTiesToEven) {
  const struct {
    cv::Point2f p;
    cv::Point pixel;
  } cases[] = {
      {{2.6f, -2.6f}, {3, -3}},  // truncation would give (2, -2)
      {{2.5f, 3.5f}, {2, 4}},    // ties to even: away from zero would give (3, 4)
      {{-0.5f, 7.0f}, {0, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundToPixel(c.p), c.pixel) << c.p;
  }
}

}  // namespace
}  // namespace hubvalve
