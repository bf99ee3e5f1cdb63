// The background branch and its heavier stages on the pipeline's sizes.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "background/background_branch.h"
#include "background/base_normalisation.h"
#include "background/circle_fit.h"
#include "background/foreground.h"
#include "background/ring_mask.h"
#include "background/run_random.h"
#include "background/spoke_symmetric_min.h"
#include "bench/bench_registry.h"
#include "bench/bench_summary.h"
#include "bench/synthetic_scene.h"

namespace hubvalve {
namespace bench {

namespace {

// The values the foreground extraction hands the robust fit.
const RansacParams kWheelFit{0.01f, 3.0f, 150, 100, 240};
constexpr int kBackgroundThresh = 30;

void extract(benchmark::State& state, FrameSize size) {
  const Scene scene = renderScene(size.cols, size.rows);
  // Seeded once, outside the loop, so the fit's random draws run on from one iteration to the
  // next; ransac below reseeds in every iteration instead.
  hubvalve::seedRunRandom(1);
  cv::Mat foreground;
  for (auto _ : state) {
    foreground = extractForeground(scene.camera, scene.background, kBackgroundThresh);
    benchmark::DoNotOptimize(foreground.data);
  }
  // The counter and the check both judge the last iteration's foreground.
  state.counters["found"] = foreground.empty() ? 0 : 1;
  expectResult(state, !foreground.empty(), "no foreground found");
}

// The wheel is rendered with the same spoke count that is then timed. Rendering and scaling stay
// outside the loop, so the figure covers the minimum alone.
void symmetricMin(benchmark::State& state, int spokes) {
  const cv::Mat wheel = scaledWheel(renderScene(2448, 2048, spokes));
  cv::Mat weight;
  for (auto _ : state) {
    spokeSymmetricMin(wheel, weight, spokes);
    benchmark::DoNotOptimize(weight.data);
  }
}

void normalise(benchmark::State& state) {
  const cv::Mat wheel = scaledWheel(renderScene(2448, 2048));
  cv::Mat ring;
  // The integer halves match defaultRing in the weight model, so the same support is timed: 401
  // columns give 200, not 200.5.
  makeRingMask(ring, wheel, cv::Point2f(wheel.cols / 2, wheel.rows / 2), kDefaultRingRadius,
               kDefaultRingRadius, CV_32F);
  for (auto _ : state) {
    cv::Mat image = wheel;  // replaced by a float image; the wheel's pixels stay
    normaliseBaseImage(image, ring, 127.0, 20.0, 256);
    benchmark::DoNotOptimize(image.data);
  }
}

void branch(benchmark::State& state, FrameSize size) {
  const Scene scene = renderScene(size.cols, size.rows);
  hubvalve::seedRunRandom(1);
  bool found = false;
  for (auto _ : state) {
    // A fresh object per iteration keeps one run's output buffers from serving the next, so
    // allocating them is part of the figure.
    BackgroundImages images;
    images.background = scene.background;
    found = runBackgroundBranch(scene.camera, kBackgroundThresh, scene.barNum, images);
    benchmark::DoNotOptimize(images.weightMat.data);
  }
  state.counters["found"] = found ? 1 : 0;
  expectResult(state, found, "the branch found no foreground");
}

// ~360 boundary points: five in six on a circle of radius 150, the rest scattered inside.
std::vector<cv::Point> boundaryPoints() {
  std::vector<cv::Point> points;
  cv::RNG rng(360);
  for (int k = 0; k < 360; ++k) {
    const double a = k * CV_PI / 180.0;
    // k = 5, 11, 17 and so on are the outliers: 60 of the 360 points, at radii from 40 to 140. The
    // other 300 lie within one pixel of radius 150 before rounding.
    const double r = k % 6 == 5 ? rng.uniform(40.0, 140.0) : 150.0 + rng.uniform(-1.0, 1.0);
    // Rows grow downwards, so the sine is subtracted to make angles run counter-clockwise. With r
    // = 150, k = 0 gives (358, 166) and k = 90 gives (208, 16).
    points.emplace_back(cvRound(208 + r * std::cos(a)), cvRound(166 - r * std::sin(a)));
  }
  return points;
}

void ransac(benchmark::State& state) {
  const std::vector<cv::Point> points = boundaryPoints();
  std::size_t inliers = 0;
  for (auto _ : state) {
    hubvalve::seedRunRandom(7);  // the same draws every call
    const std::vector<cv::Point> consensus = ransacFit(points, kWheelFit);
    inliers = consensus.size();
    benchmark::DoNotOptimize(consensus.data());
  }
  state.counters["inliers"] = static_cast<double>(inliers);
  expectResult(state, inliers > 0, "the fit kept no inliers");
}

// Stores the name that printStages later looks up, then registers the benchmark under the same
// string; a benchmark registered directly would be missing from the stage table. The arguments are
// taken by value, so a caller may pass its loop variable. The microsecond unit affects the console
// only, since ReportRuns converts to nanoseconds.
template <typename Fn, typename... Args>
void registerStage(const std::string& name, Fn fn, Args... args) {
  stageNames().push_back(name);
  benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMicrosecond);
}

}  // namespace

// The order of these calls is the row order of the stage table.
void registerBackgroundBenchmarks() {
  for (const FrameSize& size : cameraSizes()) {
    registerStage(std::string("stage/extractForeground/") + size.label, extract, size);
  }
  registerStage("stage/spokeSymmetricMin/spokes:5", symmetricMin, 5);
  registerStage("stage/spokeSymmetricMin/spokes:12", symmetricMin, 12);
  registerStage("stage/normaliseBaseImage", normalise);
  registerStage("stage/ransacFit/360_points", ransac);
  for (const FrameSize& size : cameraSizes()) {
    registerStage(std::string("stage/runBackgroundBranch/") + size.label, branch, size);
  }
}

}  // namespace bench
}  // namespace hubvalve
