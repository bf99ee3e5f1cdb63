#include "locator/angular_crop.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace hubvalve {
namespace {

// ---------------------------------------------------------------------------
// pointAngle

struct AngleCase {
  cv::Point point;
  float degrees;
};

TEST(PointAngle, ScreenCounterClockwiseFromRight) {
  const cv::Point centre(100, 100);
  const AngleCase cases[] = {
      {{200, 100}, 0.0f},    // right
      {{100, 50}, 90.0f},    // up: smaller y
      {{50, 100}, 180.0f},   // left
      {{100, 150}, 270.0f},  // down
      {{100, 100}, 270.0f},  // the centre itself takes the "equal x, not above" branch
      {{150, 50}, 45.0f},    // upper right
      {{150, 150}, 315.0f},  // lower right: atan is negative, + 2 pi
      {{50, 50}, 135.0f},    // upper left: + pi
      {{50, 150}, 225.0f},   // lower left: + pi
  };
  for (const AngleCase& c : cases) {
    EXPECT_EQ(pointAngle(centre, c.point), c.degrees) << c.point;
  }
}

TEST(PointAngle, StaysBelowAFullTurnAtExtremeCoordinates) {
  // Just below the +x axis, millions of pixels out, a + 2 pi rounds up to a
  // full turn in float; the angle is reported as 0 so [0, 360) holds.
  EXPECT_EQ(pointAngle(cv::Point(0, 0), cv::Point(2000000000, 1)), 0.0f);
  // Differences beyond int range are taken in double.
  EXPECT_EQ(pointAngle(cv::Point(-2000000000, 0), cv::Point(2000000000, 0)), 0.0f);
  EXPECT_EQ(pointAngle(cv::Point(INT_MAX, 0), cv::Point(INT_MIN, 0)), 180.0f);
  for (const cv::Point p : {cv::Point(100, 1), cv::Point(1000, 1), cv::Point(100000, 1)}) {
    const float a = pointAngle(cv::Point(0, 0), p);
    EXPECT_GT(a, 359.0f) << p;
    EXPECT_LT(a, 360.0f) << p;
  }
}

// ---------------------------------------------------------------------------
// wrapIndex

TEST(WrapIndex, FoldsOneTurn) {
  struct Case {
    int v, n, turns, want;
  } cases[] = {
      {-5, 3600, 1, 3595},
      {3605, 3600, 1, 5},
      {0, 3600, 1, 0},
      {-3605, 3600, 1, -5},  // one turn added once: still negative
      {3599, 3600, 1, 3599},
      {-3599, 3600, 1, 1},
      {7205, 3600, 1, 5},
      {-3605, 3600, 2, 3595},
      // -2147483648 + 3600 = -2147480048 = -596522 * 3600 - 848: no overflow.
      {INT_MIN, 3600, 1, -848},
      // Positive v takes no turn, however large turns is: 2147483647 % 3600.
      {INT_MAX, 3600, INT_MAX, 847},
      {5, 0, 1, 5},  // no period: unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrapIndex(c.v, c.n, c.turns), c.want) << c.v << " mod " << c.n << " x" << c.turns;
  }
}

// ---------------------------------------------------------------------------
// clipRect

TEST(ClipRect, StripOf3600By81) {
  struct Case {
    cv::Rect in, out;
    bool unchanged;
  } cases[] = {
      {{3570, 30, 20, 21}, {3570, 30, 20, 21}, true},
      {{3590, 30, 20, 21}, {3590, 30, 10, 21}, false},
      {{3580, 70, 20, 21}, {3580, 70, 20, 11}, false},
      // The left overhang is not taken off the width.
      {{-5, 0, 10, 10}, {0, 0, 10, 10}, false},
      {{10, -5, 10, 10}, {10, 0, 10, 10}, false},
      // Beyond the right edge: nothing left.
      {{3700, 0, 10, 10}, {3700, 0, -100, 10}, false},
      // x + width past INT_MAX must not overflow.
      {{3000, 0, INT_MAX, 10}, {3000, 0, 600, 10}, false},
  };
  for (const Case& c : cases) {
    cv::Rect r = c.in;
    EXPECT_EQ(clipRect(3600, 81, r), c.unchanged) << c.in;
    EXPECT_EQ(r, c.out) << c.in;
  }
}

// ---------------------------------------------------------------------------
// cropPolarRect

// Pixel (row, column) of the test strip: column and row are both recoverable.
cv::Mat columnStrip(int rows, int cols) {
  cv::Mat strip(rows, cols, CV_16UC1);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      strip.at<uint16_t>(y, x) = static_cast<uint16_t>(x * 16 + y % 16);
    }
  }
  return strip;
}

// The image made of the given strip columns taken from rows y0 .. y0 + height - 1.
cv::Mat expectedCrop(const cv::Mat& strip, const std::vector<int>& columns, int y0, int height) {
  cv::Mat out(height, static_cast<int>(columns.size()), strip.type());
  for (int y = 0; y < height; ++y) {
    for (size_t j = 0; j < columns.size(); ++j) {
      out.at<uint16_t>(y, static_cast<int>(j)) = strip.at<uint16_t>(y0 + y, columns[j]);
    }
  }
  return out;
}

std::vector<int> columnRange(int first, int last) {
  std::vector<int> c;
  for (int x = first; x <= last; ++x) {
    c.push_back(x);
  }
  return c;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b) == 0.0);
}

struct CropCase {
  const char* name;
  int stripRows;
  cv::Rect rect;
  std::vector<int> columns;  // expected strip columns, left to right
  int firstRow;
  int rows;
};

TEST(CropPolarRect, SeamAndClipping) {
  const CropCase cases[] = {
      {"LeftOfSeam",
       81,
       {-10, 30, 30, 20},
       concat(columnRange(3590, 3599), columnRange(0, 19)),
       30,
       20},
      {"RightOfSeam",
       81,
       {3590, 30, 30, 20},
       concat(columnRange(3590, 3599), columnRange(0, 19)),
       30,
       20},
      {"EndsAtSeam", 81, {3580, 30, 20, 20}, columnRange(3580, 3599), 30, 20},
      {"ClippedRows", 40, {100, 30, 20, 20}, columnRange(100, 119), 30, 10},
      // Wholly left of the seam: one piece from the end of the turn.
      {"LeftOfSeamOnly", 81, {-10, 30, 5, 20}, columnRange(3590, 3594), 30, 20},
      {"FullTurnFromMiddle",
       81,
       {1800, 0, 3600, 2},
       concat(columnRange(1800, 3599), columnRange(0, 1799)),
       0,
       2},
      // Rows of a wrapping crop are kept inside the strip.
      {"WrapRowsClipped",
       40,
       {-10, 30, 30, 20},
       concat(columnRange(3590, 3599), columnRange(0, 19)),
       30,
       10},
      {"WrapRowsAbove",
       40,
       {3590, -5, 30, 10},
       concat(columnRange(3590, 3599), columnRange(0, 19)),
       0,
       5},
  };
  for (const CropCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat strip = columnStrip(c.stripRows, 3600);
    cv::Rect rect = c.rect;
    cv::Mat out;
    EXPECT_TRUE(cropPolarRect(strip, out, rect, 3600));
    EXPECT_TRUE(sameImage(out, expectedCrop(strip, c.columns, c.firstRow, c.rows)));
    EXPECT_FALSE(out.data >= strip.datastart && out.data < strip.dataend);
  }
}

TEST(CropPolarRect, NothingToCutGivesEmptyOutput) {
  struct Case {
    const char* name;
    cv::Mat strip;
    cv::Rect rect;
    int n;
  } cases[] = {
      {"ZeroWidth", columnStrip(81, 3600), {500, 30, 0, 20}, 3600},
      {"NegativeWidth", columnStrip(81, 3600), {500, 30, -4, 20}, 3600},
      {"BelowTheStrip", columnStrip(81, 3600), {500, 90, 10, 20}, 3600},
      {"PastTheStripColumns", columnStrip(81, 3000), {3100, 30, 10, 20}, 3600},
      {"WiderThanATurn", columnStrip(81, 3600), {-10, 30, 3601, 20}, 3600},
      {"TurnLongerThanStrip", columnStrip(81, 3000), {-10, 30, 30, 20}, 3600},
      {"NoTurn", columnStrip(81, 3600), {-10, 30, 30, 20}, 0},
      {"WrapBelowTheStrip", columnStrip(40, 3600), {-10, 50, 30, 20}, 3600},
      {"EmptyStrip", cv::Mat(), {-10, 30, 30, 20}, 3600},
      {"EmptyStripInsideTurn", cv::Mat(), {10, 30, 30, 20}, 3600},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat out(3, 3, CV_8UC1);
    EXPECT_TRUE(cropPolarRect(c.strip, out, c.rect, c.n));
    EXPECT_TRUE(out.empty());
  }
}

TEST(CropPolarRect, TurnShorterThanStripWrapsAtN) {
  const cv::Mat strip = columnStrip(10, 3600);
  cv::Rect rect(-2, 0, 4, 10);
  cv::Mat out;
  cropPolarRect(strip, out, rect, 360);
  EXPECT_TRUE(sameImage(out, expectedCrop(strip, {358, 359, 0, 1}, 0, 10)));
}

TEST(CropPolarRect, OutputBufferReuse) {
  const cv::Mat strip = columnStrip(81, 3600);
  const cv::Mat want =
      expectedCrop(strip, concat(columnRange(3590, 3599), columnRange(0, 19)), 30, 20);
  cv::Mat out(20, 30, CV_16UC1, cv::Scalar(0));
  const uchar* before = out.data;
  cv::Rect rect(-10, 30, 30, 20);
  cropPolarRect(strip, out, rect, 3600);
  EXPECT_EQ(out.data, before);
  EXPECT_TRUE(sameImage(out, want));

  // An output that is a view of the strip must not be written into it.
  cv::Mat view = strip(cv::Rect(0, 30, 30, 20));
  const cv::Mat stripBefore = strip.clone();
  rect = cv::Rect(-10, 30, 30, 20);
  cropPolarRect(strip, view, rect, 3600);
  EXPECT_TRUE(sameImage(view, want));
  EXPECT_TRUE(sameImage(strip, stripBefore));

  // The strip object itself as the output.
  cv::Mat self = strip.clone();
  rect = cv::Rect(3590, 30, 30, 20);
  cropPolarRect(self, self, rect, 3600);
  EXPECT_TRUE(sameImage(self, want));
}

}  // namespace
}  // namespace hubvalve
