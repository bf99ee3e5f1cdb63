// Centre refining and finding on rendered wheels, and the inputs that must be refused.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>

#include "finder/wheel_centre.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

// What a rendered wheel's centre must be found to.
constexpr double kCentreTolPx = 1.0;
// Tyre radius: the truth is the albedo's edge, the fit the blurred image's, and a
// background under other light moves the edge of the difference a little.
constexpr double kRadiusTolPx = 1.5;

struct Look {
  const char* name;
  cv::Size size;
  double noiseSigma;
  double blurSigma;
  double gain;    // applied to the wheel image only: the background keeps its own light
  double offset;  // grey levels added after the gain
  bool invert;    // a dark wheel on a bright station
};

struct Scene {
  cv::Mat image, background;
  synth::WheelTruth truth;
};

Scene render(const Look& look, uint32_t seed) {
  std::mt19937 gen(seed);
  synth::Station station = synth::randomStation(gen, look.size);
  station.noiseSigma = look.noiseSigma;
  station.blurSigma = look.blurSigma;
  const synth::WheelCase wheelCase = synth::randomWheelCase(gen, station, 3 + seed % 10);
  Scene s;
  s.image = synth::renderWheel(station, wheelCase.wheel, seed);
  s.background = synth::renderBackground(station, seed + 1000);
  s.image.convertTo(s.image, CV_8U, look.gain, look.offset);
  if (look.invert) {
    s.image = 255 - s.image;
    s.background = 255 - s.background;
  }
  s.truth = synth::wheelTruth(wheelCase);
  return s;
}

const Look kLooks[] = {
    {"plain", {640, 512}, 2.0, 0.9, 1.0, 0.0, false},
    {"noisy", {640, 512}, 8.0, 0.9, 1.0, 0.0, false},
    {"blurred", {640, 512}, 2.0, 2.5, 1.0, 0.0, false},
    {"dim", {640, 512}, 4.0, 1.2, 0.7, -10.0, false},
    {"bright", {640, 512}, 4.0, 1.2, 1.3, 15.0, false},
    {"dark wheel", {640, 512}, 3.0, 1.0, 1.0, 0.0, true},
    {"wide", {1024, 640}, 3.0, 1.0, 1.0, 0.0, false},
};

class RenderedWheel : public testing::TestWithParam<Look> {};

// Each look over a few wheels, with and without the background, the centre
// given a few pixels off or not given at all.
TEST_P(RenderedWheel, CentreWithinAPixel) {
  const Look& look = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const Scene s = render(look, seed);
    const cv::Point2d truth(s.truth.centre.x, s.truth.centre.y);
    const cv::Point2d offBy(2.6 * std::cos(seed), -2.6 * std::sin(seed));
    for (bool withBackground : {false, true}) {
      const cv::Mat bg = withBackground ? s.background : cv::Mat();
      SCOPED_TRACE(testing::Message() << look.name << " seed " << seed
                                      << (withBackground ? " with" : " without") << " background");
      const std::optional<WheelCircle> refined = refineWheelCentre(s.image, truth + offBy, bg, 0);
      const std::optional<WheelCircle> found = findWheelCentre(s.image, bg, 0);
      for (const auto& [how, circle] : {std::pair{"refined", refined}, std::pair{"found", found}}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(circle.has_value());
        EXPECT_LT(cv::norm(circle->centre - truth), kCentreTolPx);
        EXPECT_NEAR(circle->tyreRadiusPx, s.truth.tyreRadius, kRadiusTolPx);
        EXPECT_NEAR(circle->rimRadiusPx, synth::WheelProportions::kTyreInner * s.truth.tyreRadius,
                    2.0);
        EXPECT_GT(circle->score, 0.8);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, RenderedWheel, testing::ValuesIn(kLooks),
                         [](const testing::TestParamInfo<Look>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) {
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// A known radius takes the place of measuring it, and a wrong one is refused.
TEST(WheelCentre, ExpectedRadiusIsUsedAndChecked) {
  const Scene s = render(kLooks[0], 5);
  const cv::Point2d truth(s.truth.centre.x, s.truth.centre.y);
  const std::optional<WheelCircle> given =
      refineWheelCentre(s.image, truth + cv::Point2d(3, -2), cv::Mat(), s.truth.tyreRadius + 4);
  ASSERT_TRUE(given.has_value());
  EXPECT_LT(cv::norm(given->centre - truth), kCentreTolPx);
  const std::optional<WheelCircle> found = findWheelCentre(s.image, cv::Mat(), s.truth.tyreRadius);
  ASSERT_TRUE(found.has_value());
  EXPECT_LT(cv::norm(found->centre - truth), kCentreTolPx);
  EXPECT_FALSE(findWheelCentre(s.image, cv::Mat(), 0.5 * s.truth.tyreRadius).has_value());
}

// The refined centre never lies farther from the guess than allowed.
TEST(WheelCentre, ShiftBeyondTheLimitIsRefused) {
  const Scene s = render(kLooks[0], 6);
  const cv::Point2d truth(s.truth.centre.x, s.truth.centre.y);
  for (double maxShift : {2.0, 4.0, 8.0}) {
    const cv::Point2d guess = truth + cv::Point2d(5.0, 0.0);
    const std::optional<WheelCircle> c =
        refineWheelCentre(s.image, guess, cv::Mat(), s.truth.tyreRadius, maxShift);
    SCOPED_TRACE(maxShift);
    if (maxShift < 5.0) {
      EXPECT_TRUE(!c || cv::norm(c->centre - guess) <= maxShift + 1e-9);
    } else {
      ASSERT_TRUE(c.has_value());
      EXPECT_LT(cv::norm(c->centre - truth), kCentreTolPx);
    }
  }
}

// A background of another size or type is ignored, not read out of bounds.
TEST(WheelCentre, UnusableBackgroundIsIgnored) {
  const Scene s = render(kLooks[0], 7);
  const cv::Point2d truth(s.truth.centre.x, s.truth.centre.y);
  cv::Mat small, wide;
  cv::resize(s.background, small, {320, 256});
  s.background.convertTo(wide, CV_16U);
  for (const cv::Mat& bg : {small, wide}) {
    const std::optional<WheelCircle> c = findWheelCentre(s.image, bg, 0);
    ASSERT_TRUE(c.has_value());
    EXPECT_LT(cv::norm(c->centre - truth), kCentreTolPx);
  }
}

// Images without a wheel, or that cannot be read, give no circle and no crash.
TEST(WheelCentre, DegenerateInputsGiveNoCircle) {
  const Scene s = render(kLooks[0], 8);
  const cv::Point2d truth(s.truth.centre.x, s.truth.centre.y);
  cv::Mat colour, deep;
  cv::cvtColor(s.image, colour, cv::COLOR_GRAY2BGR);
  s.image.convertTo(deep, CV_16U, 256.0);
  cv::Mat noise(512, 640, CV_8UC1);
  cv::randu(noise, 0, 256);
  const struct {
    const char* name;
    cv::Mat image;
  } images[] = {
      {"empty", cv::Mat()},
      {"tiny", cv::Mat(8, 8, CV_8UC1, cv::Scalar(100))},
      {"one row", cv::Mat(1, 640, CV_8UC1, cv::Scalar(100))},
      {"constant", cv::Mat(512, 640, CV_8UC1, cv::Scalar(128))},
      {"black", cv::Mat(512, 640, CV_8UC1, cv::Scalar(0))},
      {"noise", noise},
      {"colour", colour},
      {"16-bit", deep},
  };
  for (const auto& c : images) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(refineWheelCentre(c.image, truth, cv::Mat(), 0).has_value());
    EXPECT_FALSE(findWheelCentre(c.image, cv::Mat(), 0).has_value());
    EXPECT_FALSE(findWheelCentre(c.image, c.image, 0).has_value());
  }
  const double nan = std::nan("");
  for (cv::Point2d guess : {cv::Point2d(-1, 10), cv::Point2d(640, 10), cv::Point2d(10, 1e9),
                            cv::Point2d(nan, 10), cv::Point2d(10, -INFINITY)}) {
    SCOPED_TRACE(testing::Message() << guess);
    EXPECT_FALSE(refineWheelCentre(s.image, guess, s.background, 0).has_value());
  }
  // Absurd radii and shifts are refused or clamped, never followed.
  EXPECT_FALSE(refineWheelCentre(s.image, truth, cv::Mat(), 1e12).has_value());
  EXPECT_FALSE(refineWheelCentre(s.image, truth, cv::Mat(), 2.0).has_value());
  const std::optional<WheelCircle> clamped = refineWheelCentre(s.image, truth, cv::Mat(), 0, nan);
  ASSERT_TRUE(clamped.has_value());
  EXPECT_LT(cv::norm(clamped->centre - truth), kCentreTolPx);
}

}  // namespace
}  // namespace hubvalve
