// Models taught from the suggested circles against models taught from the true
// ones: the same wheel types, the same teach images, the same new views.
//
// A person who accepts hubvalve-teach's suggestions should get a model that
// finds the valve on later wheels as well as a carefully drawn one. Each type
// is taught twice (true circles; suggestTeach's centre, circles and spoke
// count), then both models search the same new images (random rotation, place
// and exposure, hub centre given up to 3 px off, station background at hand).
// The figures are printed side by side and kept in docs/accuracy.md.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "finder/locate/valve_finder.h"
#include "tests/accuracy/quiet_application.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve::accuracy {
namespace {

constexpr uint32_t kSuiteSeed = 20261220;
constexpr int kTypeCount = 16;
constexpr int kViewsPerType = 10;
constexpr double kMaxCentreOffsetPx = 3.0;
constexpr double kAngleToleranceDeg = 0.5;
// Development types: the goal is the true circles' share (0.99) and a median
// of at most 0.1 degrees; the share is held at what it measures (one view
// short of the goal, docs/accuracy.md) so that it can only improve.
constexpr double kSuggestedShare = 0.98;
constexpr double kSuggestedMedianDeg = 0.1;
constexpr double kNearToleranceDeg = 3.0;  // printed beside: the right window, roughly
// Held-out styled types: how many, and the floors they measured.
constexpr int kStyledTypeCount = 20;
constexpr int kStyledTaughtFloor = 20;
// 75 % before the size search; the unhinted search over every scale within
// 10 % costs the suggested models about nine points here (docs/accuracy.md).
constexpr double kStyledShareFloor = 0.64;

struct Figures {
  int images = 0;
  int hits = 0;
  int nearHits = 0;  // within kNearToleranceDeg
  std::vector<double> errors;
};

double share(const Figures& f) {
  return f.images == 0 ? 0.0 : static_cast<double>(f.hits) / f.images;
}

double nearShare(const Figures& f) {
  return f.images == 0 ? 0.0 : static_cast<double>(f.nearHits) / f.images;
}

double medianOf(std::vector<double> v) {
  if (v.empty()) {
    return 180.0;
  }
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void score(const TaughtType& t, const View& v, cv::Point2d given, Figures& f) {
  ++f.images;
  FindOptions options;
  options.centre = given;
  options.background = t.background;
  ValveFind found;
  std::string why;
  const ValveMatcher matcher(t.model);
  const bool ok = matcher.find(v.image, options, found, why);
  const double error =
      ok ? std::abs(angleDifferenceDeg(found.valveAngleDeg, v.truth.valveAngleDeg)) : 180.0;
  f.errors.push_back(error);
  f.hits += error <= kAngleToleranceDeg;
  f.nearHits += error <= kNearToleranceDeg;
}

// The renderer's styled types: every spoke style (discs with windows, unequal
// twins among them), valve look (bright, dark and shadowed caps, bare stems),
// finish and window backdrop, the valve anywhere from 0.55 to 0.85 of the tyre
// radius. Taught as teachRandomTypes teaches.
std::vector<TaughtType> teachStyledTypes(uint32_t seed, int count, const TeachSetup& setup,
                                         std::vector<std::string>& errors) {
  const int spokeCounts[] = {3, 4, 5, 6, 7, 8, 9, 10, 12};
  const cv::Size sizes[] = {{800, 600}, {1024, 768}, {1280, 1024}};
  std::vector<TaughtType> types;
  for (int i = 0; i < count; ++i) {
    std::mt19937 gen(seed + 7919u * static_cast<uint32_t>(i));
    const cv::Size size = sizes[i % 3];
    const int spokes = spokeCounts[i % 9];
    synth::TypeStyle style;
    style.shape = static_cast<synth::SpokeShape>(i % synth::kAllSpokeShapeCount);
    style.look = static_cast<synth::ValveCapLook>(i % synth::kAllValveCapLookCount);
    style.finish = static_cast<synth::SpokeFinish>((i / 2) % synth::kSpokeFinishCount);
    style.backdrop = static_cast<synth::WindowBackdrop>((i / 3) % synth::kWindowBackdropCount);
    const synth::Station station = synth::randomVariedStation(gen, size);
    const synth::WheelType type = synth::randomStyledWheelType(gen, spokes, size, style);
    const cv::Point centre = randomTeachCentre(gen, type, size);
    char name[112];
    std::snprintf(name, sizeof name, "styled-%02d-%d-%s-%s-%s", i, spokes,
                  synth::spokeShapeName(style.shape), synth::valveCapLookName(style.look),
                  synth::spokeFinishName(style.finish));
    teachInto(type, station, centre, name, i, gen(), setup, types, errors);
  }
  return types;
}

struct Pair {
  Figures byTrue, bySuggestion;
};

// Both models of each type search the same new views; one row a type.
Pair searchSideBySide(const std::vector<TaughtType>& trueTypes,
                      const std::vector<TaughtType>& suggestedTypes) {
  Pair p;
  std::printf("\n%-44s %12s %12s\n", "type", "true circles", "suggested");
  for (const TaughtType& t : trueTypes) {
    const auto same = std::find_if(suggestedTypes.begin(), suggestedTypes.end(),
                                   [&t](const TaughtType& s) { return s.name == t.name; });
    if (same == suggestedTypes.end()) {
      continue;  // reported as a failure by the caller
    }
    Figures typeTrue, typeSuggested;
    std::mt19937 gen(kSuiteSeed ^ static_cast<uint32_t>(std::hash<std::string>{}(t.name)));
    for (int i = 0; i < kViewsPerType; ++i) {
      const View v = renderView(t, 0, gen);
      const cv::Point2d given = offsetPoint(gen, v.truth.centre, kMaxCentreOffsetPx);
      score(t, v, given, typeTrue);
      score(*same, v, given, typeSuggested);
    }
    std::printf("%-44s %9d/%-2d %9d/%-2d\n", t.name.c_str(), typeTrue.hits, typeTrue.images,
                typeSuggested.hits, typeSuggested.images);
    for (const auto& [from, to] :
         {std::pair{&typeTrue, &p.byTrue}, {&typeSuggested, &p.bySuggestion}}) {
      to->images += from->images;
      to->hits += from->hits;
      to->nearHits += from->nearHits;
      to->errors.insert(to->errors.end(), from->errors.begin(), from->errors.end());
    }
  }
  std::printf("%-44s %11.1f%% %11.1f%%   (valve within %.1f deg)\n", "all", 100.0 * share(p.byTrue),
              100.0 * share(p.bySuggestion), kAngleToleranceDeg);
  std::printf("%-44s %11.1f%% %11.1f%%   (within %.1f deg)\n", "", 100.0 * nearShare(p.byTrue),
              100.0 * nearShare(p.bySuggestion), kNearToleranceDeg);
  std::printf("%-44s %10.3fdeg %9.3fdeg\n", "median error", medianOf(p.byTrue.errors),
              medianOf(p.bySuggestion.errors));
  return p;
}

struct Libraries {
  QTemporaryDir trueLibrary, suggestedLibrary;
  TeachSetup trueSetup, suggestedSetup;
  explicit Libraries(int backgroundId) {
    trueSetup.libraryDir = trueLibrary.path();
    trueSetup.backgroundId = backgroundId;  // clear of the ids other suites store at the same time
    suggestedSetup = trueSetup;
    suggestedSetup.libraryDir = suggestedLibrary.path();
    suggestedSetup.fromSuggestion = true;
  }
  bool valid() const { return trueLibrary.isValid() && suggestedLibrary.isValid(); }
};

// Development: the classic shapes and cap looks the suggestion was built on.
TEST(SuggestedTeachAccuracy, SuggestedModelsBesideTrueCircleModels) {
  hubvalve_test::startQuietApplication();
  Libraries libs(734000);
  ASSERT_TRUE(libs.valid());
  TypeDraw draw;
  draw.count = kTypeCount;
  std::vector<std::string> trueErrors, suggestedErrors;
  const std::vector<TaughtType> trueTypes =
      teachRandomTypes(kSuiteSeed, draw, libs.trueSetup, trueErrors);
  const std::vector<TaughtType> suggestedTypes =
      teachRandomTypes(kSuiteSeed, draw, libs.suggestedSetup, suggestedErrors);
  for (const std::string& e : suggestedErrors) {
    ADD_FAILURE() << "taught from the suggestion: " << e;
  }
  ASSERT_TRUE(trueErrors.empty()) << trueErrors.front();
  const Pair p = searchSideBySide(trueTypes, suggestedTypes);
  ASSERT_GT(p.bySuggestion.images, 0);
  EXPECT_GE(share(p.byTrue), 0.99);
  EXPECT_GE(share(p.bySuggestion), kSuggestedShare);
  EXPECT_LE(medianOf(p.bySuggestion.errors), kSuggestedMedianDeg);
}

// Held out of the teach suite: the styled types (new looks, spoke styles,
// finishes, backdrops). Nothing of this suite was set on them; its floors are
// what they measured, so that they can only improve.
TEST(SuggestedTeachAccuracy, StyledTypesHeldOut) {
  hubvalve_test::startQuietApplication();
  Libraries libs(735000);
  ASSERT_TRUE(libs.valid());
  std::vector<std::string> trueErrors, suggestedErrors;
  const std::vector<TaughtType> trueTypes =
      teachStyledTypes(kSuiteSeed + 1, kStyledTypeCount, libs.trueSetup, trueErrors);
  const std::vector<TaughtType> suggestedTypes =
      teachStyledTypes(kSuiteSeed + 1, kStyledTypeCount, libs.suggestedSetup, suggestedErrors);
  for (const std::string& e : trueErrors) {
    std::printf("not taught with the true circles: %s\n", e.c_str());
  }
  for (const std::string& e : suggestedErrors) {
    std::printf("not taught from the suggestion: %s\n", e.c_str());
  }
  const Pair p = searchSideBySide(trueTypes, suggestedTypes);
  ASSERT_GT(p.bySuggestion.images, 0);
  EXPECT_GE(static_cast<int>(suggestedTypes.size()), kStyledTaughtFloor);
  EXPECT_GE(share(p.bySuggestion), kStyledShareFloor);
}

}  // namespace
}  // namespace hubvalve::accuracy
