// The renderer is the yardstick of the accuracy suite: these pin the properties
// the suite relies on (repeatability, where the truth says things are, contrast).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tools/synth/wheel_synth.h"

namespace hubvalve::synth {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Scene {
  Station station;
  WheelCase wheelCase;
  WheelTruth truth;
};

Scene makeScene(uint32_t seed, int spokes, cv::Size size = {1280, 1024}) {
  std::mt19937 gen(seed);
  Scene s;
  s.station = randomStation(gen, size);
  s.wheelCase = randomWheelCase(gen, s.station, spokes);
  s.truth = wheelTruth(s.wheelCase);
  return s;
}

cv::Point at(cv::Point centre, double angleDeg, double distance) {
  return {static_cast<int>(std::lround(centre.x + distance * std::cos(angleDeg * kPi / 180.0))),
          static_cast<int>(std::lround(centre.y - distance * std::sin(angleDeg * kPi / 180.0)))};
}

TEST(WheelRenderer, SameSeedSameImagesOtherNoiseSeedOtherImage) {
  const Scene s = makeScene(11, 5, {640, 512});
  const cv::Mat a = renderWheel(s.station, s.wheelCase.wheel, 7);
  const cv::Mat b = renderWheel(s.station, s.wheelCase.wheel, 7);
  const cv::Mat c = renderWheel(s.station, s.wheelCase.wheel, 8);
  ASSERT_EQ(a.type(), CV_8UC1);
  ASSERT_EQ(a.size(), cv::Size(640, 512));
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(a, c, cv::NORM_INF), 0.0);
  const Scene again = makeScene(11, 5, {640, 512});
  EXPECT_EQ(again.truth.valveAngleDeg, s.truth.valveAngleDeg);
}

// What the truth says about a wheel must hold in its pixels, over spoke counts and shapes.
TEST(WheelRenderer, TruthMatchesThePixels) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const int spokes = 3 + static_cast<int>(seed) % 10;
    const Scene s = makeScene(seed, spokes);
    const Wheel& w = s.wheelCase.wheel;
    const WheelTruth& t = s.truth;
    SCOPED_TRACE(testing::Message()
                 << "seed " << seed << " spokes " << spokes << " " << spokeShapeName(w.spokeShape));
    const cv::Mat image = renderWheel(s.station, w, seed);
    const cv::Mat background = renderBackground(s.station, seed + 100);

    // Valve: its circle is where angle and distance put it, and it is bright.
    EXPECT_EQ(at(t.centre, t.valveAngleDeg, t.valveDistance),
              cv::Point(int(t.valveRoi.x), int(t.valveRoi.y)));
    EXPECT_GT(image.at<uchar>(int(t.valveRoi.y), int(t.valveRoi.x)), 120);

    // The spoke circle lies on spoke material of a spoke next to the valve.
    const int k = t.spokeRoiIndex;
    EXPECT_TRUE(k == t.precedingSpoke || k == (t.precedingSpoke + 1) % spokes);
    const cv::Point2d onSpoke = spokeMaterialPoint(w, k, t.valveDistance);
    EXPECT_GT(image.at<uchar>(cv::Point(onSpoke)), 80);

    // The valve lies strictly inside the window after its preceding spoke.
    const double period = 360.0 / spokes;
    EXPECT_GT(t.withinDeg, 0.0);
    EXPECT_LT(t.withinDeg, period);
    EXPECT_NEAR(
        std::remainder(t.spokeAngleDeg[t.precedingSpoke] + t.withinDeg - t.valveAngleDeg, 360.0),
        0.0, 1e-9);

    // The tyre stands out from the station by far more than the default threshold 15.
    for (int a = 0; a < 360; a += 15) {
      const cv::Point p = at(t.centre, a, 0.97 * t.tyreRadius);
      EXPECT_GT(int(image.at<uchar>(p)) - int(background.at<uchar>(p)), 30) << "angle " << a;
    }
    // Outside the wheel the two images show the same station.
    const cv::Point corner(5, 5);
    EXPECT_NEAR(image.at<uchar>(corner), background.at<uchar>(corner), 20);
  }
}

// Geometry only (no rendering), so many seeds: the wheel fits the image and the
// spoke circle's whole-pixel centre lies exactly on its spoke's axis.
TEST(WheelRenderer, WheelInsideImageAndSpokeCircleOnItsAxis) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const Scene s =
        makeScene(seed, 3 + seed % 10, seed % 2 ? cv::Size(1280, 1024) : cv::Size(800, 600));
    const cv::Size size = s.station.imageSize;
    const WheelTruth& t = s.truth;
    EXPECT_GE(t.centre.x - t.tyreRadius, 0.0) << seed;
    EXPECT_GE(t.centre.y - t.tyreRadius, 0.0) << seed;
    EXPECT_LE(t.centre.x + t.tyreRadius, size.width - 1.0) << seed;
    EXPECT_LE(t.centre.y + t.tyreRadius, size.height - 1.0) << seed;
    const double roiAngle =
        std::atan2(t.centre.y - t.spokeRoi.y, t.spokeRoi.x - t.centre.x) * 180.0 / kPi;
    EXPECT_NEAR(std::remainder(roiAngle - t.spokeAngleDeg[t.spokeRoiIndex], 360.0), 0.0, 1e-9)
        << seed;
  }
}

}  // namespace
}  // namespace hubvalve::synth
