// The model library's refusals and what it derives from its models: every
// input it cannot use gives "unknown" with a cause, never a throw or a guess.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "background/background_branch.h"
#include "background/run_random.h"
#include "finder/recognise/spoke_count.h"
#include "finder/recognise/verdict_floors.h"
#include "finder/recognise/wheel_recogniser.h"
#include "finder/recognise/wheel_signature.h"
#include "tests/finder/classified_model.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

using testing::classifiedModel;
using testing::kClassifiedSize;
const cv::Size kSize = kClassifiedSize;

// A wheel of the type classifiedModel(seed, spokes) teaches, placed and turned anew.
cv::Mat renderedType(uint32_t seed, int spokes, cv::Point2d centre, double turnDeg,
                     uint32_t noiseSeed) {
  std::mt19937 gen(seed);
  synth::Station station;
  station.imageSize = kSize;
  const synth::WheelType type = synth::randomWheelType(gen, spokes, kSize);
  return synth::renderWheel(station, synth::placeWheel(type, station, centre, turnDeg).wheel,
                            noiseSeed);
}

TEST(ModelLibrary, RefusesWhatItCannotUse) {
  const ModelLibrary empty(std::vector<TaughtModel>{});
  const ModelLibrary one(std::vector<TaughtModel>{classifiedModel(5, 5, "five")});
  const cv::Mat gray(kSize, CV_8UC1, cv::Scalar(40));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    const ModelLibrary& library;
    cv::Mat image;
    std::optional<cv::Point2d> centre;
    const char* cause;
  } cases[] = {
      {"empty library", empty, gray, cv::Point2d(400, 300), "no models"},
      {"empty image", one, cv::Mat(), cv::Point2d(400, 300), "8-bit"},
      {"colour image", one, cv::Mat(kSize, CV_8UC3), cv::Point2d(400, 300), "8-bit"},
      {"centre off the image", one, gray, cv::Point2d(-5, 300), "off the image"},
      {"centre not finite", one, gray, cv::Point2d(nan, 300), "off the image"},
      {"no wheel to find", one, gray, std::nullopt, "no wheel"},
      {"image of another size", one, cv::Mat(480, 640, CV_8UC1, cv::Scalar(40)),
       cv::Point2d(320, 240), "compared"},
  };
  for (const auto& c : cases) {
    FindOptions options;
    options.centre = c.centre;
    options.refineCentre = false;
    const Recognition r = c.library.recognise(c.image, options);
    EXPECT_EQ(r.modelIndex, -1) << c.what;
    EXPECT_NE(r.why.find(c.cause), std::string::npos) << c.what << ": " << r.why;
    EXPECT_EQ(static_cast<int>(r.scores.size()), c.library.size()) << c.what;
  }
}

TEST(ModelLibrary, KeepsModelsWithoutClassificationButNeverNamesThem) {
  TaughtModel bare;
  bare.name = "bare";
  bare.imageSize = kSize;
  bare.barNum = 4;
  std::vector<TaughtModel> models{classifiedModel(5, 5, "five"), bare,
                                  classifiedModel(7, 7, "seven")};
  const ModelLibrary library(std::move(models));
  ASSERT_EQ(library.size(), 3);
  EXPECT_EQ(library.indexOf("bare"), 1);
  EXPECT_EQ(library.indexOf("missing"), -1);
  ASSERT_EQ(library.warnings().size(), 1u);
  EXPECT_EQ(library.warnings()[0].rfind("bare: ", 0), 0u) << library.warnings()[0];
  EXPECT_EQ(library.crossScore(1, 0), -1.0);
  EXPECT_EQ(library.crossScore(0, 0), 1.0);
  EXPECT_EQ(library.crossScore(0, 3), -1.0);
  EXPECT_NEAR(library.crossScore(0, 2), library.crossScore(2, 0), 1e-12);
  EXPECT_LT(library.crossScore(0, 2), 0.9);  // five and seven spokes are not alike

  // A wheel of the first type: the bare model takes no part.
  const cv::Mat image = renderedType(5, 5, {380, 310}, 40, 9);
  FindOptions options;
  options.centre = cv::Point2d(380, 310);
  const Recognition r = library.recognise(image, options);
  EXPECT_EQ(r.scores[1], -1.0);
  EXPECT_NE(r.modelIndex, 1);
  ASSERT_FALSE(r.ranking.empty());
  EXPECT_EQ(r.ranking.back().modelIndex, 1);
}

// A teach without classification images (the plug-in's background step kept
// nothing): the model cuts its wheel out of the teach image and is recognised
// as the same wheel taught with them.
TEST(ModelLibrary, CutsTheWheelOutOfTheTeachImageWithoutClassification) {
  const cv::Mat teach = renderedType(5, 5, {400, 300}, 0.0, 7);
  TaughtModel bare = classifiedModel(5, 5, "bare");
  bare.baseImage.release();
  bare.weightMat.release();
  bare.teachCentre = cv::Point2f(400, 300);
  cv::resize(teach, bare.workingTeachImage, cv::Size(kTeachRunWorkingWidth, 312), 0, 0,
             cv::INTER_LINEAR);
  TaughtModel unreadable = bare;
  unreadable.name = "unreadable";
  unreadable.teachCentre = cv::Point2f(-50, 300);
  const ModelLibrary library(
      {classifiedModel(5, 5, "five"), bare, classifiedModel(7, 7, "seven"), unreadable});
  ASSERT_EQ(library.warnings().size(), 1u);
  EXPECT_EQ(library.warnings()[0].rfind("unreadable: taught without classification images", 0), 0u)
      << library.warnings()[0];
  EXPECT_GT(library.crossScore(0, 1), 0.9);
  EXPECT_LT(library.crossScore(1, 2), 0.9);
  EXPECT_TRUE(library.floors(1).derived);
}

// The spoke count the ring shows, whatever the spokes' shape.
TEST(SpokeCount, IsTheCountOfTheRenderedWheel) {
  for (int spokes : {3, 4, 5, 7, 9, 12, 16}) {
    const TaughtModel m = classifiedModel(30u + static_cast<uint32_t>(spokes), spokes, "m");
    WheelSignature signature;
    std::string why;
    ASSERT_TRUE(makeWheelSignature(m.baseImage, m.imageSize, signature, why)) << why;
    const RingLadder ladder = ladderFor({&signature});
    const cv::Mat image =
        renderedType(30u + static_cast<uint32_t>(spokes), spokes, {410, 290}, 33.0, 3);
    RingSpectra ring;
    readRingSpectra(image, {410, 290}, ladder, ring);
    EXPECT_EQ(
        spokesSeenInRing(ring, signature.rows.radiusPx.front(), signature.rows.radiusPx.back()),
        spokes);
    // No rows in range, and a ring of no spokes: nothing is told.
    EXPECT_EQ(spokesSeenInRing(ring, 1e6, 2e6), 0);
    RingSpectra flat;
    readRingSpectra(cv::Mat(kSize, CV_8UC1, cv::Scalar(90)), {410, 290}, ladder, flat);
    EXPECT_EQ(
        spokesSeenInRing(flat, signature.rows.radiusPx.front(), signature.rows.radiusPx.back()), 0);
  }
}

TEST(ModelLibrary, DerivesItsSignatureFloorFromItsModels) {
  const RecognitionThresholds defaults;
  const ModelLibrary one(std::vector<TaughtModel>{classifiedModel(5, 5, "five")});
  EXPECT_EQ(one.thresholds().minSignatureScore, defaults.minSignatureScore);
  std::vector<TaughtModel> models;
  for (int i = 0; i < 4; ++i) {
    models.push_back(classifiedModel(20 + i, 3 + 2 * i, "m" + std::to_string(i)));
  }
  const ModelLibrary several(std::move(models));
  const double floor = several.thresholds().minSignatureScore;
  EXPECT_GE(floor, 0.85);
  EXPECT_LE(floor, 0.95);
  // Four tenths of the way from the median nearest cross-score to 1, within those bounds.
  std::vector<double> nearest;
  for (int a = 0; a < several.size(); ++a) {
    double best = -1;
    for (int b = 0; b < several.size(); ++b) {
      if (a != b) {
        best = std::max(best, several.crossScore(a, b));
      }
    }
    nearest.push_back(best);
  }
  std::sort(nearest.begin(), nearest.end());
  const double typical = nearest[nearest.size() / 2];
  EXPECT_NEAR(floor, std::clamp(typical + 0.4 * (1 - typical), 0.85, 0.95), 1e-12);
}

// Each model's own floors: drawn from its own wheel, the same on every call,
// the ones the library keeps, within their documented bounds; none for a
// model without a baseImage. Beside a close neighbour the type floor rises.
TEST(ModelLibrary, DerivesEachModelsFloorsFromItsOwnWheel) {
  const TaughtModel five = classifiedModel(5, 5, "five");
  const ModelFloors own = floorsOf(five);
  ASSERT_TRUE(own.derived);
  const ModelFloors again = floorsOf(five);
  EXPECT_EQ(own.typeScore, again.typeScore);
  EXPECT_EQ(own.appearance, again.appearance);
  EXPECT_EQ(own.selfTypeLow, again.selfTypeLow);
  // The model scores high on its own wheel; the floors sit below that.
  EXPECT_GT(own.selfTypeMedian, 0.95);
  EXPECT_LT(own.typeScore, own.selfTypeLow);
  EXPECT_LT(own.appearance, own.selfAppearanceLow);
  EXPECT_GE(own.typeScore, 0.80);
  EXPECT_LE(own.typeScore, 0.90);
  // A scale 10 % off costs the ring far more than light and noise do.
  EXPECT_LT(own.scaledTypeLow, own.selfTypeLow);

  const ModelLibrary one(std::vector<TaughtModel>{five});
  EXPECT_EQ(one.floors(0).typeScore, own.typeScore);
  EXPECT_EQ(one.floors(0).appearance, own.appearance);

  TaughtModel plain = five;
  plain.baseImage.release();
  plain.weightMat.release();
  EXPECT_FALSE(floorsOf(plain).derived);

  EXPECT_EQ(floorsBeside(own, -1.0).typeScore, own.typeScore);
  EXPECT_NEAR(floorsBeside(own, 0.8).typeScore, std::min(0.9, std::max(own.typeScore, 0.88)),
              1e-12);
}

// The floors as they were drawn from full camera-sized renderings (before the
// renderings kept to the band the scores read and took blur and light on the
// wheel before its scaling): the cheaper derivation must keep them within a
// hundredth, the lows and medians too.
TEST(ModelLibrary, FloorsStayWhereFullRenderingsPutThem) {
  const struct {
    uint32_t seed;
    int spokes;
    double typeScore, appearance, typeLow, typeMedian, appearanceLow, appearanceMedian;
  } cases[] = {
      {5, 5, 0.9, 0.897425, 0.981875, 0.990305, 0.977425, 0.991086},
      {22, 7, 0.9, 0.890685, 0.977741, 0.987196, 0.970685, 0.987625},
  };
  constexpr double kTolerance = 0.01;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const ModelFloors f = floorsOf(classifiedModel(c.seed, c.spokes, "reference"));
    ASSERT_TRUE(f.derived);
    EXPECT_NEAR(f.typeScore, c.typeScore, kTolerance);
    EXPECT_NEAR(f.appearance, c.appearance, kTolerance);
    EXPECT_NEAR(f.selfTypeLow, c.typeLow, kTolerance);
    EXPECT_NEAR(f.selfTypeMedian, c.typeMedian, kTolerance);
    EXPECT_NEAR(f.selfAppearanceLow, c.appearanceLow, kTolerance);
    EXPECT_NEAR(f.selfAppearanceMedian, c.appearanceMedian, kTolerance);
  }
}

}  // namespace
}  // namespace hubvalve

namespace hubvalve {
namespace {

// A library of more than 20 models ranks by a bound and matches exactly only
// the models near the top: the verdict, best, runner-up and margin are the
// ones every model matched exactly gives, and a score left a bound is never
// below the exact one.
TEST(ModelLibrary, BoundedRankingGivesTheExactAnswer) {
  std::vector<TaughtModel> models;
  for (int i = 0; i < 24; ++i) {
    models.push_back(classifiedModel(100 + i, 3 + i % 8, "m" + std::to_string(i)));
  }
  const ModelLibrary library(models);
  const cv::Mat gray = [&] {
    // Model 5's own wheel, turned (classifiedModel renders it from the same draws).
    std::mt19937 gen(105);
    synth::Station station;
    station.imageSize = kSize;
    const synth::WheelType type = synth::randomWheelType(gen, 3 + 5 % 8, kSize);
    return synth::renderWheel(station, synth::placeWheel(type, station, {400, 300}, 33.0).wheel,
                              105);
  }();
  FindOptions options;
  options.centre = cv::Point2d(400, 300);
  // These models hold no valve template: one located keeps the runner-up a ring score.
  RecogniseOptions settings;
  settings.maxLocated = 1;
  RecogniseOptions exactly = settings;
  exactly.exactScores = true;
  const Recognition bounded = library.recognise(gray, options, settings);
  const Recognition exact = library.recognise(gray, options, exactly);
  ASSERT_GE(bounded.bestIndex, 0) << bounded.why;
  EXPECT_EQ(bounded.bestIndex, exact.bestIndex);
  EXPECT_EQ(bounded.runnerUpIndex, exact.runnerUpIndex);
  EXPECT_EQ(bounded.modelIndex, exact.modelIndex);
  EXPECT_EQ(bounded.margin, exact.margin);
  EXPECT_EQ(bounded.reason, exact.reason);
  int left = 0;
  for (const ModelStanding& s : exact.ranking) {
    EXPECT_TRUE(s.exact);
    const double published = bounded.scores[static_cast<size_t>(s.modelIndex)];
    if (published != s.score) {
      ++left;
      EXPECT_GT(published, s.score) << s.modelIndex;
    }
  }
  EXPECT_GT(left, 0);  // the bound spared some exact matches
}

}  // namespace
}  // namespace hubvalve
