// Teach suggestions on rendered wheels of every spoke shape and cap look, the
// check of given circles, and the inputs that must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>

#include "finder/teach/teach_suggestion.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

struct Scene {
  cv::Mat image, background;
  synth::WheelCase wheelCase;
  synth::WheelTruth truth;
};

// axisRatio, tiltAxisDeg: a camera off square (1: square on).
Scene render(uint32_t seed, int spokes, synth::SpokeShape shape, synth::ValveCapLook look,
             double axisRatio = 1.0, double tiltAxisDeg = 0.0, cv::Size size = {960, 768}) {
  std::mt19937 gen(seed);
  const synth::Station station = synth::randomVariedStation(gen, size);
  const synth::WheelType type = synth::randomWheelType(gen, spokes, size, shape, look);
  const cv::Point2d centre = synth::randomCentre(gen, type, size, false);
  Scene s;
  s.wheelCase = synth::placeWheel(type, station, centre, synth::uniform(gen, 0.0, 360.0));
  s.wheelCase.wheel.perspective.axisRatio = axisRatio;
  s.wheelCase.wheel.perspective.tiltAxisDeg = tiltAxisDeg;
  s.image = synth::renderWheel(station, s.wheelCase.wheel, seed);
  s.background = synth::renderBackground(station, seed + 1);
  s.truth = synth::wheelTruth(s.wheelCase);
  return s;
}

double angleOf(cv::Point2d centre, cv::Point2d p) {
  const double a = std::atan2(centre.y - p.y, p.x - centre.x) * 180.0 / CV_PI;
  return a < 0.0 ? a + 360.0 : a;
}

double angleGap(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

struct ShapeCase {
  int spokes;
  synth::SpokeShape shape;
  synth::ValveCapLook look;
};

// One wheel of each shape, the three cap looks among them, 3 to 12 spokes.
const ShapeCase kShapes[] = {
    {3, synth::SpokeShape::kStraight, synth::ValveCapLook::kRingedMetal},
    {5, synth::SpokeShape::kTapered, synth::ValveCapLook::kPlainMetal},
    {6, synth::SpokeShape::kTwin, synth::ValveCapLook::kDarkRubber},
    {7, synth::SpokeShape::kYSplit, synth::ValveCapLook::kRingedMetal},
    {8, synth::SpokeShape::kPetal, synth::ValveCapLook::kDarkRubber},
    {12, synth::SpokeShape::kThin, synth::ValveCapLook::kPlainMetal},
    {9, synth::SpokeShape::kSwept, synth::ValveCapLook::kRingedMetal},
};

class SuggestionByShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(SuggestionByShape, CentreSpokesValveAndSpokeCircle) {
  const ShapeCase& c = GetParam();
  const Scene s = render(40 + c.spokes, c.spokes, c.shape, c.look);
  const synth::WheelTruth& t = s.truth;
  TeachSuggestion out;
  std::string why;
  ASSERT_TRUE(suggestTeach(s.image, s.background, out, why)) << why;
  EXPECT_LT(cv::norm(out.wheel.centre - t.centre), 1.0);
  EXPECT_EQ(out.centreSource, CentreSource::kFound);
  ASSERT_EQ(out.spokeCount, c.spokes);
  ASSERT_EQ(out.spokeAnglesDeg.size(), static_cast<size_t>(c.spokes));
  // Every spoke found within a degree of a rendered one.
  for (double a : out.spokeAnglesDeg) {
    double best = 360.0;
    for (double b : t.spokeAngleDeg) {
      best = std::min(best, angleGap(a, b));
    }
    EXPECT_LT(best, 1.5) << a;
  }
  ASSERT_FALSE(out.valves.empty());
  EXPECT_LT(cv::norm(out.valves.front().circle.centre - t.valvePoint),
            std::max(3.0, s.wheelCase.wheel.valveRadius));
  EXPECT_EQ(out.roi.centre, out.valves.front().circle.centre);
  for (size_t k = 1; k < out.valves.size(); ++k) {
    EXPECT_GE(out.valves[k - 1].score, out.valves[k].score);
  }
  // The spoke circle: on the axis of one of the valve's two neighbouring spokes,
  // level with the valve.
  const double barAngle = angleOf(t.centre, out.barRoi.centre);
  const double period = 360.0 / c.spokes;
  const double before = t.spokeAngleDeg[t.precedingSpoke];
  const double after = t.spokeAngleDeg[(t.precedingSpoke + 1) % c.spokes];
  EXPECT_LT(std::min(angleGap(barAngle, before), angleGap(barAngle, after)), 0.1 * period);
  EXPECT_NEAR(cv::norm(out.barRoi.centre - t.centre), t.valveDistance, 2.0);
  EXPECT_GT(out.barRoi.radiusPx, 0.3 * t.spokeRoi.r);
  EXPECT_LT(out.barRoi.radiusPx, 2.5 * t.spokeRoi.r + 2.0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SuggestionByShape, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<ShapeCase>& param) {
                           std::string name = synth::spokeShapeName(param.param.shape);
                           for (char& ch : name) {
                             ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name + "_" + std::to_string(param.param.spokes);
                         });

// A camera a little off square: every circle an ellipse of the same axis
// ratio. The suggestion is made about the ellipses' centre, with every spoke.
struct TiltCase {
  double axisRatio;
  double axisDeg;
  int spokes;
  synth::SpokeShape shape;
  cv::Size size;
};
const TiltCase kTilts[] = {
    {0.995, 30.0, 5, synth::SpokeShape::kStraight, {960, 768}},
    {0.99, 80.0, 7, synth::SpokeShape::kTapered, {960, 768}},
    {0.98, 0.0, 6, synth::SpokeShape::kTwin, {960, 768}},
    {0.98, 45.0, 8, synth::SpokeShape::kPetal, {960, 768}},
    {0.98, 120.0, 5, synth::SpokeShape::kStraight, {960, 768}},
    {0.98, 160.0, 9, synth::SpokeShape::kSwept, {2048, 1536}},
};

TEST(TeachSuggestion, TiltedCameraKeepsCentreAndSpokes) {
  uint32_t seed = 90;
  for (const TiltCase& c : kTilts) {
    const Scene s = render(++seed, c.spokes, c.shape, synth::ValveCapLook::kRingedMetal,
                           c.axisRatio, c.axisDeg, c.size);
    SCOPED_TRACE(testing::Message() << "ratio " << c.axisRatio << " axis " << c.axisDeg);
    TeachSuggestion out;
    std::string why;
    ASSERT_TRUE(suggestTeach(s.image, s.background, out, why)) << why;
    EXPECT_LT(cv::norm(out.wheel.centre - s.truth.centre), 1.0);
    EXPECT_EQ(out.spokeCount, c.spokes);
  }
}

// A given centre is refined, not replaced.
TEST(TeachSuggestion, GivenCentreIsRefined) {
  const Scene s = render(3, 5, synth::SpokeShape::kStraight, synth::ValveCapLook::kRingedMetal);
  TeachSuggestion out;
  std::string why;
  ASSERT_TRUE(suggestTeach(s.image, cv::Mat(), s.truth.centre + cv::Point2d(2.5, -2.0), out, why))
      << why;
  EXPECT_EQ(out.centreSource, CentreSource::kRefined);
  EXPECT_LT(cv::norm(out.wheel.centre - s.truth.centre), 1.0);
  EXPECT_FALSE(suggestTeach(s.image, cv::Mat(), cv::Point2d(-5.0, 3.0), out, why));
  EXPECT_FALSE(why.empty());
}

// A wheel of the renderer's styled types (every spoke style, valve look,
// finish and backdrop; the valve at 0.55 to 0.85 of the tyre radius).
struct StyledCase {
  int spokes;
  synth::SpokeShape shape;
  synth::ValveCapLook look;
  synth::SpokeFinish finish;
  synth::WindowBackdrop backdrop;
};

Scene renderStyled(uint32_t seed, const StyledCase& c) {
  std::mt19937 gen(seed);
  const cv::Size size(960, 768);
  const synth::Station station = synth::randomVariedStation(gen, size);
  const synth::WheelType type =
      synth::randomStyledWheelType(gen, c.spokes, size, {c.shape, c.look, c.finish, c.backdrop});
  const cv::Point2d centre = synth::randomCentre(gen, type, size, false);
  Scene s;
  s.wheelCase = synth::placeWheel(type, station, centre, synth::uniform(gen, 0.0, 360.0));
  s.image = synth::renderWheel(station, s.wheelCase.wheel, seed);
  s.background = synth::renderBackground(station, seed + 1);
  s.truth = synth::wheelTruth(s.wheelCase);
  return s;
}

double nearestSpokeGap(const synth::WheelTruth& t, cv::Point2d p) {
  double best = 360.0;
  for (double a : t.spokeAngleDeg) {
    best = std::min(best, angleGap(angleOf(t.centre, p), a));
  }
  return best;
}

// Each new look and style at least once: the suggested valve circle on the
// cap's centre and about its size, the spoke circle on a spoke's axis and as
// wide as the spoke, twin arms counted as one spoke.
const StyledCase kStyles[] = {
    {5, synth::SpokeShape::kStraight, synth::ValveCapLook::kBareStem, synth::SpokeFinish::kPainted,
     synth::WindowBackdrop::kDark},
    {6, synth::SpokeShape::kTapered, synth::ValveCapLook::kDarkCap, synth::SpokeFinish::kPlain,
     synth::WindowBackdrop::kDark},
    {7, synth::SpokeShape::kTwin, synth::ValveCapLook::kBrightCap, synth::SpokeFinish::kMachined,
     synth::WindowBackdrop::kRollers},
    {9, synth::SpokeShape::kTwinUnequal, synth::ValveCapLook::kShadowedCap,
     synth::SpokeFinish::kPlain, synth::WindowBackdrop::kDark},
    {10, synth::SpokeShape::kDiscRound, synth::ValveCapLook::kRingedMetal,
     synth::SpokeFinish::kDark, synth::WindowBackdrop::kBelt},
    {8, synth::SpokeShape::kDiscSlotted, synth::ValveCapLook::kPlainMetal,
     synth::SpokeFinish::kPainted, synth::WindowBackdrop::kDark},
    {6, synth::SpokeShape::kPetal, synth::ValveCapLook::kDarkRubber, synth::SpokeFinish::kDark,
     synth::WindowBackdrop::kRollers},
    {12, synth::SpokeShape::kThin, synth::ValveCapLook::kBrightCap, synth::SpokeFinish::kMachined,
     synth::WindowBackdrop::kBelt},
};

class SuggestionByStyle : public testing::TestWithParam<StyledCase> {};

TEST_P(SuggestionByStyle, ValveCircleOnTheCapSpokeCircleOnASpoke) {
  const StyledCase& c = GetParam();
  const Scene s = renderStyled(600 + 13 * c.spokes + static_cast<uint32_t>(c.shape), c);
  const synth::WheelTruth& t = s.truth;
  TeachSuggestion out;
  std::string why;
  ASSERT_TRUE(suggestTeach(s.image, s.background, out, why)) << why;
  EXPECT_LT(cv::norm(out.wheel.centre - t.centre), 1.0);
  EXPECT_NEAR(out.wheel.tyreRadiusPx, t.tyreRadius, 2.0);
  ASSERT_EQ(out.spokeCount, c.spokes);
  EXPECT_LT(cv::norm(out.roi.centre - t.valvePoint), 1.0);
  EXPECT_GT(out.roi.radiusPx, 0.75 * t.valveRoi.r);
  EXPECT_LT(out.roi.radiusPx, 1.35 * t.valveRoi.r);
  const cv::Point2d spokeRoi(t.spokeRoi.x, t.spokeRoi.y);
  // Level with the valve where the spokes reach it (the renderer draws it at
  // 0.6 of the tyre radius from a valve at 0.66 on).
  const double barDistance = cv::norm(out.barRoi.centre - t.centre);
  EXPECT_LT(std::min(std::abs(barDistance - cv::norm(spokeRoi - t.centre)),
                     std::abs(barDistance - t.valveDistance)),
            2.0);
  EXPECT_LT(nearestSpokeGap(t, out.barRoi.centre), 0.05 * 360.0 / c.spokes);
  EXPECT_GT(out.barRoi.radiusPx, 0.6 * t.spokeRoi.r);
  EXPECT_LT(out.barRoi.radiusPx, 1.6 * t.spokeRoi.r + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Styles, SuggestionByStyle, testing::ValuesIn(kStyles),
                         [](const testing::TestParamInfo<StyledCase>& param) {
                           std::string name =
                               std::string(synth::spokeShapeName(param.param.shape)) + "_" +
                               synth::valveCapLookName(param.param.look);
                           for (char& ch : name) {
                             ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// A black tyre on a dark floor: the faint tyre edge, not the rim lip, is the
// wheel's circle, and the valve is still the first candidate; also with the
// camera 2 % off square (the tyre's edge an ellipse about the rim lip's).
TEST(TeachSuggestion, BlackTyreIsNotTakenForTheRimLip) {
  for (const double axisRatio : {1.0, 0.98}) {
    SCOPED_TRACE(axisRatio);
    std::mt19937 gen(77);
    // Large enough that the tilted tyre strays from a circle by 5 pixels.
    const cv::Size size = axisRatio < 1.0 ? cv::Size(1920, 1536) : cv::Size(960, 768);
    const synth::Station station = synth::randomVariedStation(gen, size);
    synth::WheelType type = synth::randomWheelType(gen, 6, size);
    type.tyreLevel = 0.5 * station.floorLevel;
    Scene s;
    s.wheelCase =
        synth::placeWheel(type, station, synth::randomCentre(gen, type, size, false), 40.0);
    s.wheelCase.wheel.perspective.axisRatio = axisRatio;
    s.wheelCase.wheel.perspective.tiltAxisDeg = 65.0;
    s.image = synth::renderWheel(station, s.wheelCase.wheel, 9);
    s.truth = synth::wheelTruth(s.wheelCase);
    TeachSuggestion out;
    std::string why;
    ASSERT_TRUE(suggestTeach(s.image, cv::Mat(), out, why)) << why;
    // The fitted radius of an ellipse is the mean of its half-axes.
    const double meanScale = 0.5 * (1.0 + axisRatio);
    EXPECT_NEAR(out.wheel.tyreRadiusPx, meanScale * s.truth.tyreRadius, 2.0);
    EXPECT_NEAR(out.wheel.rimRadiusPx,
                meanScale * synth::WheelProportions::kTyreInner * s.truth.tyreRadius, 3.0);
    EXPECT_LT(cv::norm(out.wheel.centre - s.truth.centre), 1.0);
    EXPECT_EQ(out.spokeCount, 6);
    ASSERT_FALSE(out.valves.empty());
    EXPECT_LT(cv::norm(out.roi.centre - s.truth.valvePoint), 1.0);
  }
}

// The teach run's circle check on correct and bad teaches of several looks:
// the true circles and the suggestion's own draw no warning; each bad circle
// or count is named (and nothing else is), with the suggestion instead.
enum class Teach {
  kTrue,
  kSuggested,
  kValveInWindow,
  kValveOnSpoke,
  kValveOnHub,
  kCountUp,
  kCountDown,
  kSpokeInWindow
};
struct CheckCase {
  Teach teach;
  const char* warning;  // the phrase the message must hold; nullptr: no message
};
const CheckCase kChecks[] = {
    {Teach::kTrue, nullptr},
    {Teach::kSuggested, nullptr},
    {Teach::kValveInWindow, "valve circle"},
    {Teach::kValveOnSpoke, "valve circle"},
    {Teach::kValveOnHub, "valve circle"},
    {Teach::kCountUp, "spokes seen"},
    {Teach::kCountDown, "spokes seen"},
    {Teach::kSpokeInWindow, "sits on no spoke"},
};

TEST(TeachSuggestion, CircleCheckOfGoodAndBadTeaches) {
  const Scene scenes[] = {
      render(4, 6, synth::SpokeShape::kTapered, synth::ValveCapLook::kPlainMetal),
      render(5, 5, synth::SpokeShape::kTwin, synth::ValveCapLook::kDarkRubber),
      renderStyled(31, {7, synth::SpokeShape::kTwinUnequal, synth::ValveCapLook::kBrightCap,
                        synth::SpokeFinish::kMachined, synth::WindowBackdrop::kDark}),
      renderStyled(32, {8, synth::SpokeShape::kDiscRound, synth::ValveCapLook::kBareStem,
                        synth::SpokeFinish::kPainted, synth::WindowBackdrop::kRollers}),
  };
  for (size_t k = 0; k < std::size(scenes); ++k) {
    const Scene& s = scenes[k];
    const synth::WheelTruth& t = s.truth;
    const int n = s.wheelCase.wheel.spokeCount;
    TeachSuggestion suggested;
    std::string why;
    ASSERT_TRUE(suggestTeach(s.image, s.background, t.centre, suggested, why)) << why;
    const double halfPeriod = CV_PI / n;
    auto turned = [&](cv::Point2d p, double by) {
      const cv::Point2d d = p - t.centre;
      return t.centre + cv::Point2d(d.x * std::cos(by) + d.y * std::sin(by),
                                    -d.x * std::sin(by) + d.y * std::cos(by));
    };
    const SuggestedCircle valve{{t.valveRoi.x, t.valveRoi.y}, t.valveRoi.r};
    const SuggestedCircle spoke{{t.spokeRoi.x, t.spokeRoi.y}, t.spokeRoi.r};
    const cv::Point2d onSpoke = synth::spokeMaterialPoint(
        s.wheelCase.wheel, t.spokeRoiIndex, std::min(t.valveDistance, 0.6 * t.tyreRadius));
    for (const CheckCase& c : kChecks) {
      SuggestedCircle v = valve, b = spoke;
      int count = n;
      switch (c.teach) {
        case Teach::kTrue:
          break;
        case Teach::kSuggested:
          v = suggested.roi;
          b = suggested.barRoi;
          count = suggested.spokeCount;
          break;
        case Teach::kValveInWindow:
          // The valve's window seen from the spoke circle's ring, half a period on from a spoke.
          v.centre = turned(spoke.centre, halfPeriod);
          if (cv::norm(v.centre - valve.centre) < 3.0 * valve.radiusPx) {
            v.centre = turned(spoke.centre, -halfPeriod);
          }
          break;
        case Teach::kValveOnSpoke:
          v.centre = onSpoke;
          break;
        case Teach::kValveOnHub:
          v.centre = t.centre + 0.15 * t.tyreRadius / t.valveDistance * (valve.centre - t.centre);
          break;
        case Teach::kCountUp:
          count = n + 1;
          break;
        case Teach::kCountDown:
          count = n - 1;
          break;
        case Teach::kSpokeInWindow:
          b.centre = turned(spoke.centre, halfPeriod);
          break;
      }
      const CircleCheck check = checkTeachCircles(s.image, s.background, t.centre, v, b, count);
      SCOPED_TRACE("scene " + std::to_string(k) + ", case " +
                   std::to_string(static_cast<int>(c.teach)) + ": " + check.message);
      if (c.warning == nullptr) {
        EXPECT_TRUE(check.valveLooksRight && check.spokeLooksRight);
        EXPECT_EQ(check.message, "");
        continue;
      }
      EXPECT_NE(check.message.find(c.warning), std::string::npos);
      // Only what is wrong is named.
      const bool valveCase = c.teach == Teach::kValveInWindow || c.teach == Teach::kValveOnSpoke ||
                             c.teach == Teach::kValveOnHub;
      EXPECT_EQ(check.valveLooksRight, !valveCase);
      EXPECT_EQ(check.spokeLooksRight, c.teach != Teach::kSpokeInWindow);
      EXPECT_EQ(check.message.find("spokes seen") != std::string::npos,
                c.teach == Teach::kCountUp || c.teach == Teach::kCountDown);
      if (valveCase) {
        EXPECT_NE(check.message.find("suggested roi"), std::string::npos);
      }
    }
  }
}

TEST(TeachSuggestion, DegenerateInputsAreRefused) {
  cv::Mat noise(400, 500, CV_8UC1);
  cv::randu(noise, 0, 256);
  const cv::Mat images[] = {cv::Mat(), cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)),
                            cv::Mat(400, 500, CV_8UC1, cv::Scalar(90)), noise,
                            cv::Mat(400, 500, CV_16UC1, cv::Scalar(9000))};
  for (const cv::Mat& image : images) {
    TeachSuggestion out;
    std::string why;
    EXPECT_FALSE(suggestTeach(image, cv::Mat(), out, why));
    EXPECT_FALSE(why.empty());
    const CircleCheck check = checkTeachCircles(image, cv::Mat(), {std::nan(""), 1.0},
                                                SuggestedCircle{}, SuggestedCircle{}, 5);
    EXPECT_TRUE(check.valveLooksRight && check.spokeLooksRight);
    EXPECT_NE(check.message.find("not checked"), std::string::npos);
  }
}

}  // namespace
}  // namespace hubvalve
