// The camera's perspective share pooled over a library's teaches: what it
// recovers, how it holds back with little evidence, and what it refuses to
// follow.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "finder/locate/valve_perspective.h"

namespace hubvalve {
namespace {

const cv::Size kSize(1280, 1024);
const cv::Point2d kPrincipal(639.5, 511.5);

// A teach at `found` whose circle lies `share` of its offset farther out, plus `extra`.
ValveShiftSample teachAt(cv::Point2d found, double share, cv::Point2d extra = {}) {
  return {found, found + share * (found - kPrincipal) + extra};
}

// Valves round the image, as a library's teaches put them.
std::vector<ValveShiftSample> spreadTeaches(double share, int n) {
  std::vector<ValveShiftSample> out;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * CV_PI * i / n;
    out.push_back(teachAt(kPrincipal + 400.0 * cv::Point2d(std::cos(a), 0.8 * std::sin(a)), share));
  }
  return out;
}

TEST(PerspectiveShare, PoolsTheTeachesAndHoldsBackWithoutEvidence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<ValveShiftSample> withOutlier = spreadTeaches(0.003, 20);
  withOutlier.push_back(teachAt({1100, 200}, 0.003, {-6.0, 4.0}));  // another feature taken
  std::vector<ValveShiftSample> withNan = spreadTeaches(0.003, 20);
  withNan.push_back({{nan, 10.0}, {10.0, 10.0}});
  const struct {
    const char* name;
    std::vector<ValveShiftSample> samples;
    cv::Size size;
    double low, high;
  } cases[] = {
      {"twenty teaches round the image", spreadTeaches(0.003, 20), kSize, 0.0029, 0.0030},
      {"a teach 10 px off its circle is left out", withOutlier, kSize, 0.0029, 0.0030},
      {"a teach with a number that is none is left out", withNan, kSize, 0.0029, 0.0030},
      {"one teach near the centre says little",
       {teachAt(kPrincipal + cv::Point2d(40, 30), 0.003)},
       kSize,
       0.0,
       0.0003},
      {"one teach near the edge", {teachAt({1200, 900}, 0.003)}, kSize, 0.0025, 0.0030},
      {"a camera toward the centre", spreadTeaches(-0.002, 20), kSize, -0.0020, -0.0019},
      {"beyond the largest share", spreadTeaches(0.05, 20), kSize, kMaxPerspectiveShare,
       kMaxPerspectiveShare},
      {"no teaches", {}, kSize, 0.0, 0.0},
      {"no image", spreadTeaches(0.003, 20), cv::Size(), 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const double share = pooledPerspectiveShare(c.samples, c.size);
    EXPECT_GE(share, c.low) << c.name;
    EXPECT_LE(share, c.high) << c.name;
  }
}

TEST(PerspectiveShare, MovesAPointAlongItsOffsetFromTheImageCentre) {
  EXPECT_EQ(perspectiveCorrected(kPrincipal, 0.01, kSize), kPrincipal);
  const cv::Point2d moved = perspectiveCorrected({1039.5, 211.5}, 0.005, kSize);
  EXPECT_DOUBLE_EQ(moved.x, 1041.5);
  EXPECT_DOUBLE_EQ(moved.y, 210.0);
  EXPECT_EQ(perspectiveCorrected({3.25, 7.5}, 0.0, kSize), cv::Point2d(3.25, 7.5));
}

}  // namespace
}  // namespace hubvalve
