// Whole-run accuracy on rendered wheels with known geometry.
//
// Each case renders a wheel (3 to 12 spokes, random size, place, spoke shape,
// valve angle, lighting and noise) and its station background, runs algEg in
// process through the substitute host with classification on, and compares
// what the plug-in published with the rendered truth. The figures are printed
// as a table and summarised in docs/accuracy.md.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointF>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "background/foreground_steps.h"
#include "background/run_random.h"
#include "host/roi_data.h"
#include "plugin/alg_eg.h"
#include "tests/accuracy/quiet_application.h"
#include "tools/host/substitute_host.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

using synth::Station;
using synth::Wheel;
using synth::WheelCase;
using synth::WheelTruth;

// Cases are rendered on several threads, then judged one after another. Judging runs the plug-in,
// compares its published offsets with the truth, and repeats the wheel fit from the same random
// seed so the weight map can be read in the crop's own coordinates. Each RenderedCase yields a
// CaseResult, and the results are gathered in a Summary. Offsets are held to a limit in every
// case, while circle and weight misses are counted and a small share is tolerated.
constexpr int kCaseCount = 300;
constexpr uint32_t kSuiteSeed = 20261218;
constexpr int kBackgroundThresh = 15;
constexpr int kFirstBackgroundId = 730000;  // clear of the ids other tests write
// Must equal the width workingSize() returns: toWorking() scales columns by this constant but rows
// by the height workingSize() gave.
constexpr int kWorkingWidth = 416;
// Columns in a full turn, so one column is 0.1 degrees.
constexpr int kAngleNum = 3600;
constexpr float kWeightFloor = 20.0f;

// renderCase() draws an index from 0 to 3, so a size added here is not used until that bound grows
// too.
const cv::Size kImageSizes[] = {{1280, 1024}, {1024, 768}, {800, 600}, {1600, 1200}};

struct RenderedCase {
  int index = 0;
  uint32_t randSeed = 0;  // seeds rand() for the plug-in's robust fit and for our replay of it
  Station station;
  WheelCase wheelCase;
  WheelTruth truth;
  cv::Mat image;
  cv::Mat background;
};

// The plug-in's wheel circle at working scale.
struct FittedCircle {
  bool found = false;
  float radius = 0.0f;
  cv::Point2f centre;
  // Working-scale height, set even when no circle is found, because evaluate() still converts the
  // true centre with it.
  int newH = 0;
};

struct CaseResult {
  int index = 0;
  int spokes = 0;
  const char* shape = "";
  cv::Size size;
  bool runOk = false;
  double valveAngleDeg = 0.0;
  int valveOffset = 0;
  double valveError = 0.0;  // published minus rendered column
  // True when the drawn spoke region is not on the spoke just before the valve; this widens
  // withinLimit.
  bool followingSpoke = false;
  int withinOffset = 0;
  double withinError = 0.0;  // published minus rendered column
  double withinLimit = 0.0;
  FittedCircle circle;
  double radiusError = 0.0;  // working-scale pixels
  double centreError = 0.0;
  int spokesKept = 0;  // spokes with weight along their span
  float valveWeightMax = 0.0f;
  // Stays false when there is no circle or no usable weight map. Without it, the default
  // valveWeightMax of 0 would look like a cleared valve.
  bool weightChecked = false;
};

// Each case has its own generator seeded from its index, so the result does not depend on thread
// count or order. The order of draws matters: one added in the middle changes everything drawn
// after it.
RenderedCase renderCase(int index) {
  std::mt19937 gen(kSuiteSeed + 7919u * static_cast<uint32_t>(index));
  RenderedCase c;
  c.index = index;
  c.randSeed = gen();
  const cv::Size size = kImageSizes[synth::uniformInt(gen, 0, 3)];
  c.station = synth::randomStation(gen, size);
  // Spoke counts cycle through 3 to 12, so 300 cases give 30 wheels of each count.
  c.wheelCase = synth::randomWheelCase(gen, c.station, 3 + index % 10);
  c.truth = synth::wheelTruth(c.wheelCase);
  c.image = synth::renderWheel(c.station, c.wheelCase.wheel, gen());
  // A seed of its own, drawn after the wheel image's, so the two renders do not share one.
  c.background = synth::renderBackground(c.station, gen());
  return c;
}

// Rendering is the slow part and independent per case; the plug-in runs one at a time.
std::vector<RenderedCase> renderAll() {
  // Sized before the threads start, so each writes only its own elements and no lock is needed.
  std::vector<RenderedCase> cases(kCaseCount);
  // hardware_concurrency() may return 0 when the count is unknown; the outer max still leaves one
  // thread.
  const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&cases, t, threads] {
      // Strided split: with 8 threads, thread 2 renders cases 2, 10, 18 and so on.
      for (int i = t; i < kCaseCount; i += threads) {
        cases[i] = renderCase(i);
      }
    });
  }
  for (std::thread& th : pool) {
    th.join();
  }
  return cases;
}

QVariant circleRegion(const synth::Circle& c, cv::Size imageSize) {
  HV_DETECTOR_ROI_DATA roi;
  RoiShape shape;
  shape.shapeType = kRoiShapeCircle;
  shape.params = {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.r)};
  roi.regions.append(QList<RoiShape>{shape});
  // The mask stays all zero; the circle is described only by the shape's parameters, in the order
  // x, y, radius.
  roi.regionMat = cv::Mat::zeros(imageSize, CV_8UC1);
  QVariant v;
  v.setValue(roi);
  return v;
}

// The folder must be the one SetUpTestSuite() creates, since cv::imwrite does not make
// directories.
QString backgroundPath(int id) {
  return QCoreApplication::applicationDirPath() + QString("/backGround/%1.BMP").arg(id);
}

// Runs the plug-in as the host does, with its background stored beside the executable.
bool runPlugin(const RenderedCase& c, SubstituteParamChannel& channel) {
  // The same id names the background file and the image record, and differs from case to case.
  const int id = kFirstBackgroundId + c.index;
  const QString path = backgroundPath(id);
  if (!cv::imwrite(path.toStdString(), c.background)) {
    ADD_FAILURE() << "cannot write " << path.toStdString();
    return false;
  }
  SubstituteImageSource source;
  source.record.id = id;
  source.record.name = QString("case-%1").arg(c.index);
  source.record.image = c.image;
  const cv::Size size = c.image.size();
  channel.inputs["ROI"] = circleRegion(c.truth.valveRoi, size);
  channel.inputs["barROI"] = circleRegion(c.truth.spokeRoi, size);
  channel.inputs["barNum"] = c.wheelCase.wheel.spokeCount;
  channel.inputs["flagCircle"] = 0;
  channel.inputs["backgroundThresh"] = kBackgroundThresh;
  channel.inputs["ifClasify"] = 1;
  channel.inputs["ibackground"] = 1;
  channel.inputs["center"] = QPointF(c.truth.centre.x, c.truth.centre.y);
  algEg alg;
  // Seeded directly before the run, so that replayWheelCircle() can start from the same rand()
  // state.
  hubvalve::seedRunRandom(c.randSeed);
  const bool ok = alg.run(&source, &channel);
  // Removed whether or not the run succeeded, so backgrounds do not pile up beside the executable.
  QFile::remove(path);
  return ok;
}

// The foreground extraction's wheel circle, drawn with the same rand() sequence
// as the plug-in's run, so it is the circle the plug-in cut its disc with.
FittedCircle replayWheelCircle(const RenderedCase& c) {
  FittedCircle fit;
  const cv::Size working = workingSize(c.image.size());
  fit.newH = working.height;
  cv::Mat small;
  cv::resize(c.image, small, working, 0, 0, cv::INTER_LINEAR);
  hubvalve::seedRunRandom(c.randSeed);
  fit.found = findWheelCircle(small, c.background, kBackgroundThresh, fit.radius, fit.centre);
  return fit;
}

// Image pixel to working-scale pixel, as INTER_LINEAR maps pixel centres.
cv::Point2d toWorking(cv::Point2d p, cv::Size imageSize, int newH) {
  // For a 1280 wide image sx is 0.325, so the middle, 639.5, maps to 640 * 0.325 - 0.5 = 207.5,
  // the middle of 416 columns.
  const double sx = double(kWorkingWidth) / imageSize.width;
  const double sy = double(newH) / imageSize.height;
  return {(p.x + 0.5) * sx - 0.5, (p.y + 0.5) * sy - 0.5};
}

// Top-left corner of the plug-in's foreground crop in working-scale pixels.
cv::Point cropOrigin(const FittedCircle& fit) {
  const float r = fit.radius + 1.0f;
  // With centre 200.4 and radius 150.2, r is 151.2 and 50.2 truncates to 50. A wheel reaching past
  // the left or top edge gives a negative value, which is clamped to 0.
  const int x0 = static_cast<int>(fit.centre.x - r + 1.0f);
  const int y0 = static_cast<int>(fit.centre.y - r + 1.0f);
  return {std::max(x0, 0), std::max(y0, 0)};
}

// Reads the nearest pixel. A point outside the map counts as weight 0, which is a loss on a spoke
// but passes as clear on the collar.
float weightAt(const cv::Mat& weight, cv::Point2d p) {
  const cv::Point q(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  return cv::Rect(0, 0, weight.cols, weight.rows).contains(q) ? weight.at<float>(q) : 0.0f;
}

// Spokes keep weight along the middle of their span; the valve's collar has none.
void checkWeights(const RenderedCase& c, const cv::Mat& weight, CaseResult& r) {
  const Wheel& w = c.wheelCase.wheel;
  const cv::Point origin = cropOrigin(r.circle);
  auto inCrop = [&](cv::Point2d imagePoint) {
    return toWorking(imagePoint, c.image.size(), r.circle.newH) - cv::Point2d(origin);
  };
  for (int k = 0; k < w.spokeCount; ++k) {
    int kept = 0;
    for (double f : {0.42, 0.47, 0.52, 0.57, 0.62}) {
      kept += weightAt(weight, inCrop(synth::spokeMaterialPoint(w, k, f * w.tyreRadius))) >=
              kWeightFloor;
    }
    // One of the five sample points may fall below the floor; two make the spoke count as lost.
    r.spokesKept += kept >= 4;
  }
  const cv::Point2d valve = inCrop(cv::Point2d(w.valveCentre));
  // A valve radius of 20 px in a 1280 wide image gives 1.3 * 20 * 416 / 1280 = 8.45 working
  // pixels.
  const double collar = 1.3 * w.valveRadius * kWorkingWidth / c.image.cols;
  // The box is a pixel wider on each side because int() truncates; the distance test below picks
  // out the disc.
  for (int y = int(valve.y - collar) - 1; y <= int(valve.y + collar) + 1; ++y) {
    for (int x = int(valve.x - collar) - 1; x <= int(valve.x + collar) + 1; ++x) {
      if (std::hypot(x - valve.x, y - valve.y) <= collar) {
        r.valveWeightMax = std::max(r.valveWeightMax, weightAt(weight, cv::Point2d(x, y)));
      }
    }
  }
  r.weightChecked = true;
}

// Two truncations (the valve's column, then the difference) cost up to two
// columns; a drawn spoke after the valve is moved back by the integer period,
// which falls short of 3600 / n by its fraction.
double withinLimit(int spokes, bool following) {
  // The second division is on integers: 7 spokes give 514.29 - 514 = 0.29, so the limit after the
  // valve is 2.29; 8 spokes divide evenly and leave 2.
  const double fraction = double(kAngleNum) / spokes - kAngleNum / spokes;
  return 2.0 + (following ? fraction : 0.0);
}

CaseResult evaluate(const RenderedCase& c) {
  CaseResult r;
  const Wheel& w = c.wheelCase.wheel;
  const WheelTruth& t = c.truth;
  r.index = c.index;
  r.spokes = w.spokeCount;
  r.shape = synth::spokeShapeName(w.spokeShape);
  r.size = c.image.size();
  SubstituteParamChannel channel;
  r.runOk = runPlugin(c, channel);
  r.valveAngleDeg = t.valveAngleDeg;
  // A failed run does not stop the evaluation; an output that was never published reads as 0.
  r.valveOffset = channel.outputs.value("valveOffset").toInt();
  r.valveError = r.valveOffset - synth::stripColumn(t.valveAngleDeg);
  r.followingSpoke = t.spokeRoiIndex != t.precedingSpoke;
  r.withinOffset = channel.outputs.value("withinOffset").toInt();
  r.withinError = r.withinOffset - synth::stripColumn(t.withinDeg);
  r.withinLimit = withinLimit(w.spokeCount, r.followingSpoke);

  r.circle = replayWheelCircle(c);
  const double scale = double(kWorkingWidth) / c.image.cols;
  const cv::Point2d centre = toWorking(cv::Point2d(t.centre), c.image.size(), r.circle.newH);
  r.radiusError = r.circle.radius - t.tyreRadius * scale;
  r.centreError = std::hypot(r.circle.centre.x - centre.x, r.circle.centre.y - centre.y);

  const cv::Mat weight = channel.outputs.value("weightMat").value<cv::Mat>();
  // The type is checked because weightAt() reads the map as float.
  if (r.circle.found && !weight.empty() && weight.type() == CV_32FC1) {
    checkWeights(c, weight, r);
  }
  return r;
}

int quadrantOf(double angleDeg) {
  // The min keeps an angle of exactly 360 in the last quadrant instead of indexing past the four
  // counters.
  return std::min(3, static_cast<int>(angleDeg / 90.0));
}

void printTable(const std::vector<CaseResult>& results) {
  std::printf("%4s %3s %-8s %9s %7s %6s %6s %4s %6s %6s %6s %6s %6s %5s %6s\n", "case", "n",
              "shape", "size", "valve", "offset", "err", "next", "within", "err", "r", "dr", "dc",
              "spoke", "vmax");
  for (const CaseResult& r : results) {
    std::printf(
        "%4d %3d %-8s %4dx%-4d %7.2f %6d %6.2f %4s %6d %6.2f %6.1f %6.2f %6.2f %2d/%-2d %6.1f\n",
        r.index, r.spokes, r.shape, r.size.width, r.size.height, r.valveAngleDeg, r.valveOffset,
        r.valveError, r.followingSpoke ? "aft" : "fore", r.withinOffset, r.withinError,
        r.circle.radius, r.radiusError, r.centreError, r.spokesKept, r.spokes, r.valveWeightMax);
  }
}

class AccuracySuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The application object must exist before applicationDirPath() is asked for on the next line.
    hubvalve_test::startQuietApplication();
    QDir().mkpath(QCoreApplication::applicationDirPath() + "/backGround");
  }
};

// The figures of docs/accuracy.md.
struct Summary {
  int cases = 0;
  int quadrants[4] = {0, 0, 0, 0};
  int valveWithinOne = 0;
  double maxValve = 0.0;
  int withinCases[2] = {0, 0};  // drawn spoke before / after the valve
  // Counted at one column for the report only; the test itself allows each case its withinLimit.
  int withinWithinOne[2] = {0, 0};
  double maxWithin[2] = {0.0, 0.0};
  int circleMisses = 0;
  // Maxima over circle hits only, so neither can exceed 2 px; misses are printed one by one in
  // add().
  double maxRadius = 0.0, maxCentre = 0.0;
  int weightMisses = 0;

  void add(const CaseResult& r) {
    ++cases;
    ++quadrants[quadrantOf(r.valveAngleDeg)];
    valveWithinOne += std::abs(r.valveError) <= 1.0;
    maxValve = std::max(maxValve, std::abs(r.valveError));
    const int side = r.followingSpoke ? 1 : 0;
    ++withinCases[side];
    withinWithinOne[side] += std::abs(r.withinError) <= 1.0;
    maxWithin[side] = std::max(maxWithin[side], std::abs(r.withinError));
    if (circleHit(r)) {
      maxRadius = std::max(maxRadius, std::abs(r.radiusError));
      maxCentre = std::max(maxCentre, r.centreError);
    } else {
      ++circleMisses;
      std::printf("circle miss: case %d found %d r %.2f dr %.2f dc %.2f\n", r.index, r.circle.found,
                  r.circle.radius, r.radiusError, r.centreError);
    }
    if (!weightsRight(r)) {
      ++weightMisses;
      std::printf("weight miss: case %d spokes kept %d/%d valve max %.1f checked %d\n", r.index,
                  r.spokesKept, r.spokes, r.valveWeightMax, r.weightChecked);
    }
  }

  static bool circleHit(const CaseResult& r) {
    return r.circle.found && std::abs(r.radiusError) <= 2.0 && r.centreError <= 2.0;
  }
  static bool weightsRight(const CaseResult& r) {
    // Compared with exactly 0: any positive weight within the collar makes the case a miss.
    return r.weightChecked && r.spokesKept == r.spokes && r.valveWeightMax == 0.0f;
  }

  void print() const {
    std::printf("cases %d, valves per quadrant %d %d %d %d\n", cases, quadrants[0], quadrants[1],
                quadrants[2], quadrants[3]);
    std::printf("valveOffset: %d/%d within one column, max |err| %.2f\n", valveWithinOne, cases,
                maxValve);
    const char* sides[2] = {"before", "after"};
    for (int side = 0; side < 2; ++side) {
      std::printf(
          "withinOffset, drawn spoke %s the valve: %d/%d within one column, max |err| %.2f\n",
          sides[side], withinWithinOne[side], withinCases[side], maxWithin[side]);
    }
    std::printf("wheel circle: %d/%d within 2 px, max |dr| %.2f px, max centre offset %.2f px\n",
                cases - circleMisses, cases, maxRadius, maxCentre);
    std::printf("weightMat: spokes kept and valve cleared in %d/%d\n", cases - weightMisses, cases);
  }
};

TEST_F(AccuracySuite, RenderedWheels) {
  std::vector<CaseResult> results;
  // Evaluated one at a time, because rand() has a single state for the whole process and each run
  // must follow its own seed.
  for (const RenderedCase& c : renderAll()) {
    results.push_back(evaluate(c));
  }
  // Printed before the expectations, so the figures are there even when a case fails.
  printTable(results);
  Summary summary;
  for (const CaseResult& r : results) {
    SCOPED_TRACE(testing::Message() << "case " << r.index);
    EXPECT_TRUE(r.runOk);
    EXPECT_LE(std::abs(r.valveError), 1.0);
    EXPECT_LE(std::abs(r.withinError), r.withinLimit);
    summary.add(r);
  }
  summary.print();
  for (int q : summary.quadrants) {
    // An empty quadrant would mean the draw left part of the turn untested.
    EXPECT_GT(q, 0);
  }
  // For 300 cases this allows 3 misses.
  EXPECT_LE(summary.circleMisses, kCaseCount / 100);
  EXPECT_LE(summary.weightMisses, kCaseCount / 100);
}

}  // namespace
}  // namespace hubvalve
