// The held-out POV-Ray set: wheels modelled in 3-D on a roller conveyor and
// rendered by a physical renderer under a perspective camera off the wheels'
// axes (tests/data/povray/README.md). Nothing in the finder was set on these
// images; the suite reports what it measures and holds the figures to floors
// a little under what was measured when the set was made (docs/accuracy.md).
//
// Per image: the centre found with no guess (with the station background and
// without) against the hub face's projected centre, and how far refining the
// hub's own centre moves it. Per turned view: with the model taught from the
// type's teach view through the plug-in, the valve within 0.5 degrees about the
// hub's centre, with the model named (recognition among all five types) and
// with it given.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "finder/geometry/wheel_centre.h"
#include "finder/locate/valve_finder.h"
#include "finder/recognise/wheel_recogniser.h"
#include "tests/accuracy/quiet_application.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve::accuracy {
namespace {

constexpr double kValveToleranceDeg = 0.5;
// Floors under what the set gave when it was rendered and measured
// (docs/accuracy.md): they catch a regression, they are no goal. The valve
// figure is low: three of the five types' teach runs give no classification
// model (the plug-in's background step), so only two types can be named.
constexpr double kCentreMedianFloorPx = 0.5;
constexpr double kRefineMoveFloorPx = 0.5;
constexpr double kValveNamedFloor = 0.12;
constexpr double kValveGivenFloor = 0.5;

cv::Point2d point(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  return {a.at(0).toDouble(), a.at(1).toDouble()};
}

synth::Circle circle(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  return {a.at(0).toDouble(), a.at(1).toDouble(), a.at(2).toDouble()};
}

struct Shot {
  std::string file, type;
  bool teach = false;
  cv::Mat image;
  cv::Point2d hub, tyre, valve;
  double valveAngleDeg = 0, parallaxPx = 0;
  synth::Circle valveRoi, spokeRoi;
};

struct Set {
  cv::Mat background;
  std::vector<std::string> types;
  std::vector<int> spokes;
  std::vector<Shot> shots;
};

bool loadSet(Set& set, std::string& why) {
  // Another rendering (another seed: scripts/render-povray.sh DIR SEED) may be named instead.
  const char* other = std::getenv("HUBVALVE_POVRAY_DIR");
  const std::string dir = other && *other ? other : HUBVALVE_POVRAY_DIR;
  QFile f(QString::fromStdString(dir + "/truth.json"));
  if (!f.open(QIODevice::ReadOnly)) {
    why = "cannot read " + dir + "/truth.json";
    return false;
  }
  const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
  set.background = cv::imread(dir + "/" + root.value("background").toString().toStdString(),
                              cv::IMREAD_GRAYSCALE);
  for (const QJsonValue& t : root.value("types").toArray()) {
    set.types.push_back(t.toObject().value("name").toString().toStdString());
    set.spokes.push_back(t.toObject().value("spokes").toInt());
  }
  for (const QJsonValue& v : root.value("images").toArray()) {
    const QJsonObject o = v.toObject();
    Shot s;
    s.file = o.value("image").toString().toStdString();
    s.type = o.value("type").toString().toStdString();
    s.teach = o.value("teach").toBool();
    s.image = cv::imread(dir + "/" + s.file, cv::IMREAD_GRAYSCALE);
    s.hub = point(o.value("hubCentre"));
    s.tyre = point(o.value("tyreCentre"));
    s.valve = point(o.value("valvePoint"));
    s.valveAngleDeg = o.value("valveAngleDeg").toDouble();
    s.parallaxPx = o.value("parallaxPx").toDouble();
    s.valveRoi = circle(o.value("valveRoi"));
    s.spokeRoi = circle(o.value("spokeRoi"));
    if (s.image.empty()) {
      why = "cannot read " + s.file;
      return false;
    }
    set.shots.push_back(s);
  }
  if (set.background.empty() || set.shots.empty()) {
    why = "no background or no images";
    return false;
  }
  return true;
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double share(int n, int of) {
  return of > 0 ? double(n) / of : 0.0;
}

TEST(PovraySet, CentreAndValveOnHeldOutRenders) {
  hubvalve_test::startQuietApplication();
  Set set;
  std::string why;
  ASSERT_TRUE(loadSet(set, why)) << why;

  // Centres: found with and without the background, and refined from the hub's own.
  std::vector<double> foundErr, foundNoBgErr, tyreErr, refineMove, parallax, edgeUsed;
  int notFound = 0;
  for (const Shot& s : set.shots) {
    parallax.push_back(s.parallaxPx);
    const std::optional<WheelCircle> found = findWheelCentre(s.image, set.background, 0);
    const std::optional<WheelCircle> alone = findWheelCentre(s.image, cv::Mat(), 0);
    const std::optional<WheelCircle> refined = refineWheelCentre(s.image, s.hub, set.background, 0);
    notFound += (found ? 0 : 1) + (alone ? 0 : 1);
    if (found) {
      foundErr.push_back(cv::norm(found->centre - s.hub));
      tyreErr.push_back(cv::norm(found->tyreCentre - s.tyre));
      edgeUsed.push_back(found->edgeUsed);
    }
    if (alone) {
      foundNoBgErr.push_back(cv::norm(alone->centre - s.hub));
    }
    refineMove.push_back(refined ? cv::norm(refined->centre - s.hub) : 99.0);
  }
  std::printf("povray centres, %zu images: tyre-to-hub parallax median %.2f px, max %.2f px\n",
              set.shots.size(), median(parallax),
              *std::max_element(parallax.begin(), parallax.end()));
  std::printf(
      "  found (background): median %.2f px, max %.2f px from the hub; tyre centre median "
      "%.2f px from the tyre's; edge used median %.2f\n",
      median(foundErr),
      foundErr.empty() ? 0.0 : *std::max_element(foundErr.begin(), foundErr.end()), median(tyreErr),
      median(edgeUsed));
  std::printf(
      "  found (no background): median %.2f px, max %.2f px; not found %d of %zu\n",
      median(foundNoBgErr),
      foundNoBgErr.empty() ? 0.0 : *std::max_element(foundNoBgErr.begin(), foundNoBgErr.end()),
      notFound, 2 * set.shots.size());
  std::printf("  refined from the hub's centre: moved median %.2f px, max %.2f px\n",
              median(refineMove), *std::max_element(refineMove.begin(), refineMove.end()));

  // Models taught from the teach views through the plug-in.
  QTemporaryDir library;
  ASSERT_TRUE(library.isValid());
  TeachSetup setup;
  setup.libraryDir = library.path();
  setup.backgroundId = 731700;
  std::vector<TaughtModel> models;
  for (size_t i = 0; i < set.types.size(); ++i) {
    const auto teach = std::find_if(set.shots.begin(), set.shots.end(), [&](const Shot& s) {
      return s.teach && s.type == set.types[i];
    });
    ASSERT_NE(teach, set.shots.end()) << set.types[i];
    TeachCircles circles{teach->hub, teach->valveRoi, teach->spokeRoi, set.spokes[i]};
    TaughtType t;
    ASSERT_TRUE(teachImage(teach->image, set.background, circles, set.types[i], int(i),
                           2026u + uint32_t(i), setup, t, why))
        << set.types[i] << ": " << why;
    models.push_back(t.model);
  }
  const ModelLibrary lib(models);
  for (const std::string& w : lib.warnings()) {
    std::printf("  library: %s\n", w.c_str());
  }

  int views = 0, named = 0, namedWrong = 0, namedValve = 0, givenValve = 0, centreFound = 0;
  int valveAboutHub = 0, wrongValve = 0;
  std::vector<double> namedAngleErr;
  std::vector<std::string> unknownWhy;
  for (const Shot& s : set.shots) {
    if (s.teach) {
      continue;
    }
    ++views;
    const int truthIndex = lib.indexOf(s.type);
    FindOptions options;
    options.background = set.background;
    const Recognition r = lib.recognise(s.image, options);
    if (r.centreSource == CentreSource::kFound) {
      ++centreFound;
    }
    if (r.modelIndex < 0) {
      unknownWhy.push_back(s.file + ": " + r.why);
    }
    if (r.modelIndex >= 0) {
      ++named;
      if (r.modelIndex != truthIndex) {
        ++namedWrong;
      } else if (r.find && r.found()) {
        // Only a valve the verdict reports counts; one reported 2 degrees or
        // more off is a wrong answer the line would act on.
        const double err = std::abs(angleDifferenceDeg(r.find->valveAngleDeg, s.valveAngleDeg));
        namedAngleErr.push_back(err);
        namedValve += err <= kValveToleranceDeg ? 1 : 0;
        wrongValve += err >= 2.0 ? 1 : 0;
      }
    }
    // The model given, no centre: the valve finder alone.
    ValveFind f;
    std::string whyNot;
    if (lib.matcher(truthIndex).find(s.image, options, f, whyNot)) {
      givenValve +=
          std::abs(angleDifferenceDeg(f.valveAngleDeg, s.valveAngleDeg)) <= kValveToleranceDeg;
    }
    // About the hub's own centre: the valve place alone.
    if (lib.matcher(truthIndex).locate(s.image, s.hub, CentreSource::kGiven, f, whyNot)) {
      valveAboutHub +=
          std::abs(angleDifferenceDeg(f.valveAngleDeg, s.valveAngleDeg)) <= kValveToleranceDeg;
    }
  }
  std::printf("povray valves, %d turned views of %zu types, no centre given:\n", views,
              set.types.size());
  std::printf(
      "  model named %.0f %% (wrong %d), valve within %.1f deg with the model named %.0f %% "
      "(angle error median %.2f deg, 2 deg or more off %d), centre found %.0f %%\n",
      100 * share(named, views), namedWrong, kValveToleranceDeg, 100 * share(namedValve, views),
      median(namedAngleErr), wrongValve, 100 * share(centreFound, views));
  std::printf("  model given: valve within %.1f deg %.0f %%; about the hub's true centre %.0f %%\n",
              kValveToleranceDeg, 100 * share(givenValve, views),
              100 * share(valveAboutHub, views));

  for (const std::string& w : unknownWhy) {
    std::printf("  unknown: %s\n", w.c_str());
  }

  // Each view with its own model named and with every other one, the hub's
  // centre given: the named verdict.
  int ownFound = 0, ownValve = 0, ownWrong = 0, otherNamed = 0, otherFound = 0;
  std::map<std::string, int> refusals;
  for (const Shot& s : set.shots) {
    if (s.teach) {
      continue;
    }
    const int truthIndex = lib.indexOf(s.type);
    FindOptions options;
    options.background = set.background;
    options.centre = s.hub;
    for (int m = 0; m < lib.size(); ++m) {
      RecogniseOptions one;
      one.onlyModel = m;
      const Recognition r = lib.recognise(s.image, options, one);
      if (m != truthIndex) {
        ++otherNamed;
        otherFound += r.found();
        continue;
      }
      if (!r.found()) {
        ++refusals[r.reason];
        continue;
      }
      ++ownFound;
      const double err = std::abs(angleDifferenceDeg(r.find->valveAngleDeg, s.valveAngleDeg));
      ownValve += err <= kValveToleranceDeg;
      ownWrong += err > 3.0;
    }
  }
  std::printf(
      "  model named, hub centre given: found %d of %d (valve within %.1f deg %d, more than 3 deg "
      "off %d); other models named, found %d of %d; refused:",
      ownFound, views, kValveToleranceDeg, ownValve, ownWrong, otherFound, otherNamed);
  for (const auto& [reason, count] : refusals) {
    std::printf(" %s %d;", reason.c_str(), count);
  }
  std::printf("\n");

  // With a model named, no valve of another type and no wrong valve as found.
  EXPECT_EQ(otherFound, 0);
  EXPECT_EQ(ownWrong, 0);
  EXPECT_EQ(notFound, 0);
  EXPECT_LT(median(foundErr), kCentreMedianFloorPx);
  EXPECT_LT(median(refineMove), kRefineMoveFloorPx);
  EXPECT_EQ(namedWrong, 0);
  EXPECT_EQ(wrongValve, 0);
  EXPECT_GE(share(namedValve, views), kValveNamedFloor);
  EXPECT_GE(share(givenValve, views), kValveGivenFloor);
}

}  // namespace
}  // namespace hubvalve::accuracy
