// The renderer is the yardstick of the accuracy suite: these pin the properties
// the suite relies on (repeatability, where the truth says things are, contrast).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "tools/synth/wheel_synth.h"

namespace hubvalve::synth {
namespace {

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
  return {static_cast<int>(std::lround(centre.x + distance * std::cos(angleDeg * CV_PI / 180.0))),
          static_cast<int>(std::lround(centre.y - distance * std::sin(angleDeg * CV_PI / 180.0)))};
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
        std::atan2(t.centre.y - t.spokeRoi.y, t.spokeRoi.x - t.centre.x) * 180.0 / CV_PI;
    EXPECT_NEAR(std::remainder(roiAngle - t.spokeAngleDeg[t.spokeRoiIndex], 360.0), 0.0, 1e-9)
        << seed;
  }
}

// A station that looks the same at any rotation about any point: flat floor, even
// light, no rollers, no noise.
Station evenStation(cv::Size size) {
  Station s;
  s.imageSize = size;
  s.rollerCount = 0;
  s.floorTexture = 0.0;
  s.lightSlope = 0.0;
  s.vignetting = 0.0;
  s.noiseSigma = 0.0;
  return s;
}

double wrap180(double a) {
  return std::remainder(a, 360.0);
}

struct TypeCase {
  SpokeShape shape;
  ValveCapLook look;
  int spokes;
};
const TypeCase kTypeCases[] = {
    {SpokeShape::kStraight, ValveCapLook::kRingedMetal, 3},
    {SpokeShape::kTapered, ValveCapLook::kPlainMetal, 5},
    {SpokeShape::kTwin, ValveCapLook::kDarkRubber, 6},
    {SpokeShape::kYSplit, ValveCapLook::kPlainMetal, 5},
    {SpokeShape::kPetal, ValveCapLook::kDarkRubber, 4},
    {SpokeShape::kThin, ValveCapLook::kRingedMetal, 16},
    {SpokeShape::kSwept, ValveCapLook::kDarkRubber, 7},
    {SpokeShape::kSwept, ValveCapLook::kPlainMetal, 9},
};

// The teach pose is whole-pixel; any other pose turns valve, spokes and spoke
// circle together, and the truth follows exactly.
TEST(WheelType, PlacementMovesTheTruthRigidly) {
  for (const TypeCase& tc : kTypeCases) {
    std::mt19937 gen(40 + tc.spokes);
    const cv::Size size(1024, 768);
    const Station station = randomVariedStation(gen, size);
    const WheelType type = randomWheelType(gen, tc.spokes, size, tc.shape, tc.look);
    SCOPED_TRACE(testing::Message() << spokeShapeName(type.spokeShape) << " " << tc.spokes);
    ASSERT_EQ(type.spokeShape, tc.shape);
    ASSERT_EQ(type.valveLook, tc.look);

    const WheelCase teach = placeWheel(type, station, cv::Point2d(500, 380), 0.0);
    const WheelTruth t0 = wheelTruth(teach);
    EXPECT_EQ(t0.valvePoint, cv::Point2d(500 + type.valveOffset.x, 380 + type.valveOffset.y));
    EXPECT_EQ(cv::Point2d(t0.spokeRoi.x, t0.spokeRoi.y),
              cv::Point2d(500 + type.spokeRoiOffset.x, 380 + type.spokeRoiOffset.y));
    EXPECT_NEAR(wrap180(t0.valveAngleDeg - type.valveAngleDeg()), 0.0, 1e-12);
    EXPECT_NEAR(wrap180(t0.withinDeg + t0.spokeAngleDeg[t0.precedingSpoke] - t0.spokeAngleDeg[0] -
                        type.valveAfterSpoke0Deg()),
                0.0, 1e-9);

    for (double rotation : {0.05, 17.3, 180.0, 359.9, -42.0}) {
      const cv::Point2d centre(431.7, 402.25);
      const WheelTruth t = wheelTruth(placeWheel(type, station, centre, rotation));
      EXPECT_EQ(t.centre, centre);
      EXPECT_NEAR(wrap180(t.valveAngleDeg - t0.valveAngleDeg - rotation), 0.0, 1e-9) << rotation;
      EXPECT_NEAR(t.valveDistance, t0.valveDistance, 1e-9);
      EXPECT_NEAR(t.withinDeg, t0.withinDeg, 1e-9);
      EXPECT_EQ(t.precedingSpoke, t0.precedingSpoke);
      for (int k = 0; k < tc.spokes; ++k) {
        EXPECT_NEAR(wrap180(t.spokeAngleDeg[k] - t0.spokeAngleDeg[k] - rotation), 0.0, 1e-9);
      }
      const double roiAngle =
          std::atan2(centre.y - t.spokeRoi.y, t.spokeRoi.x - centre.x) * 180 / CV_PI;
      EXPECT_NEAR(wrap180(roiAngle - t.spokeAngleDeg[t.spokeRoiIndex]), 0.0, 1e-9);
    }
  }
}

// Rendering at a rotation is the teach pose's image turned about the wheel
// centre: catches valve or spokes turned the wrong way or about another point.
// Also checks, per shape and cap look, what a finder relies on in the pixels:
// the cap differs from the window around it and lies clear of spoke material,
// and the spoke circle sits on a spoke.
TEST(WheelType, RenderedPoseIsTheTeachPoseTurned) {
  const cv::Size size(1024, 768);
  const Station station = evenStation(size);
  for (const TypeCase& tc : kTypeCases) {
    std::mt19937 gen(70 + tc.spokes);
    const WheelType type = randomWheelType(gen, tc.spokes, size, tc.shape, tc.look);
    SCOPED_TRACE(testing::Message() << spokeShapeName(type.spokeShape) << " "
                                    << valveCapLookName(type.valveLook) << " " << tc.spokes);
    const cv::Point2d centre(512, 384);
    const double rotation = 23.4;
    const cv::Mat teach = renderWheel(station, placeWheel(type, station, centre, 0.0).wheel, 1);
    const WheelCase turnedCase = placeWheel(type, station, centre, rotation);
    const cv::Mat turned = renderWheel(station, turnedCase.wheel, 1);

    cv::Mat expected;
    cv::warpAffine(teach, expected, cv::getRotationMatrix2D(centre, rotation, 1.0), size,
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat disc = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(disc, cv::Point(centre), int(0.95 * type.tyreRadius), 255, -1);
    cv::Mat diff;
    cv::absdiff(expected, turned, diff);
    EXPECT_LT(cv::mean(diff, disc)[0], 4.0);

    const WheelTruth t = wheelTruth(turnedCase);
    const Wheel& w = turnedCase.wheel;
    auto grey = [&](cv::Point2d p) {
      return double(turned.at<uchar>(cv::Point(int(std::lround(p.x)), int(std::lround(p.y)))));
    };
    // Just outside the collar: window, not spoke (clearance); at the cap: the cap's look.
    const double window = w.windowLevel + 4.0;  // rounding and the blurred collar
    const double ring = w.collarScale * w.valveRadius + 2.5;
    for (int a = 0; a < 360; a += 10) {
      const cv::Point2d p =
          t.valvePoint + ring * cv::Point2d(std::cos(a * CV_PI / 180), std::sin(a * CV_PI / 180));
      EXPECT_LE(grey(p), window) << "around the valve at " << a;
    }
    const double capGrey = grey(t.valvePoint);
    EXPECT_GT(std::abs(capGrey - w.windowLevel), 25.0);
    if (tc.look == ValveCapLook::kDarkRubber) {
      EXPECT_LT(capGrey, 100.0);
      EXPECT_GT(grey(t.valvePoint + cv::Point2d(0.5 * (1.0 + w.collarScale) * w.valveRadius, 0.0)),
                capGrey + 20.0);
    } else {
      EXPECT_GT(capGrey, 150.0);
    }
    EXPECT_GT(grey(spokeMaterialPoint(w, t.spokeRoiIndex, t.valveDistance)), 120.0);
  }
}

// The finder is judged against the truth's valve point to a hundredth of a
// degree, so the rendered cap must sit there to a small fraction of a pixel at
// any fractional pose: the contrast-weighted centroid of the cap and collar.
TEST(WheelType, CapCentroidIsTheTruthsValvePoint) {
  const cv::Size size(800, 600);
  Station station = evenStation(size);
  station.blurSigma = 1.0;
  for (const TypeCase& tc : kTypeCases) {
    std::mt19937 gen(90 + tc.spokes);
    const WheelType type = randomWheelType(gen, tc.spokes, size, tc.shape, tc.look);
    for (double rotation : {11.11, 203.7}) {
      SCOPED_TRACE(testing::Message() << spokeShapeName(type.spokeShape) << " "
                                      << valveCapLookName(type.valveLook) << " " << rotation);
      const WheelCase c = placeWheel(type, station, {400.37, 299.81}, rotation);
      const cv::Mat image = renderWheel(station, c.wheel, 1);
      const cv::Point2d valve = wheelTruth(c).valvePoint;
      const double reach = c.wheel.collarScale * c.wheel.valveRadius + 2.0;
      double sum = 0.0, sx = 0.0, sy = 0.0;
      for (int y = int(valve.y - reach) - 1; y <= int(valve.y + reach) + 1; ++y) {
        for (int x = int(valve.x - reach) - 1; x <= int(valve.x + reach) + 1; ++x) {
          if (std::hypot(x - valve.x, y - valve.y) <= reach) {
            const double weight = std::abs(image.at<uchar>(y, x) - c.wheel.windowLevel);
            sum += weight;
            sx += weight * x;
            sy += weight * y;
          }
        }
      }
      ASSERT_GT(sum, 0.0);
      EXPECT_LT(std::hypot(sx / sum - valve.x, sy / sum - valve.y), 0.05);
    }
  }
}

// Side light belongs to the station: whichever way the wheel is turned, the
// spoke flank facing the light (from +x here) is the brighter one.
TEST(WheelType, SideLightStaysWithTheStation) {
  const cv::Size size(640, 512);
  Station station = evenStation(size);
  station.lightAngleDeg = 0.0;
  station.reliefLight = 0.25;
  station.blurSigma = 0.0;
  std::mt19937 gen(3);
  const WheelType type =
      randomWheelType(gen, 4, size, SpokeShape::kStraight, ValveCapLook::kPlainMetal);
  const cv::Point2d centre(320, 256);
  for (double axisDeg : {90.0, 270.0}) {
    SCOPED_TRACE(axisDeg);
    const WheelCase c = placeWheel(type, station, centre, axisDeg - type.firstSpokeDeg);
    const cv::Mat image = renderWheel(station, c.wheel, 1);
    const double r =
        0.5 * (WheelProportions::kHubOuter + WheelProportions::kWindowOuter) * type.tyreRadius;
    const cv::Point2d onAxis =
        centre + r * cv::Point2d(std::cos(axisDeg * CV_PI / 180), -std::sin(axisDeg * CV_PI / 180));
    const cv::Point2d side(0.5 * type.spokeHalfWidth, 0.0);
    const int lit = image.at<uchar>(cv::Point(onAxis + side));
    const int shaded = image.at<uchar>(cv::Point(onAxis - side));
    EXPECT_GT(lit - shaded, 15);
  }
}

// Placement draws keep the whole tyre in the image, on whole pixels when asked.
TEST(WheelType, RandomCentreKeepsTheWheelInside) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 gen(seed);
    const cv::Size size = seed % 2 ? cv::Size(1280, 1024) : cv::Size(800, 600);
    const WheelType type = randomWheelType(gen, 3 + seed % 12, size);
    const bool whole = seed % 3 == 0;
    const cv::Point2d c = randomCentre(gen, type, size, whole);
    EXPECT_GE(c.x - type.tyreRadius, 2.0) << seed;
    EXPECT_GE(c.y - type.tyreRadius, 2.0) << seed;
    EXPECT_LE(c.x + type.tyreRadius, size.width - 3.0) << seed;
    EXPECT_LE(c.y + type.tyreRadius, size.height - 3.0) << seed;
    if (whole) {
      EXPECT_EQ(c.x, std::round(c.x));
      EXPECT_EQ(c.y, std::round(c.y));
    }
  }
}

}  // namespace
}  // namespace hubvalve::synth
