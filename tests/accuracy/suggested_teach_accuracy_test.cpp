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

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "finder/valve_finder.h"
#include "tests/accuracy/quiet_application.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve::accuracy {
namespace {

constexpr uint32_t kSuiteSeed = 20261220;
constexpr int kTypeCount = 16;
constexpr int kViewsPerType = 10;
constexpr double kMaxCentreOffsetPx = 3.0;
constexpr double kAngleToleranceDeg = 0.5;
// Within a few degrees the suggested models find the right window; the share
// within kAngleToleranceDeg is the measured gap (docs/accuracy.md), held here so
// that it can only shrink.
constexpr double kNearToleranceDeg = 3.0;
constexpr double kSuggestedShareFloor = 0.75;
constexpr double kSuggestedNearShareFloor = 0.9;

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

TEST(SuggestedTeachAccuracy, SuggestedModelsBesideTrueCircleModels) {
  hubvalve_test::startQuietApplication();
  QTemporaryDir trueLibrary, suggestedLibrary;
  ASSERT_TRUE(trueLibrary.isValid() && suggestedLibrary.isValid());
  TypeDraw draw;
  draw.count = kTypeCount;
  TeachSetup trueSetup;
  trueSetup.libraryDir = trueLibrary.path();
  trueSetup.backgroundId = 734000;  // clear of the ids the other suites store at the same time
  TeachSetup suggestedSetup = trueSetup;
  suggestedSetup.libraryDir = suggestedLibrary.path();
  suggestedSetup.fromSuggestion = true;

  std::vector<std::string> trueErrors, suggestedErrors;
  const std::vector<TaughtType> trueTypes =
      teachRandomTypes(kSuiteSeed, draw, trueSetup, trueErrors);
  const std::vector<TaughtType> suggestedTypes =
      teachRandomTypes(kSuiteSeed, draw, suggestedSetup, suggestedErrors);
  for (const std::string& e : suggestedErrors) {
    ADD_FAILURE() << "taught from the suggestion: " << e;
  }
  ASSERT_TRUE(trueErrors.empty()) << trueErrors.front();

  Figures byTrue, bySuggestion;
  std::printf("\n%-36s %12s %12s\n", "type", "true circles", "suggested");
  for (const TaughtType& t : trueTypes) {
    const auto same = std::find_if(suggestedTypes.begin(), suggestedTypes.end(),
                                   [&t](const TaughtType& s) { return s.name == t.name; });
    if (same == suggestedTypes.end()) {
      continue;  // already reported as a failure above
    }
    Figures typeTrue, typeSuggested;
    std::mt19937 gen(kSuiteSeed ^ static_cast<uint32_t>(std::hash<std::string>{}(t.name)));
    for (int i = 0; i < kViewsPerType; ++i) {
      const View v = renderView(t, 0, gen);
      const cv::Point2d given = offsetPoint(gen, v.truth.centre, kMaxCentreOffsetPx);
      score(t, v, given, typeTrue);
      score(*same, v, given, typeSuggested);
    }
    std::printf("%-36s %9d/%-2d %9d/%-2d\n", t.name.c_str(), typeTrue.hits, typeTrue.images,
                typeSuggested.hits, typeSuggested.images);
    for (const auto& [from, to] :
         {std::pair{&typeTrue, &byTrue}, {&typeSuggested, &bySuggestion}}) {
      to->images += from->images;
      to->hits += from->hits;
      to->nearHits += from->nearHits;
      to->errors.insert(to->errors.end(), from->errors.begin(), from->errors.end());
    }
  }
  std::printf("%-36s %11.1f%% %11.1f%%   (valve within %.1f deg)\n", "all", 100.0 * share(byTrue),
              100.0 * share(bySuggestion), kAngleToleranceDeg);
  std::printf("%-36s %11.1f%% %11.1f%%   (within %.1f deg)\n", "", 100.0 * nearShare(byTrue),
              100.0 * nearShare(bySuggestion), kNearToleranceDeg);
  std::printf("%-36s %10.3fdeg %9.3fdeg\n", "median error", medianOf(byTrue.errors),
              medianOf(bySuggestion.errors));

  ASSERT_GT(bySuggestion.images, 0);
  EXPECT_GE(share(byTrue), 0.99);
  EXPECT_GE(share(bySuggestion), kSuggestedShareFloor);
  EXPECT_GE(nearShare(bySuggestion), kSuggestedNearShareFloor);
}

}  // namespace
}  // namespace hubvalve::accuracy
