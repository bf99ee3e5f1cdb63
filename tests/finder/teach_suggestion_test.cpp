// Teach suggestions on rendered wheels of every spoke shape and cap look, the
// check of given circles, and the inputs that must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "finder/teach_suggestion.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

struct Scene {
  cv::Mat image, background;
  synth::WheelCase wheelCase;
  synth::WheelTruth truth;
};

Scene render(uint32_t seed, int spokes, synth::SpokeShape shape, synth::ValveCapLook look) {
  std::mt19937 gen(seed);
  const cv::Size size(960, 768);
  const synth::Station station = synth::randomVariedStation(gen, size);
  const synth::WheelType type = synth::randomWheelType(gen, spokes, size, shape, look);
  const cv::Point2d centre = synth::randomCentre(gen, type, size, false);
  Scene s;
  s.wheelCase = synth::placeWheel(type, station, centre, synth::uniform(gen, 0.0, 360.0));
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

// The true circles pass; a valve circle in an empty window, a spoke circle in
// a window and a wrong spoke count are each named with the suggestion instead.
TEST(TeachSuggestion, CheckOfGivenCircles) {
  const Scene s = render(4, 6, synth::SpokeShape::kTapered, synth::ValveCapLook::kPlainMetal);
  const synth::WheelTruth& t = s.truth;
  const SuggestedCircle valve{{t.valveRoi.x, t.valveRoi.y}, t.valveRoi.r};
  const SuggestedCircle spoke{{t.spokeRoi.x, t.spokeRoi.y}, t.spokeRoi.r};
  const CircleCheck right = checkTeachCircles(s.image, s.background, t.centre, valve, spoke, 6);
  EXPECT_TRUE(right.valveLooksRight);
  EXPECT_TRUE(right.spokeLooksRight);
  EXPECT_EQ(right.message, "");

  // Half a period round from the valve: the middle of another window.
  const double turn = CV_PI / 6.0 * 2.0;
  auto turned = [&](cv::Point2d p, double by) {
    const cv::Point2d d = p - t.centre;
    return t.centre + cv::Point2d(d.x * std::cos(by) + d.y * std::sin(by),
                                  -d.x * std::sin(by) + d.y * std::cos(by));
  };
  const SuggestedCircle emptyWindow{turned(valve.centre, turn), valve.radiusPx};
  const SuggestedCircle offSpoke{turned(spoke.centre, 0.5 * turn), spoke.radiusPx};
  const CircleCheck wrong =
      checkTeachCircles(s.image, s.background, t.centre, emptyWindow, offSpoke, 5);
  EXPECT_FALSE(wrong.valveLooksRight);
  EXPECT_FALSE(wrong.spokeLooksRight);
  EXPECT_NE(wrong.message.find("valve circle"), std::string::npos) << wrong.message;
  EXPECT_NE(wrong.message.find("suggested roi"), std::string::npos) << wrong.message;
  EXPECT_NE(wrong.message.find("no spoke"), std::string::npos) << wrong.message;
  EXPECT_NE(wrong.message.find("barNum 5 but 6"), std::string::npos) << wrong.message;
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
