// The valve finder on new images of taught wheel types, against the rendered truth.
//
// Each type (spoke count, shape, cap look, image size and station all varied)
// is taught once through the plug-in and read back as a model folder; then
// new images of the types, at random rotations, places and exposures, are
// searched with the hub centre given (off by up to 3 px) or not, with the
// station background and without. The figures are printed as tables and kept
// in docs/accuracy.md.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "finder/locate/valve_finder.h"
#include "finder/recognise/wheel_recogniser.h"
#include "tests/accuracy/quiet_application.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve::accuracy {
namespace {

constexpr uint32_t kSuiteSeed = 20261219;
constexpr int kTypeCount = 24;
constexpr int kViewCount = 320;
constexpr double kMaxCentreOffsetPx = 3.0;

// The goals.
constexpr double kAngleToleranceDeg = 0.5;
constexpr double kMedianAngleGoalDeg = 0.1;
constexpr double kCentreTolerancePx = 1.0;
constexpr double kShareGoal = 0.99;

struct Taught {
  QTemporaryDir library;
  std::vector<TaughtType> types;
  std::vector<std::string> errors;
};

// Teaching is the same for both tests: seeded, into a temporary library. CTest
// runs the two tests as processes side by side, so each stores its backgrounds
// under ids of its own (one removing a file the other still reads lost the model).
void teachAll(Taught& taught, int firstBackgroundId) {
  hubvalve_test::startQuietApplication();
  ASSERT_TRUE(taught.library.isValid());
  TeachSetup setup;
  setup.libraryDir = taught.library.path();
  setup.backgroundId = firstBackgroundId;
  TypeDraw draw;
  draw.count = kTypeCount;
  taught.types = teachRandomTypes(kSuiteSeed, draw, setup, taught.errors);
}

// Every type teaches a model, and the model's numbers agree with the type's
// truth: what the finder starts from is right.
TEST(FinderAccuracy, EveryTypeTeachesAModelThatAgreesWithItsTruth) {
  Taught taught;
  teachAll(taught, 730500);
  for (const std::string& e : taught.errors) {
    ADD_FAILURE() << e;
  }
  for (const TaughtType& t : taught.types) {
    SCOPED_TRACE(t.name);
    const TaughtModel& m = t.model;
    EXPECT_EQ(m.name, t.name);
    EXPECT_EQ(m.imageSize, t.station.imageSize);
    EXPECT_EQ(m.barNum, t.type.spokeCount);
    // The plug-in truncates the valve's column.
    const double column = synth::stripColumn(t.teachTruth.valveAngleDeg);
    EXPECT_LE(std::abs(std::remainder(m.valveOffset - column, 3600.0)), 1.0);
    EXPECT_NEAR(m.valveDis, t.teachTruth.valveDistance, 1.0);
    EXPECT_FALSE(m.baseImage.empty());
    EXPECT_FALSE(m.weightMat.empty());
  }
}

struct Mode {
  const char* name;
  bool givenCentre;
  bool background;
  bool exactCentre = false;  // the rendered centre itself, not refined: the valve
                             // measurement alone, beside the goals (not one of them)
};
const Mode kModes[] = {
    {"given centre, background", true, true},      {"given centre, no background", true, false},
    {"found centre, background", false, true},     {"found centre, no background", false, false},
    {"exact centre (no goal)", true, false, true},
};
constexpr int kModeCount = sizeof kModes / sizeof kModes[0];

struct Result {
  int view = 0;
  int type = 0;
  bool ok = false;
  std::string why;
  double angleErrorDeg = 180.0;  // found minus rendered
  double centreErrorPx = 1e9;
  double truthAngleDeg = 0.0;  // the rendered valve's
  ValveFind found;
};

Result findOne(const ValveMatcher& matcher, const TaughtType& t, const View& v, const Mode& mode,
               cv::Point2d givenCentre) {
  Result r;
  FindOptions options;
  if (mode.givenCentre) {
    options.centre = mode.exactCentre ? v.truth.centre : givenCentre;
    options.refineCentre = !mode.exactCentre;
  }
  if (mode.background) {
    options.background = t.background;
  }
  r.truthAngleDeg = v.truth.valveAngleDeg;
  r.ok = matcher.find(v.image, options, r.found, r.why);
  if (r.ok) {
    r.angleErrorDeg = angleDifferenceDeg(r.found.valveAngleDeg, v.truth.valveAngleDeg);
    r.centreErrorPx = cv::norm(r.found.centre - v.truth.centre);
  }
  return r;
}

bool angleHit(const Result& r) {
  return r.ok && std::abs(r.angleErrorDeg) <= kAngleToleranceDeg;
}
bool centreHit(const Result& r) {
  return r.ok && r.centreErrorPx <= kCentreTolerancePx;
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0.0;
  }
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Medians over every image (a refusal counts as the worst error); maxima over
// the images where something was found.
struct ModeFigures {
  int images = 0, found = 0, angleHits = 0, centreHits = 0;
  double medianAngle = 0, maxAngle = 0, medianCentre = 0, maxCentre = 0;
};

ModeFigures figuresOf(const std::vector<Result>& results) {
  ModeFigures f;
  std::vector<double> angles, centres;
  for (const Result& r : results) {
    ++f.images;
    f.angleHits += angleHit(r);
    f.centreHits += centreHit(r);
    angles.push_back(r.ok ? std::abs(r.angleErrorDeg) : 180.0);
    centres.push_back(r.ok ? r.centreErrorPx : 1e9);
    if (r.ok) {
      ++f.found;
      f.maxAngle = std::max(f.maxAngle, std::abs(r.angleErrorDeg));
      f.maxCentre = std::max(f.maxCentre, r.centreErrorPx);
    }
  }
  f.medianAngle = median(angles);
  f.medianCentre = median(centres);
  return f;
}

// Why a miss missed: a valve place some periods off means the valve template
// preferred another window (the score and margin say how close it was); an
// error within the right window is the measurement; a centre far off drags the
// angle with it.
// The valve template's score at the rendered valve's column, when the finder gave its scores.
double scoreAtTruth(const Result& r) {
  const std::vector<float>& scores = r.found.scoreByColumn;
  if (scores.empty()) {
    return std::nan("");
  }
  const int n = static_cast<int>(scores.size());
  const int column = static_cast<int>(std::lround(r.truthAngleDeg / 360.0 * n)) % n;
  return scores[column];
}

std::string causeOf(const Result& r, const TaughtType& t) {
  if (!r.ok) {
    return "refused: " + r.why;
  }
  char text[240];
  const double period = 360.0 / t.type.spokeCount;
  const long places = std::lround(r.angleErrorDeg / period);
  if (places != 0 && std::abs(r.angleErrorDeg - places * period) < 0.5 * period) {
    std::snprintf(text, sizeof text,
                  "wrong window: the place %+ld periods away won (score %.3f, margin %.3f; the "
                  "valve's own place scored %.3f)",
                  places, r.found.score, r.found.margin, scoreAtTruth(r));
  } else if (r.centreErrorPx > kCentreTolerancePx) {
    std::snprintf(text, sizeof text, "centre %.2f px off (%s)", r.centreErrorPx,
                  r.found.centreSource == CentreSource::kFound ? "found" : "refined or given");
  } else {
    std::snprintf(text, sizeof text,
                  "right window, angle off by %.3f deg (score %.3f, margin %.3f)", r.angleErrorDeg,
                  r.found.score, r.found.margin);
  }
  return text;
}

void printFigures(const std::vector<Result> (&byMode)[kModeCount]) {
  std::printf("\n%-30s %6s %6s %9s %9s %9s %8s %9s %9s\n", "mode", "images", "found", "<=0.5deg",
              "median", "max", "<=1px", "median", "max");
  for (int m = 0; m < kModeCount; ++m) {
    const ModeFigures f = figuresOf(byMode[m]);
    std::printf("%-30s %6d %6d %8.1f%% ", kModes[m].name, f.images, f.found,
                100.0 * f.angleHits / f.images);
    if (2 * f.found > f.images) {
      std::printf("%7.3fdeg %7.2fdeg ", f.medianAngle, f.maxAngle);
    } else {
      std::printf("%9s %9s ", "-", "-");
    }
    std::printf("%7.1f%% ", 100.0 * f.centreHits / f.images);
    if (2 * f.found > f.images) {
      std::printf("%7.3fpx %7.2fpx\n", f.medianCentre, f.maxCentre);
    } else {
      std::printf("%9s %9s\n", "-", "-");
    }
  }
}

// Valve hits by spoke shape and cap look, per mode: where the weak spots are.
void printByKind(const std::vector<Result> (&byMode)[kModeCount],
                 const std::vector<TaughtType>& types) {
  std::map<std::string, std::vector<int>> hits, counts;
  for (int m = 0; m < kModeCount; ++m) {
    for (const Result& r : byMode[m]) {
      const synth::WheelType& type = types[r.type].type;
      for (const std::string& key :
           {std::string("shape ") + synth::spokeShapeName(type.spokeShape),
            std::string("cap ") + synth::valveCapLookName(type.valveLook)}) {
        hits[key].resize(kModeCount);
        counts[key].resize(kModeCount);
        hits[key][m] += angleHit(r) && centreHit(r);
        ++counts[key][m];
      }
    }
  }
  std::printf("\nvalve and centre both within tolerance, by kind (one column per mode above)\n");
  for (const auto& [key, h] : hits) {
    std::printf("%-16s", key.c_str());
    for (int m = 0; m < kModeCount; ++m) {
      std::printf(" %4d/%-4d", h[m], counts[key][m]);
    }
    std::printf("\n");
  }
}

// The goals: valve within 0.5 degrees on 99 % of images with a median error of
// at most 0.1 degrees, and the centre within 1 px on 99 %, in every mode.
TEST(FinderAccuracy, FindsTheValveAndCentreOnNewImages) {
  Taught taught;
  teachAll(taught, 732000);
  ASSERT_TRUE(taught.errors.empty()) << taught.errors.front();
  ASSERT_FALSE(taught.types.empty());
  std::vector<ValveMatcher> matchers;
  for (const TaughtType& t : taught.types) {
    matchers.emplace_back(t.model);
  }

  std::vector<Result> byMode[kModeCount];
  for (std::vector<Result>& results : byMode) {
    results.resize(kViewCount);
  }
  // Views are independent (a seed each) and matchers immutable: render and
  // search on a few threads, one image in memory per thread.
  const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      for (int i = w; i < kViewCount; i += threads) {
        std::mt19937 gen(kSuiteSeed + 7919u * static_cast<uint32_t>(i + 1));
        const int typeIndex = i % static_cast<int>(taught.types.size());
        const TaughtType& t = taught.types[typeIndex];
        const View v = renderView(t, typeIndex, gen);
        const cv::Point2d given = offsetPoint(gen, v.truth.centre, kMaxCentreOffsetPx);
        for (int m = 0; m < kModeCount; ++m) {
          Result r = findOne(matchers[typeIndex], t, v, kModes[m], given);
          r.view = i;
          r.type = typeIndex;
          byMode[m][i] = std::move(r);
        }
      }
    });
  }
  for (std::thread& th : pool) {
    th.join();
  }

  printFigures(byMode);
  printByKind(byMode, taught.types);
  std::printf("\nmisses\n");
  for (int m = 0; m < kModeCount; ++m) {
    for (const Result& r : byMode[m]) {
      if (!angleHit(r) || !centreHit(r)) {
        const TaughtType& t = taught.types[r.type];
        std::printf("view %3d %-40s %-28s valve %+8.3f° centre %6.2f px: %s\n", r.view,
                    t.name.c_str(), kModes[m].name, r.angleErrorDeg, r.centreErrorPx,
                    causeOf(r, t).c_str());
      }
    }
  }

  for (int m = 0; m < kModeCount; ++m) {
    if (kModes[m].exactCentre) {
      continue;
    }
    SCOPED_TRACE(kModes[m].name);
    const ModeFigures f = figuresOf(byMode[m]);
    EXPECT_GE(f.angleHits, kShareGoal * f.images);
    EXPECT_LE(f.medianAngle, kMedianAngleGoalDeg);
    EXPECT_GE(f.centreHits, kShareGoal * f.images);
  }
}

// Wheels drawn larger or smaller than taught, as hubvalve-find and the find
// plug-in search them with the model named: the centre given 3 px off and
// refined, the ring's scale as the hint. Six scales are development, six
// (in between and at the ends) held out: nothing is set on them.
TEST(FinderAccuracy, FindsTheValveOnWheelsOfAnotherSize) {
  Taught taught;
  teachAll(taught, 733000);
  ASSERT_TRUE(taught.errors.empty()) << taught.errors.front();
  ASSERT_FALSE(taught.types.empty());
  std::vector<TaughtModel> models;
  for (const TaughtType& t : taught.types) {
    models.push_back(t.model);
  }
  const ModelLibrary library(std::move(models));
  const double scales[2][6] = {{0.92, 0.95, 0.98, 1.02, 1.05, 1.08},
                               {0.90, 0.935, 0.965, 1.035, 1.065, 1.10}};
  constexpr int kViews = 240;
  struct Sized {
    bool counted = false, ok = false;
    double angleErrorDeg = 180, scaleError = 1;
  };
  std::vector<Sized> results(kViews);
  const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      for (int i = w; i < kViews; i += threads) {
        std::mt19937 gen(kSuiteSeed * 3u + 7919u * static_cast<uint32_t>(i + 1));
        const int typeIndex = i % static_cast<int>(taught.types.size());
        TaughtType t = taught.types[typeIndex];
        const double scale = scales[(i / 6) % 2][i % 6];
        t.type = scaledType(t.type, scale);
        // A wheel the image cannot hold is no case for the finder.
        if (2 * t.type.tyreRadius + 4 >=
            std::min(t.station.imageSize.width, t.station.imageSize.height)) {
          continue;
        }
        const View v = renderView(t, typeIndex, gen);
        FindOptions options;
        options.centre = offsetPoint(gen, v.truth.centre, kMaxCentreOffsetPx);
        options.background = t.background;
        options.scaleHint = [&library, typeIndex](const cv::Mat& image, cv::Point2d centre) {
          return library.ringScale(typeIndex, image, centre);
        };
        Sized& r = results[static_cast<size_t>(i)];
        r.counted = true;
        ValveFind found;
        std::string why;
        r.ok = library.matcher(typeIndex).find(v.image, options, found, why);
        if (r.ok) {
          r.angleErrorDeg =
              std::abs(angleDifferenceDeg(found.valveAngleDeg, v.truth.valveAngleDeg));
          r.scaleError = std::abs(found.scale - v.truth.valveDistance /
                                                    taught.types[typeIndex].type.valveDistance());
        }
      }
    });
  }
  for (std::thread& th : pool) {
    th.join();
  }
  std::printf("\nwheels of another size   images  <=0.5deg  median    scale within 0.5 %%\n");
  int hits[2] = {0, 0}, scaleHits[2] = {0, 0}, counted[2] = {0, 0};
  for (int h = 0; h < 2; ++h) {
    std::vector<double> errors;
    for (int i = 0; i < kViews; ++i) {
      const Sized& r = results[static_cast<size_t>(i)];
      if (r.counted && (i / 6) % 2 == h) {
        ++counted[h];
        hits[h] += r.ok && r.angleErrorDeg <= kAngleToleranceDeg;
        scaleHits[h] += r.ok && r.scaleError <= 0.005;
        errors.push_back(r.angleErrorDeg);
      }
    }
    std::sort(errors.begin(), errors.end());
    std::printf("%-24s %6d %8.1f%% %7.3fdeg %8.1f%%\n",
                h == 0 ? "development scales" : "held-out scales", counted[h],
                100.0 * hits[h] / std::max(1, counted[h]),
                errors.empty() ? 0.0 : errors[errors.size() / 2],
                100.0 * scaleHits[h] / std::max(1, counted[h]));
    for (int i = 0; i < kViews; ++i) {
      const Sized& r = results[static_cast<size_t>(i)];
      if (r.counted && (i / 6) % 2 == h && !(r.ok && r.angleErrorDeg <= kAngleToleranceDeg)) {
        std::printf("  miss: view %d %s at %.3f: valve off by %.2f deg\n", i,
                    taught.types[i % taught.types.size()].name.c_str(), scales[h][i % 6],
                    r.angleErrorDeg);
      }
    }
  }
  EXPECT_GE(hits[0], kShareGoal * counted[0]);
  EXPECT_GE(scaleHits[0], kShareGoal * counted[0]);
}

}  // namespace
}  // namespace hubvalve::accuracy
