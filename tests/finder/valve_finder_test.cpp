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
#include "finder/locate/valve_perspective.h"
#include "finder/recognise/wheel_recogniser.h"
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

  // Well clear of the doubt's bar, a model NG for another reason is acted on;
  // one whose self-test found its valve template at another spoke place never
  // is (a suggestion's circle on a window's edge, 110 deg off on a chrome wheel).
  alone.minValveMargin = first.find->margin / 4.0;
  TaughtModel roughTurns = model();
  roughTurns.selfTestNg = "on turned copies the valve is off by up to 0.26 deg";
  EXPECT_TRUE(ModelLibrary({roughTurns}).recognise(v.image, options, alone).found());
  const Recognition repeated = ModelLibrary({doubted}).recognise(v.image, options, alone);
  EXPECT_FALSE(repeated.found());
  EXPECT_EQ(repeated.reason, verdict_why::kValveAmbiguous);
  EXPECT_NE(repeated.why.find("another spoke place"), std::string::npos) << repeated.why;
}

// The teaches a library's models recorded measure the camera's perspective:
// every valve it reports is moved by the pooled share, and only in images of
// the camera the teaches were made with.
TEST_F(ValveFinderTest, AValveMovesByThePerspectiveTheTeachesMeasured) {
  const accuracy::View v = viewAt(150.4, {512, 384}, 23);
  FindOptions options;
  options.centre = v.truth.centre;
  const Recognition plain = ModelLibrary({model()}).recognise(v.image, options);
  ASSERT_TRUE(plain.found()) << plain.why;

  // A teach whose finder saw the valve 0.4 % nearer the image centre than its circle.
  TaughtModel measured = model();
  const cv::Point2d principal((measured.imageSize.width - 1) / 2.0,
                              (measured.imageSize.height - 1) / 2.0);
  const cv::Point2d marked(measured.valveCentre);
  measured.teachValvePoint = principal + (marked - principal) / 1.004;
  const ModelLibrary library({measured});
  const double share = library.perspectiveShare(measured.imageSize);
  EXPECT_DOUBLE_EQ(
      share, pooledPerspectiveShare({{*measured.teachValvePoint, marked}}, measured.imageSize));
  EXPECT_GT(share, 0.002);
  EXPECT_LE(share, 0.004);
  EXPECT_EQ(library.perspectiveShare(cv::Size(640, 480)), 0.0);

  const Recognition moved = library.recognise(v.image, options);
  ASSERT_TRUE(moved.found()) << moved.why;
  const cv::Point2d expected =
      perspectiveCorrected(plain.find->valvePoint, share, measured.imageSize);
  EXPECT_NEAR(moved.find->valvePoint.x, expected.x, 1e-9);
  EXPECT_NEAR(moved.find->valvePoint.y, expected.y, 1e-9);
  const double angle =
      std::atan2(moved.find->centre.y - expected.y, expected.x - moved.find->centre.x) * 180.0 /
      CV_PI;
  EXPECT_NEAR(angleError(moved.find->valveAngleDeg, angle), 0.0, 1e-9);
  EXPECT_NEAR(moved.find->valveColumn, moved.find->valveAngleDeg * 10.0, 1e-6);
  EXPECT_GT(cv::norm(moved.find->valvePoint - plain.find->valvePoint), 0.1);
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

// A wheel whose hub shows no outline of its own, nor its bore: the centre the
// image gives is the rim's, which a perspective camera images pixels off the
// hub, so the type is named and the valve withheld; about the hub's centre
// given it is found. With the bore in sight its outline gives the hub's centre.
TEST(HubUnseenTest, AValveAboutTheRimsCentreIsWithheld) {
  const auto suite =
      testing::teachSuiteModel(9, 5, cv::Size(1024, 768), "rim-only", synth::SpokeShape::kStraight,
                               synth::ValveCapLook::kRingedMetal);
  ASSERT_TRUE(suite->ok) << suite->why;
  const accuracy::TaughtType& t = suite->taught;
  synth::Station station = t.station;
  const synth::WheelCase wheelCase = synth::placeWheel(t.type, station, {500.3, 390.6}, 100.0);
  const cv::Mat withBore = synth::renderWheel(station, wheelCase.wheel, 5);
  const ModelLibrary library({t.model});
  const cv::Point2d axis = synth::wheelTruth(wheelCase).centre;
  const Recognition boreSeen = library.recognise(withBore, FindOptions());
  EXPECT_TRUE(boreSeen.found()) << boreSeen.why;
  EXPECT_LT(cv::norm(boreSeen.centre - axis), 1.0);

  // The bore covered with the hub face's grey.
  cv::Mat image = withBore.clone();
  const double tyreRadius = wheelCase.wheel.tyreRadius;
  const double bore = synth::WheelProportions::kBore * tyreRadius + 3;
  double face = 0;
  for (int k = 0; k < 8; ++k) {
    const double a = k * CV_PI / 4;
    face += image.at<uchar>(cvRound(axis.y + (bore + 2) * std::sin(a)),
                            cvRound(axis.x + (bore + 2) * std::cos(a))) /
            8.0;
  }
  // Flat face with the station's own noise, so its edge is no circle either.
  cv::Mat patch(image.size(), CV_32F);
  cv::RNG rng(7);
  rng.fill(patch, cv::RNG::NORMAL, face, std::max(0.5, station.noiseSigma));
  cv::Mat disc(image.size(), CV_8UC1, cv::Scalar(0));
  cv::circle(disc, cv::Point(cvRound(axis.x), cvRound(axis.y)), cvRound(bore), cv::Scalar(255),
             cv::FILLED);
  cv::Mat patch8;
  patch.convertTo(patch8, CV_8U);
  patch8.copyTo(image, disc);

  const Recognition found = library.recognise(image, FindOptions());
  EXPECT_FALSE(found.found());
  EXPECT_EQ(found.modelIndex, 0) << found.why;
  EXPECT_EQ(found.reason, verdict_why::kHubUnseen) << found.why;
  EXPECT_NE(found.why.find("the rim's outline's"), std::string::npos) << found.why;

  FindOptions given;
  given.centre = synth::wheelTruth(wheelCase).centre;
  const Recognition about = library.recognise(image, given);
  EXPECT_TRUE(about.found()) << about.why;
}

// Named, and judged about a centre the image gave, a wheel cut out of its teach
// image counts only once its self-test found the valve on that image (OK, or
// NG only for its precision): a teach whose circles were off would otherwise
// place its valve where none is.
TEST(TeachImageModelTest, AboutAFoundCentreItNeedsAPassedSelfTest) {
  const auto suite = testing::teachSuiteModel(9, 5, cv::Size(1024, 768), "cut-out");
  ASSERT_TRUE(suite->ok) << suite->why;
  const accuracy::TaughtType& t = suite->taught;
  TaughtModel bare = t.model;
  bare.baseImage.release();
  bare.weightMat.release();
  bare.workingTeachImage = atTeachRunWorkingWidth(t.teachImage);
  synth::Station station = t.station;
  const synth::WheelCase wheelCase = synth::placeWheel(t.type, station, {500.3, 390.6}, 100.0);
  const cv::Mat image = synth::renderWheel(station, wheelCase.wheel, 5);
  FindOptions given;
  given.centre = synth::wheelTruth(wheelCase).centre;
  const struct {
    const char* name;
    bool passed, shown;
  } verdicts[] = {{"NG", false, false},
                  {"OK", true, true},
                  {"OK recorded without valveShown", true, false},
                  {"NG for its precision", false, true}};
  for (const auto& v : verdicts) {
    SCOPED_TRACE(v.name);
    bare.selfTestPassed = v.passed;
    bare.selfTestValveShown = v.shown;
    const ModelLibrary library({bare});
    RecogniseOptions named;
    named.onlyModel = 0;
    EXPECT_TRUE(library.recognise(image, given, named).found());
    const Recognition found = library.recognise(image, FindOptions(), named);
    if (v.passed || v.shown) {
      EXPECT_TRUE(found.found()) << found.why;
    } else {
      EXPECT_FALSE(found.found());
      EXPECT_EQ(found.reason, verdict_why::kNotTaughtType);
      EXPECT_NE(found.why.find("without a self-test that showed its valve"), std::string::npos)
          << found.why;
    }
  }
}

}  // namespace
}  // namespace hubvalve
