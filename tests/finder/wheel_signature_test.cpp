// Ring signatures: a model built from the background branch's baseImage must
// recognise its own wheel at any rotation, place and exposure, tell it from
// other types, and refuse inputs it cannot use without reading out of bounds.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "background/background_branch.h"
#include "background/run_random.h"
#include "finder/recognise/wheel_signature.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

const cv::Size kSize{800, 600};

// A wheel type taught as a line does: rendered at rotation 0 beside its
// station background and cut out by the background branch.
struct Taught {
  synth::WheelType type;
  synth::Station station;
  WheelSignature signature;
};

Taught teach(uint32_t seed, int spokes, synth::SpokeShape shape) {
  std::mt19937 gen(seed);
  Taught t;
  t.type = synth::randomWheelType(gen, spokes, kSize, shape);
  t.station.imageSize = kSize;
  const synth::WheelCase c = synth::placeWheel(t.type, t.station, {400, 300}, 0.0);
  BackgroundImages images;
  images.background = synth::renderBackground(t.station, seed + 1);
  const cv::Mat image = synth::renderWheel(t.station, c.wheel, seed + 2);
  hubvalve::seedRunRandom(seed);  // the branch's robust circle fit draws from rand()
  EXPECT_TRUE(runBackgroundBranch(image, 15, spokes, images));
  std::string why;
  EXPECT_TRUE(makeWheelSignature(images.baseImage, kSize, t.signature, why)) << why;
  return t;
}

struct Exposure {
  double gain, offset, noise, blur;
};

cv::Mat view(const Taught& t, cv::Point2d centre, double rotationDeg, const Exposure& e,
             uint32_t seed) {
  synth::Station s = t.station;
  s.gain = e.gain;
  s.offset = e.offset;
  s.noiseSigma = e.noise;
  s.blurSigma = e.blur;
  return synth::renderWheel(s, synth::placeWheel(t.type, s, centre, rotationDeg).wheel, seed);
}

SignatureMatch score(const WheelSignature& model, const cv::Mat& image, cv::Point2d centre) {
  const RingLadder ladder = ladderFor({&model});
  RingSpectra ring;
  readRingSpectra(image, centre, ladder, ring);
  return matchSignature(model, ring, ladder);
}

// Distance of two angles modulo `period` degrees.
double angleGap(double a, double b, double period) {
  const double d = std::fmod(std::abs(a - b), period);
  return std::min(d, period - d);
}

class SignatureViews : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    types_ = new std::vector<Taught>{
        teach(11, 5, synth::SpokeShape::kStraight), teach(12, 5, synth::SpokeShape::kPetal),
        teach(13, 6, synth::SpokeShape::kStraight), teach(14, 3, synth::SpokeShape::kTwin)};
  }
  static void TearDownTestSuite() {
    delete types_;
    types_ = nullptr;
  }
  static std::vector<Taught>* types_;
};
std::vector<Taught>* SignatureViews::types_ = nullptr;

// The rotation is only asked modulo the spoke period: the valve is too small a
// part of the ring to settle which spoke is which (the valve finder does that).
TEST_F(SignatureViews, OwnTypeWinsAtAnyPoseAndExposureWithItsRotation) {
  struct Case {
    double rotationDeg;
    cv::Point2d centre;
    Exposure exposure;
    double centreErrorPx;
  };
  const Case cases[] = {
      {0.0, {400, 300}, {1.0, 0.0, 2.0, 0.9}, 0.0},          // the teach pose itself
      {37.3, {350.4, 280.7}, {0.7, 12.0, 8.0, 2.0}, 0.0},    // dark, offset, noisy, soft
      {211.9, {447.5, 322.1}, {1.3, -10.0, 5.0, 0.0}, 0.0},  // bright, sharp
      {123.4, {420.2, 290.6}, {1.0, 0.0, 4.0, 1.0}, 3.0},    // centre 3 px off
  };
  for (size_t ti = 0; ti < types_->size(); ++ti) {
    const Taught& t = (*types_)[ti];
    for (const Case& c : cases) {
      const cv::Mat image = view(t, c.centre, c.rotationDeg, c.exposure, 100 + ti);
      const cv::Point2d used =
          c.centre + cv::Point2d(c.centreErrorPx * 0.6, -c.centreErrorPx * 0.8);
      const SignatureMatch own = score(t.signature, image, used);
      SCOPED_TRACE("type " + std::to_string(ti) + " at " + std::to_string(c.rotationDeg));
      EXPECT_GT(own.score, 0.9);
      EXPECT_LT(angleGap(own.rotationDeg, c.rotationDeg, 360.0 / t.type.spokeCount), 2.0);
      for (size_t oi = 0; oi < types_->size(); ++oi) {
        if (oi != ti) {
          EXPECT_LT(score((*types_)[oi].signature, image, used).score, own.score - 0.02)
              << "model " << oi;
        }
      }
    }
  }
}

TEST_F(SignatureViews, CrossScoresAreSymmetricAndOneForItself) {
  for (const Taught& a : *types_) {
    EXPECT_NEAR(matchSignatures(a.signature, a.signature).score, 1.0, 1e-4);
    for (const Taught& b : *types_) {
      EXPECT_NEAR(matchSignatures(a.signature, b.signature).score,
                  matchSignatures(b.signature, a.signature).score, 1e-6);
    }
  }
}

// The bounds a large library ranks by never fall below the exact scaled
// score, for the model's own wheel and for every other type, at sizes off the
// taught one; and it is no bound of its own type that the others reach.
TEST_F(SignatureViews, ScoreBoundIsNeverBelowTheScaledMatch) {
  const struct {
    double rotationDeg;
    double wheelScale;  // the view's wheel over the taught size
  } cases[] = {{0.0, 1.0}, {71.5, 0.95}, {190.2, 1.06}, {301.0, 0.91}};
  for (size_t ti = 0; ti < types_->size(); ++ti) {
    for (const auto& c : cases) {
      const Taught& t = (*types_)[ti];
      synth::Station station = t.station;
      station.noiseSigma = 3.0;
      const cv::Mat image = synth::renderWheel(
          station,
          synth::scaledWheel(synth::placeWheel(t.type, station, {400, 300}, c.rotationDeg),
                             c.wheelScale)
              .wheel,
          7 + static_cast<uint32_t>(ti));
      for (size_t mi = 0; mi < types_->size(); ++mi) {
        SCOPED_TRACE("view " + std::to_string(ti) + " model " + std::to_string(mi) + " at " +
                     std::to_string(c.wheelScale));
        const WheelSignature& model = (*types_)[mi].signature;
        const RingLadder ladder = widenedLadder(ladderFor({&model}), 0.2);
        RingSpectra ring;
        readRingSpectra(image, {400, 300}, ladder, ring);
        const ScaledMatch exact = matchSignatureScaled(model, ring, ladder);
        const double bound = signatureScoreBound(model, ring, ladder);
        EXPECT_GE(bound, exact.match.score);
        EXPECT_LE(bound, 1.0);
        // The quick bound a large library ranks by first stays above the close one.
        EXPECT_GE(quickScoreBound(makeBoundPlan(model, ladder), makeBoundRing(ring)), bound - 1e-5);
        if (mi == ti) {
          // The search finds the view's own size, wherever it lies in the range searched.
          EXPECT_NEAR(exact.scale, c.wheelScale, 0.02);
        }
      }
    }
  }
}

// A broad highlight that stays in the image: grey times 1 + 1.5 exp(-d^2 / 2 sigma^2).
void litByFixedHighlight(cv::Mat& gray, cv::Point2d at, double sigma) {
  for (int y = 0; y < gray.rows; ++y) {
    uchar* row = gray.ptr<uchar>(y);
    for (int x = 0; x < gray.cols; ++x) {
      const double d2 = (x - at.x) * (x - at.x) + (y - at.y) * (y - at.y);
      row[x] =
          cv::saturate_cast<uchar>(row[x] * (1.0 + 1.5 * std::exp(-0.5 * d2 / (sigma * sigma))));
    }
  }
}

// A machined face's highlight and the light's slope stay in the image while the
// wheel turns: compared in the wheel's frame, the turned wheel keeps its score.
TEST(WheelSignature, MachinedWheelTurnedUnderTheFixedLightInTheWheelsFrame) {
  constexpr int kSpokes = 5;
  std::mt19937 gen(41);
  const synth::WheelType type = synth::randomStyledWheelType(
      gen, kSpokes, kSize,
      {synth::SpokeShape::kStraight, synth::ValveCapLook::kRingedMetal,
       synth::SpokeFinish::kMachined, synth::WindowBackdrop::kRollers});
  synth::Station station;
  station.imageSize = kSize;
  station.lightSlope = 0.4;
  station.reliefLight = 0.25;
  BackgroundImages images;
  images.background = synth::renderBackground(station, 42);
  hubvalve::seedRunRandom(41);
  ASSERT_TRUE(runBackgroundBranch(
      synth::renderWheel(station, synth::placeWheel(type, station, {400, 300}, 0.0).wheel, 43), 15,
      kSpokes, images));
  WheelSignature asRead, framed;
  std::string why;
  ASSERT_TRUE(makeWheelSignature(images.baseImage, kSize, asRead, why)) << why;
  ASSERT_TRUE(makeWheelSignature(images.baseImage, kSize, framed, why, kSpokes)) << why;
  EXPECT_EQ(framed.spokeCount, kSpokes);
  const RingLadder ladder = ladderFor({&framed});
  for (const double rotationDeg : {23.0, 36.0, 161.0, 250.0}) {
    const cv::Point2d centre{405.2, 297.7};
    cv::Mat image = synth::renderWheel(
        station, synth::placeWheel(type, station, centre, rotationDeg).wheel, 44);
    litByFixedHighlight(image, centre + cv::Point2d(0.5 * type.tyreRadius, -0.2 * type.tyreRadius),
                        0.35 * type.tyreRadius);
    RingSpectra read;
    readRingSpectra(image, centre, ladder, read);
    RingFrames ring(read);
    const double plain = matchSignature(asRead, ring.forModel(asRead), ladder).score;
    const SignatureMatch own = matchSignature(framed, ring.forModel(framed), ladder);
    // The frame gains about 0.007 here: the rows' envelope follows the highlight.
    EXPECT_GT(own.score, plain + 0.003) << rotationDeg;
    EXPECT_GT(own.score, 0.93) << rotationDeg;
    EXPECT_LT(angleGap(own.rotationDeg, rotationDeg, 360.0 / kSpokes), 1.0) << rotationDeg;
  }
}

TEST(WheelSignature, RefusesUnusableBaseImages) {
  cv::Mat nan(64, 64, CV_32FC1, cv::Scalar(125));
  nan.at<float>(10, 10) = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    cv::Mat image;
    cv::Size teachSize;
  } cases[] = {
      {"empty", cv::Mat(), kSize},
      {"8-bit", cv::Mat(64, 64, CV_8UC1, cv::Scalar(125)), kSize},
      {"too small", cv::Mat(31, 64, CV_32FC1, cv::Scalar(125)), kSize},
      {"not finite", nan, kSize},
      {"flat", cv::Mat(64, 64, CV_32FC1, cv::Scalar(125)), kSize},
      {"no camera size", cv::Mat(64, 64, CV_32FC1, cv::Scalar(125)), cv::Size()},
  };
  for (const auto& c : cases) {
    WheelSignature s;
    std::string why;
    EXPECT_FALSE(makeWheelSignature(c.image, c.teachSize, s, why)) << c.what;
    EXPECT_FALSE(s.valid) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(WheelSignature, RingReadingRefusesOrClampsOddInput) {
  WheelSignature model;
  model.valid = true;
  model.ringInnerPx = 40;
  model.ringOuterPx = 120;
  const RingLadder ladder = ladderFor({&model});
  ASSERT_GT(ladder.count, 1);
  const cv::Mat gray(200, 300, CV_8UC1, cv::Scalar(90));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    cv::Mat image;
    cv::Point2d centre;
    bool read;
  } cases[] = {
      {"empty image", cv::Mat(), {150, 100}, false},
      {"colour image", cv::Mat(200, 300, CV_8UC3), {150, 100}, false},
      {"centre not finite", gray, {nan, 100}, false},
      {"centre far off the image",
       gray,
       {-1e7, 1e7},
       true},  // border pixels, nothing out of bounds
      {"ring larger than the image", gray, {150, 100}, true},
  };
  for (const auto& c : cases) {
    RingSpectra ring;
    readRingSpectra(c.image, c.centre, ladder, ring);
    EXPECT_EQ(!ring.spectrum.empty(), c.read) << c.what;
    // A flat ring has no structure to match.
    EXPECT_EQ(matchSignature(model, ring, ladder).score, -1.0) << c.what;
  }
  EXPECT_EQ(ladderFor({}).count, 0);
}

}  // namespace
}  // namespace hubvalve
