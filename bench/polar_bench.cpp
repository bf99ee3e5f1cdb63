// polarUnwrap against OpenCV's polar warp and a precomputed remap, and the ray caster.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_summary.h"
#include "bench/synthetic_scene.h"
#include "polar/polar_sampling.h"
#include "polar/trig_table_cache.h"

namespace hubvalve {
namespace bench {

namespace {

constexpr int kAngles = 3600;

// The ring the pipeline unwraps: `rows` radii around 0.35 of the image height,
// centred on the image, wholly inside the image.
struct Ring {
  cv::Mat image;
  cv::Point centre;
  int inner;
  int outer;
};

Ring makeRing(const FrameSize& size, int rows) {
  Ring ring;
  ring.image.create(size.rows, size.cols, CV_8UC1);
  cv::RNG rng(size.cols);
  rng.fill(ring.image, cv::RNG::UNIFORM, 0, 256);
  ring.centre = {size.cols / 2, size.rows / 2};
  const int radius = static_cast<int>(0.35 * size.rows);
  ring.inner = radius - (rows - 1) / 2;
  ring.outer = ring.inner + rows - 1;
  return ring;
}

void countSamples(benchmark::State& state, double ringSamples, double outputSamples) {
  state.counters[kRingSamples] = ringSamples;
  state.counters[kOutputSamples] = outputSamples;
  state.counters["samples/s"] =
      benchmark::Counter(outputSamples, benchmark::Counter::kIsIterationInvariantRate);
}

// The nearest-neighbour map of the ring with the same truncating float
// arithmetic as polarUnwrap, so remap produces the identical strip.
cv::Mat ringMap(const Ring& ring) {
  TrigTableCache::ensure(kAngles);
  const double* cosT = TrigTableCache::cosTable(kAngles);
  const double* sinT = TrigTableCache::sinTable(kAngles);
  cv::Mat map(ring.outer - ring.inner + 1, kAngles, CV_16SC2);
  for (int i = 0; i < map.rows; ++i) {
    const float r = static_cast<float>(ring.outer - i);
    cv::Vec2s* row = map.ptr<cv::Vec2s>(i);
    for (int k = 0; k < kAngles; ++k) {
      // Truncation toward zero picks the pixel, as in the sampler.
      const int x =
          static_cast<int>(static_cast<float>(cosT[k]) * r + static_cast<float>(ring.centre.x));
      const int y =
          static_cast<int>(static_cast<float>(ring.centre.y) - static_cast<float>(sinT[k]) * r);
      const bool inside = x >= 0 && x < ring.image.cols && y >= 0 && y < ring.image.rows;
      row[k] = inside ? cv::Vec2s(static_cast<short>(x), static_cast<short>(y)) : cv::Vec2s(-1, -1);
    }
  }
  return map;
}

void unwrapOwn(benchmark::State& state, FrameSize size, int rows) {
  const Ring ring = makeRing(size, rows);
  cv::Mat strip;
  for (auto _ : state) {
    polarUnwrap(ring.image, strip, ring.centre, ring.inner, ring.outer, kAngles);
    benchmark::DoNotOptimize(strip.data);
    benchmark::ClobberMemory();
  }
  cv::Mat reference;
  cv::remap(ring.image, reference, ringMap(ring), cv::noArray(), cv::INTER_NEAREST,
            cv::BORDER_CONSTANT, cv::Scalar(0));
  const bool identical = !strip.empty() && strip.size() == reference.size() &&
                         cv::countNonZero(strip != reference) == 0;
  state.counters["identical"] = identical ? 1 : 0;
  expectResult(state, identical, "strip differs from the remap reference");
  countSamples(state, double(rows) * kAngles, double(rows) * kAngles);
}

void unwrapRemap(benchmark::State& state, FrameSize size, int rows) {
  const Ring ring = makeRing(size, rows);
  const cv::Mat map = ringMap(ring);
  cv::Mat strip;
  for (auto _ : state) {
    cv::remap(ring.image, strip, map, cv::noArray(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    benchmark::DoNotOptimize(strip.data);
    benchmark::ClobberMemory();
  }
  countSamples(state, double(rows) * kAngles, double(rows) * kAngles);
}

// warpPolar always starts at radius 0: with maxRadius = width = outer + 1 its
// column c is radius c, so its output holds the ring (columns inner..outer)
// plus the disc inside it. It rebuilds its maps on every call.
void unwrapWarpPolar(benchmark::State& state, FrameSize size, int rows) {
  const Ring ring = makeRing(size, rows);
  const int radii = ring.outer + 1;
  cv::Mat polar;
  for (auto _ : state) {
    cv::warpPolar(ring.image, polar, cv::Size(radii, kAngles), cv::Point2f(ring.centre),
                  static_cast<double>(radii),
                  cv::INTER_NEAREST | cv::WARP_FILL_OUTLIERS | cv::WARP_POLAR_LINEAR);
    benchmark::DoNotOptimize(polar.data);
    benchmark::ClobberMemory();
  }
  countSamples(state, double(rows) * kAngles, double(radii) * kAngles);
}

// The foreground extraction's call: 360 rays walking inward from radius 208
// on a 416 x 332 mask holding the filled wheel blob.
void castRays(benchmark::State& state) {
  cv::Mat mask = cv::Mat::zeros(332, 416, CV_8UC1);
  cv::circle(mask, cv::Point(205, 170), 150, cv::Scalar(255), cv::FILLED);
  cv::Mat radii;
  std::vector<cv::Point> hits;
  for (auto _ : state) {
    castRadialRays(mask, radii, hits, cv::Point(208, 166), 0, 208, 360, kRaysInward);
    benchmark::DoNotOptimize(hits.data());
    benchmark::ClobberMemory();
  }
  state.counters["hits"] = static_cast<double>(hits.size());
}

}  // namespace

void registerPolarBenchmarks() {
  for (const FrameSize& size : cameraSizes()) {
    for (int rows : {81, 261}) {
      benchmark::RegisterBenchmark(unwrapName("polarUnwrap", size.label, rows).c_str(), unwrapOwn,
                                   size, rows)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(unwrapName("remap", size.label, rows).c_str(), unwrapRemap, size,
                                   rows)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(unwrapName("warpPolar", size.label, rows).c_str(),
                                   unwrapWarpPolar, size, rows)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  stageNames().push_back("stage/castRadialRays/416x332");
  benchmark::RegisterBenchmark(stageNames().back().c_str(), castRays)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
}  // namespace hubvalve
