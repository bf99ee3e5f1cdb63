// Line conditions, valve looks and spoke styles of the renderer: the truth
// follows every one of them in the rendered pixels, a seed gives the same
// image, and with everything off the images are the ones rendered before these
// existed (golden hashes taken from the renderer without them).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "tools/synth/line_conditions.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve::synth {
namespace {

uint64_t fnv1a(const cv::Mat& m) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < m.rows; ++y) {
    const uchar* p = m.ptr<uchar>(y);
    for (int x = 0; x < m.cols; ++x) {
      h ^= p[x];
      h *= 1099511628211ull;
    }
  }
  return h;
}

// With no condition, look or style asked for, the classic draws give the
// images they gave before; an empty LineLook changes nothing.
TEST(LineConditions, OffGivesTheImagesOfBefore) {
  std::mt19937 gen(11);
  const Station s = randomStation(gen, {640, 512});
  const WheelCase c = randomWheelCase(gen, s, 5);
  EXPECT_EQ(fnv1a(renderWheel(s, c.wheel, 7)), 0x2b247411bf7ce29cull);
  EXPECT_EQ(fnv1a(renderWheel(s, c.wheel, 7, LineLook{})), 0x2b247411bf7ce29cull);
  EXPECT_EQ(fnv1a(renderBackground(s, 8)), 0x29f187b624e93a0ull);
  const uint64_t typed[3] = {0xda9d64e03328e2dfull, 0x1bc590ef72b59cddull, 0xc4e45fc760196f0dull};
  for (int look = 0; look < 3; ++look) {
    std::mt19937 g(23 + look);
    const Station st = randomVariedStation(g, {640, 512});
    const WheelType t =
        randomWheelType(g, 4 + look, {640, 512}, SpokeShape(2 * look + 1), ValveCapLook(look));
    WheelCase wc = placeWheel(t, st, randomCentre(g, t, {640, 512}, false), uniform(g, 0, 360));
    // No condition switched on: nothing changes, whatever the draws.
    Station seen = st;
    std::mt19937 conditionGen(5);
    const LineLook none = drawLineConditions(conditionGen, LineConditions{}, seen, wc);
    EXPECT_EQ(fnv1a(renderWheel(seen, wc.wheel, g(), none)), typed[look]) << look;
  }
}

// The same seed draws the same conditions and image; the draws taken from the
// caller's generator do not depend on which conditions are on.
TEST(LineConditions, DeterministicAndIndependentOfWhichAreOn) {
  auto draw = [](const LineConditions& cond, uint32_t& after) {
    std::mt19937 gen(99);
    Station s = randomVariedStation(gen, {800, 600});
    const WheelType t = randomStyledWheelType(gen, 6, {800, 600}, {});
    WheelCase c = placeWheel(t, s, randomCentre(gen, t, {800, 600}, false), 33.0);
    const LineLook look = drawLineConditions(gen, cond, s, c);
    after = gen();
    return renderWheel(s, c.wheel, 4, look);
  };
  uint32_t a1 = 0, a2 = 0, a3 = 0;
  const cv::Mat one = draw(LineConditions::all(), a1);
  const cv::Mat two = draw(LineConditions::all(), a2);
  const cv::Mat off = draw(LineConditions{}, a3);
  EXPECT_EQ(cv::norm(one, two, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(one, off, cv::NORM_INF), 0.0);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(a1, a3);
}

// A flat, noiseless station, so that the wheel's pixels can be measured.
Station quietStation(cv::Size size) {
  Station s;
  s.imageSize = size;
  s.lightSlope = 0.0;
  s.vignetting = 0.0;
  s.blurSigma = 0.0;
  s.noiseSigma = 0.0;
  s.rollerCount = 0;
  s.floorTexture = 0.0;
  s.floorLevel = 42.0;
  return s;
}

struct Moments {
  double area = 0, cx = 0, cy = 0, ratio = 1, majorDeg = 0;
};
Moments momentsOf(const cv::Mat& mask) {
  const cv::Moments m = cv::moments(mask, true);
  Moments r;
  r.area = m.m00;
  if (m.m00 <= 0) {
    return r;
  }
  r.cx = m.m10 / m.m00;
  r.cy = m.m01 / m.m00;
  const double a = m.mu20 / m.m00, b = m.mu11 / m.m00, c = m.mu02 / m.m00;
  const double root = std::sqrt(0.25 * (a - c) * (a - c) + b * b);
  r.ratio = std::sqrt((0.5 * (a + c) - root) / (0.5 * (a + c) + root));
  // Image y is down; the convention's angles are counter-clockwise on screen.
  r.majorDeg = -0.5 * std::atan2(2.0 * b, a - c) * 180.0 / CV_PI;
  return r;
}

// What the wheel covers: where the image differs from the background.
cv::Mat wheelMask(const Station& s, const Wheel& w) {
  cv::Mat diff;
  cv::absdiff(renderWheel(s, w, 1), renderBackground(s, 1), diff);
  return diff > 0;
}

// Scale, tilt and parallax: the tyre silhouette measured in the pixels has the
// truth's centre, radius, axis ratio and orientation; the centre bore (the hub
// face) sits at the truth's centre.
TEST(LineConditions, GeometryTruthMatchesTheRenderedWheel) {
  const cv::Size size(1280, 1024);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 gen(seed);
    const Station base = quietStation(size);
    WheelType type = randomStyledWheelType(gen, 5, size, {});
    type.windowLevel = 8.0;
    WheelCase c =
        placeWheel(type, base, randomCentre(gen, type, size, false, 80.0), uniform(gen, 0, 360));
    LineConditions cond;
    cond.scale = cond.parallax = true;
    cond.tilt = seed % 2 == 0;
    cond.maxTilt = 0.05;  // more than a line's, so the orientation is measurable
    Station s = base;
    drawLineConditions(gen, cond, s, c);
    const WheelTruth t = wheelTruth(c);
    const Moments tyre = momentsOf(wheelMask(s, c.wheel));
    const double ratio = c.wheel.perspective.axisRatio;
    EXPECT_NEAR(tyre.cx, t.tyreCentre.x, 0.3);
    EXPECT_NEAR(tyre.cy, t.tyreCentre.y, 0.3);
    EXPECT_NEAR(std::sqrt(tyre.area / CV_PI), t.tyreRadius * std::sqrt(ratio), 0.5);
    EXPECT_NEAR(tyre.ratio, ratio, 0.003);
    if (ratio < 0.99) {
      const double off = std::remainder(tyre.majorDeg - c.wheel.perspective.tiltAxisDeg, 180.0);
      EXPECT_LT(std::abs(off), 3.0);
    }
    // The bore: grey 20 at full light, nothing else on the wheel or station has it.
    const cv::Mat image = renderWheel(s, c.wheel, 1);
    const Moments bore = momentsOf(image == 20);
    EXPECT_GT(bore.area, 100.0);
    EXPECT_NEAR(bore.cx, t.centre.x, 0.3);
    EXPECT_NEAR(bore.cy, t.centre.y, 0.3);
    EXPECT_GT(cv::norm(t.tyreCentre - t.centre), 0.0);
  }
}

// Scale alone: the truth's radius, valve and spoke circle grow about the centre.
TEST(LineConditions, ScaleMovesTheTruthAboutTheCentre) {
  std::mt19937 gen(3);
  const Station s = quietStation({1280, 1024});
  const WheelType type = randomWheelType(gen, 6, s.imageSize);
  const WheelCase c = placeWheel(type, s, {640.3, 512.7}, 40.0);
  const WheelTruth before = wheelTruth(c);
  const WheelTruth after = wheelTruth(scaledWheel(c, 1.08));
  EXPECT_NEAR(after.tyreRadius, 1.08 * before.tyreRadius, 1e-9);
  EXPECT_NEAR(after.valveDistance, 1.08 * before.valveDistance, 1e-9);
  EXPECT_NEAR(after.valveAngleDeg, before.valveAngleDeg, 1e-9);
  EXPECT_NEAR(cv::norm(after.valvePoint - before.centre), after.valveDistance, 1e-9);
  EXPECT_NEAR(after.spokeRoi.x - after.centre.x, 1.08 * (before.spokeRoi.x - before.centre.x),
              1e-9);
  for (size_t k = 0; k < before.spokeAngleDeg.size(); ++k) {
    EXPECT_NEAR(after.spokeAngleDeg[k], before.spokeAngleDeg[k], 1e-9);
  }
}

// Clamps cover at most 15 % of the tyre's outer circumference, as the look says.
TEST(LineConditions, ClampsCoverAtMostAFifteenthOfTheTyre) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 gen(seed);
    Station s = quietStation({1024, 768});
    const WheelType type = randomWheelType(gen, 5, s.imageSize);
    WheelCase c = placeWheel(type, s, randomCentre(gen, type, s.imageSize, false, 60.0), 10.0);
    LineConditions cond;
    cond.clamps = true;
    const LineLook look = drawLineConditions(gen, cond, s, c);
    ASSERT_FALSE(look.clamps.empty());
    EXPECT_LE(look.clampCoverage, 0.15 + 1e-12);
    const cv::Mat plain = renderWheel(s, c.wheel, 1);
    const cv::Mat clamped = renderWheel(s, c.wheel, 1, look);
    int covered = 0;
    const int samples = 3600;
    const double r = 0.97 * c.wheel.tyreRadius;
    for (int i = 0; i < samples; ++i) {
      const double a = 2.0 * CV_PI * i / samples;
      const int x = static_cast<int>(std::lround(c.wheel.centre.x + r * std::cos(a)));
      const int y = static_cast<int>(std::lround(c.wheel.centre.y - r * std::sin(a)));
      covered += plain.at<uchar>(y, x) != clamped.at<uchar>(y, x);
    }
    EXPECT_LE(double(covered) / samples, 0.15);
    EXPECT_NEAR(double(covered) / samples, look.clampCoverage, 0.02);
  }
}

// Every valve look, square on and seen at an angle off axis: what the cap (or
// stem) adds to the image is centred on the truth's valve point; the cap's
// radius and distance are in the drawn ranges.
TEST(ValveLooks, EveryLookSitsAtTheTruthsValvePoint) {
  const cv::Size size(1280, 1024);
  for (int look = 0; look < kAllValveCapLookCount; ++look) {
    for (bool perspective : {false, true}) {
      SCOPED_TRACE(testing::Message() << valveCapLookName(ValveCapLook(look))
                                      << (perspective ? " tilted, off axis" : ""));
      std::mt19937 gen(40 + look);
      Station s = quietStation(size);
      s.reliefLight = 0.2;
      s.lightAngleDeg = 70.0;
      TypeStyle style;
      style.look = ValveCapLook(look);
      const WheelType type = randomStyledWheelType(gen, 5, size, style);
      const double R = type.tyreRadius;
      if (look >= kValveCapLookCount) {
        EXPECT_GE(type.valveRadius, std::min(0.015 * R, 3.0) - 1e-9);
        EXPECT_LE(type.valveRadius, 0.04 * R + 1e-9);
      }
      EXPECT_GE(type.valveDistance(), 0.55 * R - 1.0);
      EXPECT_LE(type.valveDistance(), 0.85 * R + 1.0);
      WheelCase c = placeWheel(type, s, randomCentre(gen, type, size, false, 60.0), 123.0);
      if (perspective) {
        LineConditions cond;
        cond.tilt = cond.parallax = true;
        drawLineConditions(gen, cond, s, c);
      }
      const WheelTruth t = wheelTruth(c);
      WheelCase bare = c;
      bare.wheel.valveCentre = {-1e4, -1e4};
      cv::Mat diff;
      cv::subtract(renderWheel(s, c.wheel, 1), renderWheel(s, bare.wheel, 1), diff, cv::noArray(),
                   CV_16S);
      // The shadow darkens beside a shadowed cap; the cap itself is what brightens.
      const cv::Mat mask = style.look == ValveCapLook::kShadowedCap ? diff > 0 : diff != 0;
      const Moments cap = momentsOf(mask);
      ASSERT_GT(cap.area, 10.0);
      EXPECT_NEAR(cap.cx, t.valvePoint.x, 0.5);
      EXPECT_NEAR(cap.cy, t.valvePoint.y, 0.5);
      EXPECT_EQ(t.valveRoi.x, t.valvePoint.x);
      EXPECT_EQ(t.valveRoi.y, t.valvePoint.y);
    }
  }
}

// Every spoke style, finish and backdrop: the spoke circle lies on spoke
// material, the truth's spoke angles are on material at the circle's distance,
// and the valve's collar is clear of it.
TEST(SpokeStyles, TruthLiesOnTheSpokesAndTheValveInTheOpen) {
  const cv::Size size(960, 768);
  for (int shape = 0; shape < kAllSpokeShapeCount; ++shape) {
    for (int finish = 0; finish < kSpokeFinishCount; ++finish) {
      SCOPED_TRACE(testing::Message() << spokeShapeName(SpokeShape(shape)) << " "
                                      << spokeFinishName(SpokeFinish(finish)));
      std::mt19937 gen(100 + 7 * shape + finish);
      const Station s = quietStation(size);
      TypeStyle style;
      style.shape = SpokeShape(shape);
      style.finish = SpokeFinish(finish);
      style.backdrop = WindowBackdrop(finish % kWindowBackdropCount);
      WheelType type = randomStyledWheelType(gen, 3 + shape % 6, size, style);
      type.windowLevel = 5.0;
      const WheelCase c =
          placeWheel(type, s, randomCentre(gen, type, size, false), uniform(gen, 0, 360));
      const WheelTruth t = wheelTruth(c);
      const cv::Mat image = renderWheel(s, c.wheel, 1);
      Wheel empty = c.wheel;
      empty.spokeHalfWidth = 0.0;  // windows all round, at the same place
      empty.spokeShape = SpokeShape::kStraight;
      const cv::Mat windows = renderWheel(s, empty, 1);
      auto onMaterial = [&](cv::Point2d p) {
        const cv::Point q(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
        return image.at<uchar>(q) != windows.at<uchar>(q);
      };
      // A forked spoke's circle sits on its axis between the arms and reaches both.
      const double roiDistance = std::hypot(t.spokeRoi.x - t.centre.x, t.spokeRoi.y - t.centre.y);
      const cv::Point2d arm = spokeMaterialPoint(c.wheel, t.spokeRoiIndex, roiDistance);
      EXPECT_TRUE(onMaterial(arm));
      EXPECT_LE(cv::norm(arm - cv::Point2d(t.spokeRoi.x, t.spokeRoi.y)), t.spokeRoi.r);
      for (int k = 0; k < c.wheel.spokeCount; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(onMaterial(spokeMaterialPoint(c.wheel, k, roiDistance)));
      }
      // Nothing of the spokes within the valve's collar.
      Wheel noValve = c.wheel;
      noValve.valveCentre = {-1e4, -1e4};
      Wheel noValveNoSpokes = empty;
      noValveNoSpokes.valveCentre = {-1e4, -1e4};
      const cv::Mat a = renderWheel(s, noValve, 1), b = renderWheel(s, noValveNoSpokes, 1);
      const double collar = c.wheel.collarScale * c.wheel.valveRadius;
      cv::Mat disc = cv::Mat::zeros(size, CV_8UC1);
      cv::circle(disc, cv::Point(cvRound(t.valvePoint.x), cvRound(t.valvePoint.y)), cvRound(collar),
                 255, cv::FILLED);
      cv::Mat differs = (a != b) & disc;
      EXPECT_EQ(cv::countNonZero(differs), 0);
    }
  }
}

// Asked of the classic draw, a newer shape or look is drawn as a styled type
// (whose valve placement knows discs and unequal twins).
TEST(SpokeStyles, ClassicDrawHandsNewerStylesToTheStyledOne) {
  for (SpokeShape shape : {SpokeShape::kDiscRound, SpokeShape::kTwinUnequal}) {
    std::mt19937 a(21), b(21);
    TypeStyle style;
    style.shape = shape;
    const WheelType classic = randomWheelType(a, 6, {1024, 768}, shape);
    const WheelType styled = randomStyledWheelType(b, 6, {1024, 768}, style);
    EXPECT_EQ(classic.valveOffset, styled.valveOffset);
    EXPECT_EQ(classic.spokeRoiOffset, styled.spokeRoiOffset);
    EXPECT_EQ(classic.valveRadius, styled.valveRadius);
  }
}

// Finishes' highlights and the backdrop belong to the station: turning the
// wheel by whole periods leaves the image as it was (a machined highlight that
// turned with the wheel would move).
TEST(SpokeStyles, HighlightsStayWithTheLightAsTheWheelTurns) {
  const cv::Size size(1024, 768);
  std::mt19937 gen(8);
  Station s = quietStation(size);
  s.lightAngleDeg = 35.0;
  TypeStyle style;
  style.shape = SpokeShape::kStraight;
  style.finish = SpokeFinish::kMachined;
  style.backdrop = WindowBackdrop::kRollers;
  WheelType type = randomStyledWheelType(gen, 5, size, style);
  type.spokeLevel = 150.0;  // below saturation even with the highlight's lift
  const WheelCase a = placeWheel(type, s, {512, 384}, 0.0);
  const WheelCase b = placeWheel(type, s, {512, 384}, 72.0);
  Wheel wa = a.wheel, wb = b.wheel;
  wa.valveCentre = wb.valveCentre = {-1e4, -1e4};
  const cv::Mat ia = renderWheel(s, wa, 1), ib = renderWheel(s, wb, 1);
  EXPECT_LE(cv::norm(ia, ib, cv::NORM_L1) / ia.total(), 0.05);
  // The highlight is there: the spoke nearest the light's side is the brightest.
  int towards = 0, away = 0;
  double nearest = 360.0, farthest = 0.0;
  for (int k = 0; k < wa.spokeCount; ++k) {
    const cv::Point2d p = spokeMaterialPoint(wa, k, 0.5 * wa.tyreRadius);
    const double deg = std::atan2(wa.centre.y - p.y, p.x - wa.centre.x) * 180.0 / CV_PI;
    const double off = std::abs(std::remainder(deg - s.lightAngleDeg, 360.0));
    const int level = ia.at<uchar>(cv::Point(cvRound(p.x), cvRound(p.y)));
    if (off < nearest) {
      nearest = off;
      towards = level;
    }
    if (off > farthest) {
      farthest = off;
      away = level;
    }
  }
  EXPECT_GT(towards, away + 30);
}

}  // namespace
}  // namespace hubvalve::synth
