// Centre refining and finding on rendered wheels, and the inputs that must be refused.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "finder/geometry/wheel_centre.h"
#include "tools/synth/line_conditions.h"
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

// What a line puts between the camera and the tyre's edge, drawn on a rendered
// wheel: bars, glare, dirt, the image's border, its light and its compression.
struct Occlusion {
  const char* name;
  double clampShare;  // of the circumference, under bars across the tyre
  int clampBars;
  int glareBlobs;      // saturated blobs on the tyre's edge, 5 % of it each
  int specks;          // dark and bright dots of 1 to 3 px over the image
  double offImage;     // share of the circumference beyond the image's left border
  bool falloff;        // light falling to 55 % across the station
  int jpegQuality;     // 0: none
  double hiddenShare;  // of the tyre's edge, as drawn
};

const Occlusion kOcclusions[] = {
    {"clamp 5 %", 0.05, 1, 0, 0, 0.0, false, 0, 0.05},
    {"clamps 15 %", 0.15, 2, 0, 0, 0.0, false, 0, 0.15},
    {"clamps 25 %", 0.25, 3, 0, 0, 0.0, false, 0, 0.25},
    {"glare", 0.0, 0, 3, 0, 0.0, false, 0, 0.15},
    {"specks", 0.0, 0, 0, 600, 0.0, false, 0, 0.0},
    {"off image 10 %", 0.0, 0, 0, 0, 0.10, false, 0, 0.10},
    {"off image 20 %", 0.0, 0, 0, 0, 0.20, false, 0, 0.20},
    {"falloff", 0.0, 0, 0, 0, 0.0, true, 0, 0.0},
    {"jpeg 60", 0.0, 0, 0, 0, 0.0, false, 60, 0.0},
    {"all at once", 0.10, 2, 2, 400, 0.0, true, 70, 0.20},
};

// Fills the convex polygon of `corners` (image pixels) with `level`.
void fillPolygon(cv::Mat& image, const std::vector<cv::Point2d>& corners, int level) {
  std::vector<cv::Point> pts;
  for (const cv::Point2d& c : corners) {
    pts.push_back(cv::Point(cvRound(c.x * 16), cvRound(c.y * 16)));
  }
  cv::fillConvexPoly(image, pts, cv::Scalar(level), cv::LINE_AA, 4);
}

cv::Point2d onCircle(cv::Point2d centre, double r, double rad) {
  return {centre.x + r * std::cos(rad), centre.y - r * std::sin(rad)};
}

// The scene with the occlusion drawn; the truth's centre moves with a crop.
Scene occluded(Scene s, const Occlusion& o, uint32_t seed) {
  std::mt19937 gen(seed);
  const cv::Point2d c = s.truth.centre;
  const double R = s.truth.tyreRadius;
  const double twoPi = 2.0 * std::acos(-1.0);
  std::uniform_real_distribution<double> turn(0.0, twoPi);
  const double first = turn(gen);
  for (int k = 0; k < o.clampBars; ++k) {
    // A bar from outside the tyre to its middle, as wide as its share of the edge.
    const double a = first + twoPi * k / o.clampBars;
    const double half = 0.5 * o.clampShare / o.clampBars * twoPi * R;
    const cv::Point2d along(std::cos(a), -std::sin(a)), across(std::sin(a), std::cos(a));
    const cv::Point2d in = c + 0.88 * R * along, out = c + 1.6 * R * along;
    fillPolygon(s.image,
                {in - half * across, in + half * across, out + half * across, out - half * across},
                k % 2 == 0 ? 225 : 35);
  }
  for (int k = 0; k < o.glareBlobs; ++k) {
    const double a = first + 2.0 + twoPi * k / std::max(1, o.glareBlobs);
    cv::Mat glare(s.image.size(), CV_8UC1, cv::Scalar(0));
    cv::ellipse(glare, onCircle(c, R, a), cv::Size(cvRound(0.16 * R), cvRound(0.1 * R)),
                -a * 180.0 / std::acos(-1.0) + 90.0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::GaussianBlur(glare, glare, cv::Size(0, 0), 2.0);
    cv::max(s.image, glare, s.image);
  }
  std::uniform_real_distribution<double> x(0, s.image.cols - 1), y(0, s.image.rows - 1);
  std::uniform_int_distribution<int> size(1, 3);
  for (int k = 0; k < o.specks; ++k) {
    cv::circle(s.image, cv::Point(cvRound(x(gen)), cvRound(y(gen))), size(gen),
               cv::Scalar(k % 2 ? 250 : 5), cv::FILLED);
  }
  if (o.falloff) {
    for (cv::Mat* m : {&s.image, &s.background}) {
      cv::Mat f;
      m->convertTo(f, CV_32F);
      for (int col = 0; col < f.cols; ++col) {
        f.col(col) *= 1.0 - 0.45 * col / (f.cols - 1.0);
      }
      f.convertTo(*m, CV_8U);
    }
  }
  if (o.offImage > 0.0) {
    // The border cuts the circle where the share beyond it is offImage.
    const int left = std::max(0, cvRound(c.x - R * std::cos(std::acos(-1.0) * o.offImage)));
    const cv::Rect keep(left, 0, s.image.cols - left, s.image.rows);
    s.image = s.image(keep).clone();
    s.background = s.background(keep).clone();
    s.truth.centre.x -= left;
  }
  if (o.jpegQuality > 0) {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", s.image, bytes, {cv::IMWRITE_JPEG_QUALITY, o.jpegQuality});
    s.image = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
  }
  return s;
}

class OccludedWheel : public testing::TestWithParam<Occlusion> {};

// The centre holds to a pixel with up to a quarter of the tyre's edge hidden,
// refined or found, and the edge share reported is what was left to use.
TEST_P(OccludedWheel, CentreHoldsAndEdgeShareIsReported) {
  const Occlusion& o = GetParam();
  for (uint32_t seed = 11; seed <= 13; ++seed) {
    const Scene s = occluded(render(kLooks[seed % 2 ? 0 : 6], seed), o, seed);
    const cv::Point2d truth = s.truth.centre;
    for (bool withBackground : {false, true}) {
      const cv::Mat bg = withBackground ? s.background : cv::Mat();
      SCOPED_TRACE(testing::Message() << o.name << " seed " << seed
                                      << (withBackground ? " with" : " without") << " background");
      const std::optional<WheelCircle> refined =
          refineWheelCentre(s.image, truth + cv::Point2d(2.0, -1.5), bg, 0);
      const std::optional<WheelCircle> found = findWheelCentre(s.image, bg, 0);
      for (const auto& [how, circle] : {std::pair{"refined", refined}, std::pair{"found", found}}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(circle.has_value());
        EXPECT_LT(cv::norm(circle->centre - truth), kCentreTolPx);
        EXPECT_LT(cv::norm(circle->tyreCentre - truth), kCentreTolPx);
        EXPECT_NEAR(circle->tyreRadiusPx, s.truth.tyreRadius, kRadiusTolPx);
        // What was hidden is not counted as used; most of what was not, is.
        EXPECT_LE(circle->tyreEdgeUsed, 1.0 - o.hiddenShare + 0.05);
        EXPECT_GE(circle->tyreEdgeUsed, 1.0 - o.hiddenShare - 0.2);
        EXPECT_DOUBLE_EQ(circle->score, circle->tyreEdgeUsed);
        EXPECT_NE(circle->centreFrom, CentreCircle::kTyre);
        EXPECT_GT(circle->edgeUsed, 0.5);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Occlusions, OccludedWheel, testing::ValuesIn(kOcclusions),
                         [](const testing::TestParamInfo<Occlusion>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) {
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// The station alone, however it is lit, is no wheel: nothing is found, with
// its own background or with none.
TEST(WheelCentre, EmptyStationHasNoWheel) {
  for (uint32_t seed = 21; seed <= 24; ++seed) {
    std::mt19937 gen(seed);
    const synth::Station station = synth::randomVariedStation(gen, {800, 600});
    const cv::Mat empty = synth::renderBackground(station, seed);
    const cv::Mat again = synth::renderBackground(station, seed + 1);
    SCOPED_TRACE(seed);
    EXPECT_FALSE(findWheelCentre(empty, cv::Mat(), 0).has_value());
    EXPECT_FALSE(findWheelCentre(empty, again, 0).has_value());
    EXPECT_FALSE(refineWheelCentre(empty, {400, 300}, again, 0).has_value());
  }
}

// A tyre whose outer edge images about another point than the rim and hub
// (a camera off the wheel's axis): the centre is the rim's and the hub's, the
// tyre's own centre is reported beside it, and a good given centre stays.
TEST(WheelCentre, ParallaxKeepsTheHubCentre) {
  for (uint32_t seed = 31; seed <= 34; ++seed) {
    std::mt19937 gen(seed);
    const synth::Station station = synth::randomStation(gen, {800, 640});
    synth::WheelCase wc = synth::randomWheelCase(gen, station, 5 + seed % 3);
    const cv::Mat hub = synth::renderWheel(station, wc.wheel, seed);
    const cv::Point2d c = wc.wheel.centre;
    const double R = wc.wheel.tyreRadius;
    const double a = 0.7 * seed;
    const cv::Point2d shift(std::min(9.0, 0.04 * R) * std::cos(a),
                            std::min(9.0, 0.04 * R) * std::sin(a));
    wc.wheel.centre = c + shift;
    const cv::Mat tyre = synth::renderWheel(station, wc.wheel, seed);
    // Inside 0.9 R (the rim's edge at 0.8 R and the tyre's inner part) about
    // the hub; outside it, the tyre about the shifted centre.
    cv::Mat inner(hub.size(), CV_8UC1, cv::Scalar(0));
    cv::circle(inner, cv::Point(cvRound(c.x * 16), cvRound(c.y * 16)), cvRound(0.9 * R * 16),
               cv::Scalar(255), cv::FILLED, cv::LINE_8, 4);
    cv::Mat image = tyre.clone();
    hub.copyTo(image, inner);
    const cv::Mat background = synth::renderBackground(station, seed + 7);
    SCOPED_TRACE(seed);
    for (const cv::Mat& bg : {cv::Mat(), background}) {
      const std::optional<WheelCircle> found = findWheelCentre(image, bg, 0);
      const std::optional<WheelCircle> refined = refineWheelCentre(image, c, bg, 0);
      const std::optional<WheelCircle> nudged = refineWheelCentre(image, c - 0.5 * shift, bg, 0);
      for (const auto& circle : {found, refined, nudged}) {
        ASSERT_TRUE(circle.has_value());
        EXPECT_NE(circle->centreFrom, CentreCircle::kTyre);
        EXPECT_LT(cv::norm(circle->centre - c), 0.5);
        EXPECT_LT(cv::norm(circle->tyreCentre - (c + shift)), kCentreTolPx);
        EXPECT_NEAR(circle->tyreRadiusPx, R, kRadiusTolPx);
      }
    }
  }
}

// Regression: a centre given exactly on the hub, a camera beside the wheel's
// axis that images the rim and the tyre about another point, and no hub
// outline to refine to: refinement moved it onto the rim's centre (7.9 px on
// the README's line-conditions example). It stays at the hub, within the few
// pixels the outlines may still move it.
TEST(WheelCentre, GivenCentreIsNotMovedOntoAnOutlineBesideTheHub) {
  int farOutlines = 0;
  for (uint32_t seed = 40; seed < 52; ++seed) {
    std::mt19937 gen(seed);
    synth::Station station = synth::randomStation(gen, {1024, 768});
    synth::WheelCase wc = synth::randomWheelCase(gen, station, 4 + seed % 5);
    synth::LineConditions conditions;
    conditions.parallax = true;
    const synth::LineLook look = synth::drawLineConditions(gen, conditions, station, wc);
    const synth::WheelTruth truth = synth::wheelTruth(wc);
    const cv::Mat image = synth::renderWheel(station, wc.wheel, seed, look);
    const std::optional<WheelCircle> c = refineWheelCentre(image, truth.centre, cv::Mat(), -1.0);
    SCOPED_TRACE(seed);
    ASSERT_TRUE(c.has_value());
    if (c->centreFrom == CentreCircle::kHub) {
      EXPECT_LT(cv::norm(c->centre - truth.centre), 1.0);
      continue;
    }
    farOutlines += cv::norm(c->rimCentre - truth.centre) > kMaxOutlineShiftPx;
    EXPECT_LE(cv::norm(c->centre - truth.centre), kMaxOutlineShiftPx);
  }
  // The case this pins must occur among the seeds.
  EXPECT_GT(farOutlines, 0);
}

// A camera a little off square draws every circle as an ellipse: the centre is
// the ellipse's (the wheel's, projected) and the axis ratio is reported.
struct TiltCase {
  double axisRatio;
  double axisDeg;  // direction of the major axis
};
const TiltCase kTilts[] = {{1.0, 0.0},   {0.995, 20.0}, {0.99, 75.0},  {0.99, 130.0},
                           {0.98, 10.0}, {0.98, 55.0},  {0.98, 100.0}, {0.98, 160.0}};

TEST(WheelCentre, TiltedCameraKeepsTheCentre) {
  uint32_t seed = 70;
  for (const TiltCase& tilt : kTilts) {
    ++seed;
    std::mt19937 gen(seed);
    const synth::Station station = synth::randomStation(gen, {1280, 1024});
    synth::WheelCase wc = synth::randomWheelCase(gen, station, 4 + seed % 6);
    wc.wheel.perspective.axisRatio = tilt.axisRatio;
    wc.wheel.perspective.tiltAxisDeg = tilt.axisDeg;
    const cv::Mat image = synth::renderWheel(station, wc.wheel, seed);
    const cv::Mat background = synth::renderBackground(station, seed + 3);
    const synth::WheelTruth truth = synth::wheelTruth(wc);
    const cv::Point2d c(truth.centre.x, truth.centre.y);
    SCOPED_TRACE(testing::Message() << "ratio " << tilt.axisRatio << " axis " << tilt.axisDeg
                                    << " tyre " << wc.wheel.tyreRadius);
    for (const cv::Mat& bg : {cv::Mat(), background}) {
      const std::optional<WheelCircle> found = findWheelCentre(image, bg, 0);
      const std::optional<WheelCircle> refined =
          refineWheelCentre(image, c + cv::Point2d(2.5, -1.5), bg, 0);
      for (const auto& circle : {found, refined}) {
        ASSERT_TRUE(circle.has_value());
        EXPECT_LT(cv::norm(circle->centre - c), kCentreTolPx);
        // Where the circle holds about as much of the edge (half a percent on a
        // small tyre), the circle is kept and the ratio reported as 1.
        EXPECT_NEAR(circle->axisRatio, tilt.axisRatio, 0.006);
      }
    }
  }
}

// The same image gives the same circle, to the last bit, on every thread.
TEST(WheelCentre, SameCircleOnEveryThread) {
  const Scene s = occluded(render(kLooks[0], 41), kOcclusions[2], 41);
  const std::optional<WheelCircle> first = findWheelCentre(s.image, cv::Mat(), 0);
  ASSERT_TRUE(first.has_value());
  std::vector<std::optional<WheelCircle>> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = findWheelCentre(s.image, cv::Mat(), 0); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (const auto& c : got) {
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->centre.x, first->centre.x);
    EXPECT_EQ(c->centre.y, first->centre.y);
    EXPECT_EQ(c->edgeUsed, first->edgeUsed);
  }
}

}  // namespace
}  // namespace hubvalve
