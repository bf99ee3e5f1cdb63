// The valve finder at 5 MP, one thread, against the peer an OpenCV user would
// write: the ring unwrapped with cv::warpPolar and the valve template slid
// along it with cv::matchTemplate (TM_CCOEFF_NORMED), wrapping round the seam.
//
// One wheel type is taught through the plug-in; new views of it at random
// rotations, places and exposures are searched with the true centre given.
// Both searches run over the same views, and each reports the share of views
// whose valve it placed within 0.5 degrees and its median error as counters.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "finder/locate/valve_finder.h"
#include "finder/recognise/verdict_floors.h"
#include "finder/teach/model_self_test.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve {
namespace bench {

namespace {

constexpr int kViews = 12;
constexpr int kScaledViews = 8;  // 0.9 to 1.1 in steps of 0.2 / 7
constexpr double kToleranceDeg = 0.5;

struct FinderScene {
  bool ok = false;
  accuracy::TaughtType taught;
  std::vector<accuracy::View> views;
  // The same type drawn 0.9 to 1.1 times its taught size, and each view's true
  // scale (its valve's distance over the taught one).
  std::vector<accuracy::View> scaledViews;
  std::vector<double> scaledTruth;
};

const FinderScene& scene5MP() {
  static const FinderScene scene = [] {
    FinderScene s;
    QTemporaryDir library;
    accuracy::TeachSetup setup;
    setup.libraryDir = library.path();
    setup.backgroundId = 739100;
    std::mt19937 gen(2027);
    const cv::Size size(2448, 2048);
    const synth::Station station = synth::randomVariedStation(gen, size);
    const synth::WheelType type = synth::randomWheelType(gen, 7, size);
    std::string why;
    s.ok = accuracy::teachType(type, station, cv::Point(1224, 1024), "bench-7", 0, gen(), setup,
                               s.taught, why);
    for (int i = 0; s.ok && i < kViews; ++i) {
      s.views.push_back(accuracy::renderView(s.taught, 0, gen));
    }
    accuracy::TaughtType scaled = s.taught;
    for (int i = 0; s.ok && i < kScaledViews; ++i) {
      // Scales spread evenly over the range, drawn in shuffled order.
      const double scale = 0.9 + 0.2 * ((i * 5) % kScaledViews) / (kScaledViews - 1);
      scaled.type = accuracy::scaledType(s.taught.type, scale);
      s.scaledViews.push_back(accuracy::renderView(scaled, 0, gen));
      s.scaledTruth.push_back(s.scaledViews.back().truth.valveDistance /
                              s.taught.type.valveDistance());
    }
    return s;
  }();
  return scene;
}

// The peer: warpPolar over the disc out to the ring's outer radius (rows are
// angles clockwise on screen, columns radii), the ring's columns turned into
// the teach strip's layout (rows outer to inner, columns counter-clockwise),
// the template's width appended from the start for the seam, then the best
// TM_CCOEFF_NORMED place.
class PolarMatchPeer {
 public:
  explicit PolarMatchPeer(const TaughtModel& m)
      : model_(m),
        outer_(m.stripOuterRadius - m.templateTopRow + 2),
        rows_(m.valveTemplate.rows + 4) {}

  double valveAngleDeg(const cv::Mat& gray, cv::Point2d centre) {
    const int n = model_.angleNum;
    cv::warpPolar(gray, polar_, cv::Size(outer_ + 1, n), cv::Point2f(centre), outer_ + 1,
                  cv::INTER_LINEAR | cv::WARP_POLAR_LINEAR);
    // Column r of the polar image is radius r; keep outer_ down to outer_ - rows_ + 1.
    cv::Mat ring = polar_.colRange(outer_ - rows_ + 1, outer_ + 1);
    cv::transpose(ring, strip_);
    cv::flip(strip_, strip_, -1);  // rows outer first, columns counter-clockwise
    const int w = model_.valveTemplate.cols;
    cv::hconcat(strip_, strip_.colRange(0, w - 1), wrapped_);
    cv::matchTemplate(wrapped_, model_.valveTemplate, scores_, cv::TM_CCOEFF_NORMED);
    cv::Point best;
    cv::minMaxLoc(scores_, nullptr, nullptr, nullptr, &best);
    // Flipped column c holds clockwise row n-1-c: counter-clockwise column c + 1.
    const double first = best.x + 1;
    const double valveColumn = first + (model_.valveOffset + 0.5 - model_.valveTemplateX);
    return std::fmod(valveColumn / n * 360.0 + 360.0, 360.0);
  }

 private:
  const TaughtModel& model_;
  int outer_;
  int rows_;
  cv::Mat polar_, strip_, wrapped_, scores_;
};

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// The accuracy of one search over every view, as counters.
template <typename Search>
void countAccuracy(benchmark::State& state, const std::vector<accuracy::View>& views,
                   Search search) {
  std::vector<double> errors;
  int hits = 0;
  for (const accuracy::View& v : views) {
    const double e = std::abs(accuracy::angleDifferenceDeg(search(v), v.truth.valveAngleDeg));
    errors.push_back(e);
    hits += e <= kToleranceDeg;
  }
  state.counters["within0.5deg"] = double(hits) / double(errors.size());
  state.counters["medianErrDeg"] = median(errors);
}

// The scene, or null with the benchmark skipped when teaching failed.
const FinderScene* benchScene(benchmark::State& state) {
  const FinderScene& s = scene5MP();
  if (!s.ok) {
    state.SkipWithError("teaching the bench wheel failed");
    return nullptr;
  }
  return &s;
}

// The one timing loop: `search` (view, angle out, why out -> ok) on the views
// in turn, then its accuracy over every view as counters.
template <typename Search>
void timeSearch(benchmark::State& state, const std::vector<accuracy::View>& views, Search search) {
  size_t i = 0;
  bool ok = true;
  double angle = 0;
  std::string why;
  for (auto _ : state) {
    ok = search(views[i++ % views.size()], angle, why) && ok;
    benchmark::DoNotOptimize(angle);
  }
  countAccuracy(state, views, [&](const accuracy::View& v) {
    search(v, angle, why);
    return angle;
  });
  expectResult(state, ok, why.c_str());
}

// The finder's own searches: `search` (matcher, view, found out, why out -> ok),
// on the views of the taught size or (scaled) on those 0.9 to 1.1 times it,
// whose largest scale error is a counter too.
template <typename Search>
void timeMatcher(benchmark::State& state, bool scaled, Search search) {
  const FinderScene* s = benchScene(state);
  if (!s) {
    return;
  }
  const ValveMatcher matcher(s->taught.model);
  ValveFind found;
  const std::vector<accuracy::View>& views = scaled ? s->scaledViews : s->views;
  timeSearch(state, views, [&](const accuracy::View& v, double& angle, std::string& why) {
    const bool ok = search(matcher, v, found, why);
    angle = found.valveAngleDeg;
    return ok;
  });
  if (scaled) {
    double worst = 0;
    std::string why;
    for (size_t i = 0; i < views.size(); ++i) {
      search(matcher, views[i], found, why);
      worst = std::max(worst, std::abs(found.scale - s->scaledTruth[i]));
    }
    state.counters["maxScaleErr"] = worst;
  }
}

void locateGiven(benchmark::State& state, bool scaled) {
  timeMatcher(
      state, scaled,
      [](const ValveMatcher& matcher, const accuracy::View& v, ValveFind& found, std::string& why) {
        return matcher.locate(v.image, v.truth.centre, CentreSource::kGiven, found, why);
      });
}

// The whole search from a centre 3 px off: refined first, then located.
void findRefined(benchmark::State& state, bool scaled) {
  timeMatcher(
      state, scaled,
      [](const ValveMatcher& matcher, const accuracy::View& v, ValveFind& found, std::string& why) {
        FindOptions o;
        o.centre = v.truth.centre + cv::Point2d(2.1, -2.2);
        return matcher.find(v.image, o, found, why);
      });
}

void polarMatchPeer(benchmark::State& state, bool scaled) {
  const FinderScene* s = benchScene(state);
  if (!s) {
    return;
  }
  PolarMatchPeer peer(s->taught.model);
  timeSearch(state, scaled ? s->scaledViews : s->views,
             [&](const accuracy::View& v, double& angle, std::string&) {
               angle = peer.valveAngleDeg(v.image, v.truth.centre);
               return true;
             });
}

// The model self-test of the taught model on its own teach image (fourteen
// copies: twelve turned, two scaled), one thread; its verdict as a counter.
void modelSelfTest(benchmark::State& state) {
  const FinderScene& s = scene5MP();
  if (!s.ok) {
    state.SkipWithError("teaching the bench wheel failed");
    return;
  }
  ModelSelfTest test;
  for (auto _ : state) {
    test = selfTestModel(s.taught.model, s.taught.teachImage, s.taught.background);
    benchmark::DoNotOptimize(test.ok);
  }
  expectResult(state, test.ok, "the self-test calls a good teach NG");
  state.counters["worstErrDeg"] = test.worstErrorDeg;
  state.counters["worstMargin"] = test.worstMargin;
}

}  // namespace

// A model's verdict floors drawn from its own wheel: paid once a model, the
// first time a search or the self-test asks for them.
void verdictFloors(benchmark::State& state) {
  const FinderScene& s = scene5MP();
  if (!s.ok) {
    state.SkipWithError("teaching the bench wheel failed");
    return;
  }
  ModelFloors floors;
  for (auto _ : state) {
    floors = floorsOf(s.taught.model);
    // An int: DoNotOptimize on a double member was seen to clobber it here.
    benchmark::DoNotOptimize(floors.trials);
  }
  expectResult(state, floors.derived, "no floors drawn from the bench model");
  state.counters["typeFloor"] = floors.typeScore;
  state.counters["marginFloor"] = floors.valveMargin;
  state.counters["fineFloor"] = floors.appearance;
  state.counters["valveFloor"] = floors.valveScore;
  state.counters["selfTypeLow"] = floors.selfTypeLow;
  state.counters["scaledTypeLow"] = floors.scaledTypeLow;
  state.counters["selfFineLow"] = floors.selfAppearanceLow;
  state.counters["selfValveLow"] = floors.selfValveLow;
  state.counters["selfMarginLow"] = floors.selfMarginLow;
}

void registerFinderBenchmarks() {
  benchmark::RegisterBenchmark("finder/verdict floors of a model/2448x2048", verdictFloors)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("finder/model self-test/2448x2048", modelSelfTest)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("finder/locate, centre given/2448x2048", locateGiven, false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("finder/find, centre 3 px off refined/2448x2048", findRefined, false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("finder/peer warpPolar+matchTemplate/2448x2048", polarMatchPeer,
                               false)
      ->Unit(benchmark::kMicrosecond);
  // Wheels 0.9 to 1.1 times the taught size.
  benchmark::RegisterBenchmark("finder/locate, centre given, scale 0.9-1.1/2448x2048", locateGiven,
                               true)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("finder/find, centre 3 px off refined, scale 0.9-1.1/2448x2048",
                               findRefined, true)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("finder/peer warpPolar+matchTemplate, scale 0.9-1.1/2448x2048",
                               polarMatchPeer, true)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
}  // namespace hubvalve
