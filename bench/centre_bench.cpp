// The wheel centre and the teach suggestions at 5 MP, one thread: refining a
// centre a line passed (3 px off), finding it with no guess, with and without
// the station background, with a quarter of the tyre's edge hidden, and a whole
// suggestion.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "bench/bench_registry.h"
#include "finder/geometry/wheel_centre.h"
#include "finder/teach/teach_suggestion.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace bench {

namespace {

// centre and tyreRadius are the renderer's own truth in image pixels; the checks below measure the
// distance to centre.
struct WheelScene {
  cv::Mat image, background;
  cv::Point2d centre;
  double tyreRadius = 0;
};

// One rendered 5 MP wheel on a varied station, made once.
const WheelScene& scene5MP() {
  // Rendered on the first call and shared by the benchmarks after it, which fetch it before their
  // timed loops. The fixed seed repeats the scene from run to run. Station and wheel type draw
  // from one generator, so swapping those two calls would change both.
  static const WheelScene scene = [] {
    std::mt19937 gen(2024);
    const cv::Size size(2448, 2048);
    const synth::Station station = synth::randomVariedStation(gen, size);
    // The 7 given here is the spoke count that suggest expects back.
    const synth::WheelType type = synth::randomWheelType(gen, 7, size);
    const synth::WheelCase wc = synth::placeWheel(type, station, {1230.0, 1017.0}, 33.0);
    WheelScene s;
    s.image = synth::renderWheel(station, wc.wheel, 1);
    s.background = synth::renderBackground(station, 2);
    s.centre = synth::wheelTruth(wc).centre;
    s.tyreRadius = synth::wheelTruth(wc).tyreRadius;
    return s;
  }();
  return scene;
}

// The same wheel with three bars across the tyre hiding a quarter of its edge.
const WheelScene& occluded5MP() {
  static const WheelScene scene = [] {
    WheelScene s = scene5MP();
    // Copying the struct copies cv::Mat headers that still share pixels with scene5MP. Without the
    // clone the bars would be drawn into the unhidden scene too.
    s.image = s.image.clone();
    const double R = s.tyreRadius;
    for (int k = 0; k < 3; ++k) {
      const double a = 0.4 + 2.0 * 3.14159265358979 * k / 3;
      // Half a bar's width is pi * R / 12. Three bars of pi * R / 6 make pi * R / 2, about a
      // quarter of the circumference 2 * pi * R.
      const double half = 0.25 / 3 * 3.14159265358979 * R;
      // Two perpendicular unit vectors: along points outwards from the centre, with the sine
      // negated because rows grow downwards, and across spans the bar's width.
      const cv::Point2d along(std::cos(a), -std::sin(a)), across(std::sin(a), std::cos(a));
      // The bar runs from 0.88 R to 1.6 R, so it crosses the tyre's edge at R.
      const cv::Point2d in = s.centre + 0.88 * R * along, out = s.centre + 1.6 * R * along;
      std::vector<cv::Point> bar;
      for (const cv::Point2d& p :
           {in - half * across, in + half * across, out + half * across, out - half * across}) {
        bar.push_back(cv::Point(cvRound(p.x), cvRound(p.y)));
      }
      // Bars 0 and 2 are bright, bar 1 is dark.
      cv::fillConvexPoly(s.image, bar, cv::Scalar(k % 2 ? 35 : 225));
    }
    return s;
  }();
  return scene;
}

void refineCentre(benchmark::State& state, bool withBackground) {
  const WheelScene& s = scene5MP();
  // An empty image stands for having no station background.
  const cv::Mat bg = withBackground ? s.background : cv::Mat();
  bool ok = true;
  for (auto _ : state) {
    // The start lies sqrt(2.1^2 + 2.2^2) = 3.04 pixels off, so handing the guess back unchanged
    // would fail the one-pixel check below.
    const std::optional<WheelCircle> c =
        refineWheelCentre(s.image, s.centre + cv::Point2d(2.1, -2.2), bg, 0.0);
    // c is tested before it is dereferenced, and ok never recovers, so a single bad iteration
    // fails the whole benchmark.
    ok = ok && c && cv::norm(c->centre - s.centre) < 1.0;
    benchmark::DoNotOptimize(c);
  }
  expectResult(state, ok, "centre not refined to within a pixel");
}

void findCentre(benchmark::State& state, bool withBackground) {
  const WheelScene& s = scene5MP();
  const cv::Mat bg = withBackground ? s.background : cv::Mat();
  bool ok = true;
  for (auto _ : state) {
    const std::optional<WheelCircle> c = findWheelCentre(s.image, bg, 0.0);
    ok = ok && c && cv::norm(c->centre - s.centre) < 1.0;
    benchmark::DoNotOptimize(c);
  }
  expectResult(state, ok, "centre not found to within a pixel");
}

void occludedCentre(benchmark::State& state, bool find) {
  const WheelScene& s = occluded5MP();
  bool ok = true;
  for (auto _ : state) {
    // Neither variant gets a background, so the centre has to come from the image with its edge
    // partly covered.
    const std::optional<WheelCircle> c =
        find ? findWheelCentre(s.image, cv::Mat(), 0.0)
             : refineWheelCentre(s.image, s.centre + cv::Point2d(2.1, -2.2), cv::Mat(), 0.0);
    ok = ok && c && cv::norm(c->centre - s.centre) < 1.0;
    benchmark::DoNotOptimize(c);
  }
  expectResult(state, ok, "occluded centre not within a pixel");
}

void suggest(benchmark::State& state, bool withBackground) {
  const WheelScene& s = scene5MP();
  const cv::Mat bg = withBackground ? s.background : cv::Mat();
  bool ok = true;
  for (auto _ : state) {
    TeachSuggestion out;
    std::string why;
    // ok is tested first, so once an iteration has failed suggestTeach is not called again; the
    // benchmark is then reported as an error and its time is discarded.
    ok = ok && suggestTeach(s.image, bg, out, why) && out.spokeCount == 7;
    benchmark::DoNotOptimize(out);
  }
  expectResult(state, ok, "no suggestion");
}

}  // namespace

// These names are not added to stageNames and no summary table looks them up, so their figures
// appear in the console output only.
void registerCentreBenchmarks() {
  for (bool bg : {false, true}) {
    const char* tag = bg ? "/background" : "/no-background";
    benchmark::RegisterBenchmark((std::string("Centre/refine/2448x2048") + tag).c_str(),
                                 refineCentre, bg)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Centre/find/2448x2048") + tag).c_str(), findCentre,
                                 bg)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Suggest/2448x2048") + tag).c_str(), suggest, bg)
        ->Unit(benchmark::kMillisecond);
  }
  // The flag here chooses finding over refining; in the loop above it chooses whether a background
  // is passed.
  benchmark::RegisterBenchmark("Centre/refine/2448x2048/quarter-hidden", occludedCentre, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Centre/find/2448x2048/quarter-hidden", occludedCentre, true)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace hubvalve
