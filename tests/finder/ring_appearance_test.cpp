// The fine ring: a wheel turned under the station's fixed light, at another
// size, or with glare on its windows must still score as its own type; a wheel
// with wider spokes must not; inputs it cannot use give -1 without reading out
// of bounds.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "background/background_branch.h"
#include "background/run_random.h"
#include "finder/recognise/ring_appearance.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

const cv::Size kSize{800, 600};
const cv::Point2d kTeachCentre{400, 300};

// A machined wheel (its highlight stays towards the light as it turns), taught
// at rotation 0 and cut out by the background branch as a line does.
struct Taught {
  synth::WheelType type;
  synth::Station station;
  RingAppearance appearance;
};

Taught teach(uint32_t seed, int spokes) {
  std::mt19937 gen(seed);
  Taught t;
  t.type =
      synth::randomStyledWheelType(gen, spokes, kSize,
                                   {synth::SpokeShape::kStraight, synth::ValveCapLook::kRingedMetal,
                                    synth::SpokeFinish::kMachined, synth::WindowBackdrop::kDark});
  t.station.imageSize = kSize;
  t.station.lightSlope = 0.3;
  const synth::WheelCase c = synth::placeWheel(t.type, t.station, kTeachCentre, 0.0);
  BackgroundImages images;
  images.background = synth::renderBackground(t.station, seed + 1);
  hubvalve::seedRunRandom(seed);  // the branch's robust circle fit draws from rand()
  EXPECT_TRUE(
      runBackgroundBranch(synth::renderWheel(t.station, c.wheel, seed + 2), 15, spokes, images));
  t.appearance = makeRingAppearance(images.baseImage, kSize, spokes);
  EXPECT_TRUE(t.appearance.valid);
  return t;
}

cv::Mat view(const synth::WheelType& type, const synth::Station& station, cv::Point2d centre,
             double rotationDeg, double scale, uint32_t seed) {
  const synth::WheelCase c = synth::placeWheel(type, station, centre, rotationDeg);
  return synth::renderWheel(station, synth::scaledWheel(c, scale).wheel, seed);
}

// Saturated spots on the dark windows, halfway between spokes, where the
// taught ring is dark: what a glint on the conveyor behind them looks like.
void glareOnWindows(cv::Mat& image, const synth::WheelType& type, cv::Point2d centre,
                    double rotationDeg) {
  const double period = 360.0 / type.spokeCount;
  for (int k = 0; k < type.spokeCount; k += 2) {
    const double a = (type.firstSpokeDeg + rotationDeg + (k + 0.5) * period) * CV_PI / 180.0;
    const double r = 0.55 * type.tyreRadius;
    cv::circle(image, centre + cv::Point2d(r * std::cos(a), -r * std::sin(a)),
               static_cast<int>(0.06 * type.tyreRadius), cv::Scalar(255), cv::FILLED);
  }
}

class RingAppearanceViews : public testing::Test {
 protected:
  static void SetUpTestSuite() { taught_ = new Taught(teach(31, 6)); }
  static void TearDownTestSuite() {
    delete taught_;
    taught_ = nullptr;
  }
  static Taught* taught_;
};
Taught* RingAppearanceViews::taught_ = nullptr;

TEST_F(RingAppearanceViews, OwnWheelScoresHighTurnedScaledAndUnderGlare) {
  const Taught& t = *taught_;
  const struct {
    const char* what;
    double rotationDeg;
    double scale;
    bool glare;
  } cases[] = {
      {"turned under the fixed light", 37.0, 1.0, false},
      {"turned half a period", 30.0, 1.0, false},
      {"8 % smaller", 131.0, 0.92, false},
      {"8 % larger", 250.0, 1.08, false},
      {"glare on the windows", 77.0, 1.0, true},
  };
  const cv::Point2d centre{410.3, 296.6};
  for (const auto& c : cases) {
    cv::Mat image = view(t.type, t.station, centre, c.rotationDeg, c.scale, 7);
    if (c.glare) {
      glareOnWindows(image, t.type, centre, c.rotationDeg);
    }
    const double own = appearanceScore(t.appearance, image, centre, c.rotationDeg, c.scale);
    // Glare left in costs about 0.06 here, the fixed light's envelope about 0.01.
    EXPECT_GT(own, 0.93) << c.what;
    if (c.scale != 1.0) {
      // Regression: the ring was read at the taught size whatever the wheel's.
      EXPECT_GT(own, appearanceScore(t.appearance, image, centre, c.rotationDeg, 1.0) + 0.05)
          << c.what;
    }
  }
}

TEST_F(RingAppearanceViews, WiderSpokesScoreBelowTheOwnWheel) {
  const Taught& t = *taught_;
  synth::WheelType wider = t.type;
  wider.spokeHalfWidth *= 1.5;
  const cv::Point2d centre{395.0, 304.0};
  const double own =
      appearanceScore(t.appearance, view(t.type, t.station, centre, 64.0, 1.0, 9), centre, 64.0);
  const double other =
      appearanceScore(t.appearance, view(wider, t.station, centre, 64.0, 1.0, 9), centre, 64.0);
  EXPECT_LT(other, own - 0.05);
}

TEST_F(RingAppearanceViews, UnusableInputScoresMinusOne) {
  const Taught& t = *taught_;
  const cv::Mat image = view(t.type, t.station, kTeachCentre, 0.0, 1.0, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    const RingAppearance& model;
    cv::Mat image;
    cv::Point2d centre;
    double scale;
  } cases[] = {
      {"model not valid", RingAppearance(), image, kTeachCentre, 1.0},
      {"empty image", t.appearance, cv::Mat(), kTeachCentre, 1.0},
      {"colour image", t.appearance, cv::Mat(kSize, CV_8UC3, cv::Scalar::all(90)), kTeachCentre,
       1.0},
      {"centre not finite", t.appearance, image, {nan, 300}, 1.0},
      {"scale zero", t.appearance, image, kTeachCentre, 0.0},
      {"scale not finite", t.appearance, image, kTeachCentre, nan},
      {"flat image", t.appearance, cv::Mat(kSize, CV_8UC1, cv::Scalar(90)), kTeachCentre, 1.0},
      {"all saturated", t.appearance, cv::Mat(kSize, CV_8UC1, cv::Scalar(255)), kTeachCentre, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appearanceScore(c.model, c.image, c.centre, 0.0, c.scale), -1.0) << c.what;
  }
  // Far off the image the border is read: no structure, nothing out of bounds.
  EXPECT_EQ(appearanceScore(t.appearance, image, {-1e7, 1e7}, 0.0), -1.0);
  EXPECT_FALSE(makeRingAppearance(cv::Mat(64, 64, CV_32FC1, cv::Scalar(125)), kSize, 6).valid);
}

}  // namespace
}  // namespace hubvalve
