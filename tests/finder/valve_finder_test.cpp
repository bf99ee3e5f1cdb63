// The valve finder on rendered wheels of one taught type, turned and lit anew.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "finder/locate/valve_finder.h"
#include "finder/recognise/wheel_recogniser.h"
#include "locator/angular_crop.h"
#include "locator/strip_templates.h"
#include "locator/valve_geometry.h"
#include "polar/polar_sampling.h"
#include "tests/accuracy/taught_types.h"
#include "tests/finder/suite_model.h"

namespace hubvalve {
namespace {

using accuracy::TaughtType;

// One six-spoke type, taught once for the whole suite: six spoke windows that
// look alike, so only the valve template can tell which holds the valve.
class ValveFinderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ =
        testing::teachSuiteModel(4242, 6, cv::Size(1024, 768), "six", synth::SpokeShape::kStraight,
                                 synth::ValveCapLook::kRingedMetal)
            .release();
    taught_ = &suite_->taught;
    ok_ = suite_->ok;
    ASSERT_TRUE(ok_) << suite_->why;
  }
  static void TearDownTestSuite() { delete suite_; }
  void SetUp() override { ASSERT_TRUE(ok_); }

  // The type at `centre`, turned so its valve sits at valveDeg, on a fresh exposure.
  static accuracy::View viewAt(double valveDeg, cv::Point2d centre, uint32_t seed) {
    std::mt19937 gen(seed);
    accuracy::View v;
    v.station = synth::redrawExposure(gen, taught_->station);
    v.station.noiseSigma = std::min(v.station.noiseSigma, 4.0);
    const double turn = valveDeg - taught_->type.valveAngleDeg();
    v.wheelCase = synth::placeWheel(taught_->type, v.station, centre, turn);
    v.truth = synth::wheelTruth(v.wheelCase);
    v.image = synth::renderWheel(v.station, v.wheelCase.wheel, gen());
    return v;
  }

  // The same, the wheel drawn `scale` times its taught size.
  static accuracy::View scaledViewAt(double scale, double valveDeg, cv::Point2d centre,
                                     uint32_t seed) {
    std::mt19937 gen(seed);
    accuracy::View v;
    v.station = synth::redrawExposure(gen, taught_->station);
    v.station.noiseSigma = std::min(v.station.noiseSigma, 4.0);
    const synth::WheelType type = accuracy::scaledType(taught_->type, scale);
    v.wheelCase = synth::placeWheel(type, v.station, centre, valveDeg - type.valveAngleDeg());
    v.truth = synth::wheelTruth(v.wheelCase);
    v.image = synth::renderWheel(v.station, v.wheelCase.wheel, gen());
    return v;
  }

  static const TaughtModel& model() { return taught_->model; }

  static testing::SuiteModel* suite_;
  static TaughtType* taught_;
  static bool ok_;
};

testing::SuiteModel* ValveFinderTest::suite_ = nullptr;
TaughtType* ValveFinderTest::taught_ = nullptr;
bool ValveFinderTest::ok_ = false;

double angleError(double a, double b) {
  return std::abs(accuracy::angleDifferenceDeg(a, b));
}

// Valve angles around the turn, at the 0/360 seam from both sides, and one a
// spoke period from another (the same spoke pattern, another window).
TEST_F(ValveFinderTest, FindsTheValveAtAnyRotationAboutTheGivenCentre) {
  const struct {
    double valveDeg;
    cv::Point2d centre;
  } cases[] = {
      {0.02, {512, 384}},      {359.97, {500.5, 390.25}}, {0.0, {530, 370}},
      {90.4, {512.7, 384.3}},  {150.4, {512, 384}},       {211.3, {520, 380}},
      {305.0, {505.2, 399.8}},
  };
  const ValveMatcher matcher(model());
  for (const auto& c : cases) {
    SCOPED_TRACE("valve at " + std::to_string(c.valveDeg));
    const accuracy::View v = viewAt(c.valveDeg, c.centre, 17);
    FindOptions options;
    options.centre = v.truth.centre;
    options.refineCentre = false;
    ValveFind found;
    std::string why;
    ASSERT_TRUE(matcher.find(v.image, options, found, why)) << why;
    EXPECT_LT(angleError(found.valveAngleDeg, v.truth.valveAngleDeg), 0.1);
    EXPECT_GE(found.valveAngleDeg, 0.0);
    EXPECT_LT(found.valveAngleDeg, 360.0);
    EXPECT_NEAR(found.valveColumn, found.valveAngleDeg * 10.0, 1e-9);
    EXPECT_LT(cv::norm(found.valvePoint - v.truth.valvePoint), 0.5);
    EXPECT_EQ(found.centre, v.truth.centre);
    EXPECT_EQ(found.centreSource, CentreSource::kGiven);
    // The valve's window won clearly over the five that look the same but for it.
    EXPECT_GT(found.score, 0.5);
    EXPECT_GT(found.margin, 0.1);
    const double spoke = v.truth.spokeAngleDeg[static_cast<size_t>(v.truth.precedingSpoke)];
    EXPECT_LT(angleError(found.spokePhaseDeg, spoke), 4.0);
    ASSERT_EQ(found.scoreByColumn.size(), 3600u);
    const size_t column = static_cast<size_t>(found.valveColumn) % 3600;
    EXPECT_NEAR(found.scoreByColumn[column], found.score, 0.1);
  }
}

// A wheel up to 10 % larger or smaller than taught: the valve where it is and
// the size measured. As the finder runs on a line: the ring (the model's
// baseImage) measures the size about the centre and the valve is searched
// about it, with the true centre and with a centre a few pixels off, refined.
// Without the ring every scale is searched, wide of the taught size at a cost
// (kScalePrior): held to within 5 % here.
TEST_F(ValveFinderTest, LocatesAndMeasuresAWheelOfAnotherSize) {
  const double scales[] = {0.90, 0.925, 0.95, 0.97, 0.985, 1.0, 1.015, 1.03, 1.05, 1.075, 1.10};
  const ModelLibrary library({model()});
  const ValveMatcher& matcher = library.matcher(0);
  int k = 0;
  for (const double scale : scales) {
    for (const double valveDeg : {37.5, 201.3}) {
      ++k;
      SCOPED_TRACE("scale " + std::to_string(scale) + ", valve at " + std::to_string(valveDeg));
      const accuracy::View v =
          scaledViewAt(scale, valveDeg, {510.4 + k % 5, 383.7 - k % 3}, 90 + k);
      const double truthScale = v.truth.valveDistance / taught_->type.valveDistance();
      const double ring = library.ringScale(0, v.image, v.truth.centre);
      EXPECT_NEAR(ring, truthScale, 0.015);
      ValveFind located;
      std::string why;
      ASSERT_TRUE(matcher.locate(v.image, v.truth.centre, CentreSource::kGiven, located, why, ring))
          << why;
      EXPECT_LT(angleError(located.valveAngleDeg, v.truth.valveAngleDeg), 0.5);
      EXPECT_NEAR(located.scale, truthScale, 0.005);
      FindOptions options;
      options.centre = v.truth.centre + cv::Point2d(1.7, -2.2);
      options.scaleHint = [&library](const cv::Mat& image, cv::Point2d centre) {
        return library.ringScale(0, image, centre);
      };
      ValveFind found;
      ASSERT_TRUE(matcher.find(v.image, options, found, why)) << why;
      EXPECT_LT(angleError(found.valveAngleDeg, v.truth.valveAngleDeg), 0.5);
      EXPECT_NEAR(found.scale, truthScale, 0.005);
      if (std::abs(scale - 1.0) <= 0.05) {
        ValveFind unhinted;
        ASSERT_TRUE(matcher.locate(v.image, v.truth.centre, CentreSource::kGiven, unhinted, why))
            << why;
        EXPECT_LT(angleError(unhinted.valveAngleDeg, v.truth.valveAngleDeg), 0.5);
        EXPECT_NEAR(unhinted.scale, truthScale, 0.005);
      }
    }
  }
}

// The centre the angle is measured about: refined from a line's centre a few
// pixels off, taken as given when asked, found when none is given.
TEST_F(ValveFinderTest, SettlesTheCentreItMeasuresAbout) {
  const accuracy::View v = viewAt(200.0, {515.3, 380.6}, 11);
  const struct {
    const char* name;
    std::optional<cv::Point2d> centre;
    bool refine;
    CentreSource source;
    double maxCentreErrorPx;
  } cases[] = {
      {"given 3 px off, refined", v.truth.centre + cv::Point2d(2.1, -2.1), true,
       CentreSource::kRefined, 0.5},
      {"given exactly, kept", v.truth.centre, false, CentreSource::kGiven, 0.0},
      {"none, found", std::nullopt, true, CentreSource::kFound, 0.5},
  };
  const ValveMatcher matcher(model());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FindOptions options;
    options.centre = c.centre;
    options.refineCentre = c.refine;
    ValveFind found;
    std::string why;
    ASSERT_TRUE(matcher.find(v.image, options, found, why)) << why;
    EXPECT_EQ(found.centreSource, c.source);
    EXPECT_LE(cv::norm(found.centre - v.truth.centre), c.maxCentreErrorPx);
    EXPECT_LT(angleError(found.valveAngleDeg, v.truth.valveAngleDeg), 0.2);
  }
}

// Gain and offset of the camera change neither the place nor the score.
TEST_F(ValveFinderTest, GainAndOffsetChangeNothing) {
  const accuracy::View v = viewAt(123.4, {512, 384}, 5);
  cv::Mat darker;
  v.image.convertTo(darker, CV_8U, 0.7, 12.0);
  const ValveMatcher matcher(model());
  ValveFind a, b;
  std::string why;
  ASSERT_TRUE(matcher.locate(v.image, v.truth.centre, CentreSource::kGiven, a, why)) << why;
  ASSERT_TRUE(matcher.locate(darker, v.truth.centre, CentreSource::kGiven, b, why)) << why;
  EXPECT_LT(angleError(a.valveAngleDeg, b.valveAngleDeg), 0.05);
  EXPECT_NEAR(a.score, b.score, 0.02);
}

// What cannot be searched is refused with a reason, never guessed at.
// A model saved against its self-test's NG may hold a valve that is none: its
// valve must lead the next spoke place by more than a sound model's needs.
// The floor is set so this wheel's lead clears it, but not two and a half times it.
TEST_F(ValveFinderTest, AModelSavedWithASelfTestNgNeedsAClearerValve) {
  const accuracy::View v = viewAt(150.4, {512, 384}, 23);
  FindOptions options;
  options.centre = v.truth.centre;
  RecogniseOptions alone;
  alone.onlyModel = 0;
  const ModelLibrary sound({model()});
  const Recognition first = sound.recognise(v.image, options, alone);
  ASSERT_TRUE(first.found()) << first.why;
  alone.minValveMargin = first.find->margin / 2.0;
  EXPECT_TRUE(sound.recognise(v.image, options, alone).found());

  TaughtModel doubted = model();
  doubted.selfTestNg = "the valve template also matches 2 spokes away";
  const Recognition r = ModelLibrary({doubted}).recognise(v.image, options, alone);
  EXPECT_FALSE(r.found());
  EXPECT_EQ(r.reason, verdict_why::kValveAmbiguous);
  EXPECT_NE(r.why.find("saved with a self-test NG"), std::string::npos) << r.why;
}

TEST_F(ValveFinderTest, RefusesWhatItCannotSearch) {
  const accuracy::View v = viewAt(45.0, {512, 384}, 3);
  cv::Mat colour;
  cv::cvtColor(v.image, colour, cv::COLOR_GRAY2BGR);
  cv::Mat larger;
  cv::copyMakeBorder(v.image, larger, 0, 10, 0, 10, cv::BORDER_CONSTANT);
  const double nan = std::nan("");
  const struct {
    const char* name;
    cv::Mat image;
    cv::Point2d centre;
    const char* reason;  // a word of the reason
  } cases[] = {
      {"empty image", cv::Mat(), {512, 384}, "8-bit"},
      {"colour image", colour, {512, 384}, "8-bit"},
      {"another image size", larger, {512, 384}, "taught on 1024x768"},
      {"centre left of the image", v.image, {-1, 384}, "off the image"},
      {"centre below the image", v.image, {512, 768}, "off the image"},
      {"centre not a number", v.image, {nan, 384}, "off the image"},
      {"ring beyond the image", v.image, {5, 5}, "leaves the image"},
  };
  const ValveMatcher matcher(model());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValveFind found;
    std::string why;
    FindOptions options;
    options.centre = c.centre;
    EXPECT_FALSE(matcher.find(c.image, options, found, why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// A model put together by hand rather than read by the loader: templates of
// another depth or without contrast leave nothing to search with.
TEST_F(ValveFinderTest, RefusesAModelWithoutAUsableValveTemplate) {
  const accuracy::View v = viewAt(45.0, {512, 384}, 3);
  TaughtModel floatTemplate = model();
  model().valveTemplate.convertTo(floatTemplate.valveTemplate, CV_32F);
  TaughtModel flatTemplate = model();
  flatTemplate.valveTemplate = cv::Mat(model().valveTemplate.size(), CV_8UC1, cv::Scalar(90));
  for (const TaughtModel* m : {&floatTemplate, &flatTemplate}) {
    ValveFind found;
    std::string why;
    EXPECT_FALSE(
        ValveMatcher(*m).locate(v.image, v.truth.centre, CentreSource::kGiven, found, why));
    EXPECT_NE(why.find("no usable valve template"), std::string::npos) << why;
  }
}

// The teach strip is unwrapped about the rounded teach centre and reads each
// sample from the pixel its position truncates to. A bright dot drawn at the
// valve circle's centre must show on that strip where valveOnTeachStrip says,
// not at valveOffset + 0.5 and valveDis: with the teach centre 0.4 px right of
// the rounded one, those put the valve 1.3 px off radially at 0 deg and 1.0 px
// along the ring at 90 deg (0.5 deg at 120 px), where the matcher placed its
// valve template.
TEST(ValveOnTeachStrip, IsWhereTheTeachStripShowsTheValveCircle) {
  struct Case {
    const char* what;
    cv::Point2f teachCentre;
    double valveDeg;
  };
  const Case cases[] = {
      {"valve right of the centre", {240.4f, 239.6f}, 0.0},
      {"valve above the centre", {240.4f, 239.6f}, 90.0},
      {"valve lower left, other fractions", {239.7f, 240.35f}, 213.0},
  };
  constexpr int kColumns = 3600;
  constexpr double kValveDisPx = 120.3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double a = c.valveDeg * CV_PI / 180.0;
    const cv::Point2f valve(c.teachCentre.x + static_cast<float>(kValveDisPx * std::cos(a)),
                            c.teachCentre.y - static_cast<float>(kValveDisPx * std::sin(a)));
    // A dot of about 1 px radius on a flat floor: its centroid is its centre.
    cv::Mat gray(480, 480, CV_8UC1);
    for (int y = 0; y < gray.rows; ++y) {
      for (int x = 0; x < gray.cols; ++x) {
        const double r2 = (x - valve.x) * (x - valve.x) + (y - valve.y) * (y - valve.y);
        gray.at<uchar>(y, x) = cv::saturate_cast<uchar>(40.0 + 200.0 * std::exp(-r2 / 2.88));
      }
    }
    const cv::Point hubPx = roundToPixel(c.teachCentre);
    const int inner = static_cast<int>(kValveDisPx) - 20;
    const int outer = static_cast<int>(kValveDisPx) + 20;
    cv::Mat strip;
    polarUnwrap(gray, strip, hubPx, inner, outer, kColumns);
    const int taughtColumn = columnOfAngle(pointAngle(hubPx, roundToPixel(valve)), kColumns);
    double sum = 0, sumColumn = 0, sumRadius = 0;
    for (int i = 0; i < strip.rows; ++i) {
      for (int d = -80; d <= 80; ++d) {
        const int k = ((taughtColumn + d) % kColumns + kColumns) % kColumns;
        const double w = strip.at<uchar>(i, k) - 40.0;
        sum += w;
        sumColumn += w * (taughtColumn + d);
        sumRadius += w * (outer - i);
      }
    }
    ASSERT_GT(sum, 0);
    const double seenColumn = sumColumn / sum, seenRadius = sumRadius / sum;

    TaughtModel m;
    m.angleNum = kColumns;
    m.teachCentre = c.teachCentre;
    m.valveCentre = valve;
    m.valveRadius = 10.f;
    m.valveOffset = taughtColumn;
    // The template of a cap of 10 px as the teach run cuts it: 20 columns
    // about the valve's, 20 rows from the strip's 11th.
    m.stripOuterRadius = outer;
    m.templateTopRow = 10;
    m.valveTemplate = cv::Mat(20, 20, CV_8UC1, cv::Scalar(0));
    m.valveTemplateX = taughtColumn - 10;
    m.valveDis = static_cast<float>(cv::norm(valve - c.teachCentre));
    const ValveOnTeachStrip place = valveOnTeachStrip(m);
    const double pxPerColumn = seenRadius * 2 * CV_PI / kColumns;
    EXPECT_NEAR(place.column * pxPerColumn, seenColumn * pxPerColumn, 0.15);
    EXPECT_NEAR(place.radiusPx, seenRadius, 0.15);
  }
}

// Circles that do not fit the taught columns (a model put together by hand,
// or damaged) keep the columns: they are what the templates were cut at.
TEST(ValveOnTeachStrip, KeepsTheTaughtColumnsWhereTheCirclesDisagree) {
  TaughtModel m;
  m.angleNum = 3600;
  m.teachCentre = {240.4f, 239.6f};
  m.valveCentre = {360.7f, 239.6f};  // at 0 deg
  m.valveDis = 120.3f;
  m.valveOffset = 120;  // 12 deg: 25 px along the ring from the circle
  const ValveOnTeachStrip place = valveOnTeachStrip(m);
  EXPECT_DOUBLE_EQ(place.column, 120.5);
  EXPECT_DOUBLE_EQ(place.radiusPx, m.valveDis);
}

}  // namespace
}  // namespace hubvalve
