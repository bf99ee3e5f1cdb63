// Recognition of the wheel type among N taught models plus locating the valve,
// one thread, 5 MP, against the way an OpenCV user would do it: unwrap the
// ring once with cv::warpPolar and slide every model's valve template along
// the strip with cv::matchTemplate, the best score naming the type.
//
// The library: 20 wheel types taught through the plug-in at 2592 x 1944, and
// for N = 100 another 80 models made from those by scaling their baseImage (a
// wheel of another size on the same templates), which only the ring tells
// apart; for N = 1000 another 900 so made at other scales. Every N recognises
// the same images.
// The images: new views of the 20 types (random rotation, place, exposure),
// the hub centre given as the line passes it; every size is timed on all of
// them, its right-type share counted on the views of the types it holds.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_summary.h"
#include "finder/recognise/wheel_recogniser.h"
#include "tests/accuracy/taught_types.h"

namespace hubvalve {
namespace bench {
namespace {

const cv::Size kCamera{2592, 1944};
const char* const kCameraLabel = "2592x1944";
constexpr int kTypeCount = 20;
constexpr int kViewsPerType = 2;
constexpr uint32_t kSeed = 20261221;
const int kLibrarySizes[] = {1, 5, 20, 100, 1000};
constexpr int kGoalModels = 20;
constexpr double kGoalMs = 5.0;
constexpr double kGoalRatio = 10.0;
const char* const kRightShare = "right_type";
const char* const kValveShare = "valve_0.5deg";
const double kDistractorScales[] = {0.8, 0.88, 1.12, 1.2};
// For N = 1000 the same at 49 more scales from 0.7 to 1.3, none within 5 % of the taught size.
constexpr int kMostModels = 1000;
constexpr double kLowestExtraScale = 0.70;
constexpr double kExtraScaleStep = 0.0122;
constexpr double kValveToleranceDeg = 0.5;

struct Fixture {
  QTemporaryDir folder;
  std::vector<accuracy::TaughtType> types;
  std::vector<accuracy::View> views;
  std::vector<TaughtModel> models;  // the 20, then the distractors
  std::string error;
};

// The wheel of `base` drawn `scale` times as large about the image's middle, same size.
cv::Mat scaledBase(const cv::Mat& base, double scale) {
  cv::Mat m = (cv::Mat_<double>(2, 3) << scale, 0, 0.5 * base.cols * (1 - scale), 0, scale,
               0.5 * base.rows * (1 - scale));
  cv::Mat out;
  cv::warpAffine(base, out, m, base.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  return out;
}

// Teaching and rendering are slow and independent; they use every core once.
void build(Fixture& f) {
  if (!f.folder.isValid()) {
    f.error = "no temporary folder";
    return;
  }
  accuracy::TeachSetup setup;
  setup.libraryDir = f.folder.path();
  setup.backgroundId = 733000;
  f.types.resize(kTypeCount);
  f.views.resize(kTypeCount * kViewsPerType);
  std::vector<std::string> errors(kTypeCount);
  const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = t; i < kTypeCount; i += threads) {
        std::mt19937 gen(kSeed + 104729u * static_cast<uint32_t>(i));
        const synth::Station station = synth::randomVariedStation(gen, kCamera);
        const synth::WheelType type = synth::randomWheelType(
            gen, 3 + i % 10, kCamera, static_cast<synth::SpokeShape>(i % synth::kSpokeShapeCount));
        const cv::Point centre(synth::randomCentre(gen, type, kCamera, true));
        const std::string name = "type-" + std::to_string(i);
        if (!accuracy::teachType(type, station, centre, name, i, gen(), setup, f.types[i],
                                 errors[i])) {
          continue;
        }
        for (int v = 0; v < kViewsPerType; ++v) {
          f.views[i * kViewsPerType + v] = accuracy::renderView(f.types[i], i, gen);
        }
      }
    });
  }
  for (std::thread& th : pool) {
    th.join();
  }
  for (int i = 0; i < kTypeCount; ++i) {
    if (!errors[i].empty()) {
      f.error = errors[i];
      return;
    }
    f.models.push_back(f.types[i].model);
  }
  for (double s : kDistractorScales) {
    for (int i = 0; i < kTypeCount; ++i) {
      TaughtModel m = f.types[i].model;
      if (m.baseImage.empty()) {
        continue;  // taught without a wheel cut-out: nothing to scale
      }
      m.name += "-scaled-" + std::to_string(s);
      m.baseImage = scaledBase(m.baseImage, s);
      f.models.push_back(std::move(m));
    }
  }
  for (int step = 0; f.models.size() < static_cast<size_t>(kMostModels) && step < 100; ++step) {
    const double s = kLowestExtraScale + kExtraScaleStep * step;
    if (std::abs(s - 1.0) < 0.05) {
      continue;
    }
    for (int i = 0; i < kTypeCount && f.models.size() < static_cast<size_t>(kMostModels); ++i) {
      TaughtModel m = f.types[i].model;
      if (!m.baseImage.empty()) {
        m.name += "-scaled-" + std::to_string(s);
        m.baseImage = scaledBase(m.baseImage, s);
        f.models.push_back(std::move(m));
      }
    }
  }
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* made = new Fixture;
    build(*made);
    return made;
  }();
  return *f;
}

std::vector<TaughtModel> firstModels(int n) {
  const std::vector<TaughtModel>& all = fixture().models;
  return {all.begin(), all.begin() + std::min<size_t>(n, all.size())};
}

// Views of the types a library of n holds.
std::vector<const accuracy::View*> viewsFor(int n) {
  std::vector<const accuracy::View*> out;
  for (const accuracy::View& v : fixture().views) {
    if (v.typeIndex < n) {
      out.push_back(&v);
    }
  }
  return out;
}

// The peer's picture of a model: its valve template and where it lies in the strip.
struct PeerModel {
  cv::Mat valveTemplate;
  int topRadius = 0;        // radius of the template's first row
  int valveInTemplate = 0;  // valve column minus the template's first column
};

struct PeerFind {
  int model = -1;
  double score = -2;
  double valveAngleDeg = 0;
};

class Peer {
 public:
  explicit Peer(const std::vector<TaughtModel>& models) {
    for (const TaughtModel& m : models) {
      PeerModel p;
      p.valveTemplate = m.valveTemplate;
      p.topRadius = m.stripOuterRadius - m.templateTopRow;
      p.valveInTemplate = m.valveOffset - m.valveTemplateX;
      maxRadius_ = std::max(maxRadius_, m.stripOuterRadius + 1);
      models_.push_back(p);
    }
  }

  PeerFind find(const cv::Mat& gray, cv::Point2d centre) const {
    cv::Mat polar;  // rows: angle clockwise on screen from +x, 3600 a turn; columns: radius
    cv::warpPolar(gray, polar, cv::Size(maxRadius_, kAngles), cv::Point2f(centre), maxRadius_,
                  cv::INTER_LINEAR | cv::WARP_POLAR_LINEAR);
    PeerFind best;
    cv::Mat band, scores;
    for (size_t i = 0; i < models_.size(); ++i) {
      const PeerModel& p = models_[i];
      const int h = p.valveTemplate.rows, w = p.valveTemplate.cols;
      // The template's rows as a strip (row 0 outermost, columns counter-clockwise),
      // wrapped by the template's width so a valve at column 0 is found whole.
      band.create(h, kAngles + w, CV_8UC1);
      for (int r = 0; r < h; ++r) {
        const int radius = std::clamp(p.topRadius - r, 0, maxRadius_ - 1);
        uchar* row = band.ptr<uchar>(r);
        for (int k = 0; k < kAngles + w; ++k) {
          row[k] = polar.at<uchar>((kAngles - k % kAngles) % kAngles, radius);
        }
      }
      cv::matchTemplate(band, p.valveTemplate, scores, cv::TM_CCOEFF_NORMED);
      double maxValue = 0;
      cv::Point at;
      cv::minMaxLoc(scores, nullptr, &maxValue, nullptr, &at);
      if (maxValue > best.score) {
        best.model = static_cast<int>(i);
        best.score = maxValue;
        best.valveAngleDeg = ((at.x + p.valveInTemplate) % kAngles + kAngles) % kAngles / 10.0;
      }
    }
    return best;
  }

 private:
  static constexpr int kAngles = 3600;
  std::vector<PeerModel> models_;
  int maxRadius_ = 1;
};

struct Tally {
  int images = 0, right = 0, valveOk = 0;
  void add(bool rightType, double errorDeg) {
    ++images;
    right += rightType;
    valveOk += rightType && std::abs(errorDeg) <= kValveToleranceDeg;
  }
};

void report(benchmark::State& state, const Tally& t) {
  state.counters[kRightShare] = t.images ? double(t.right) / t.images : 0.0;
  state.counters[kValveShare] = t.images ? double(t.valveOk) / t.images : 0.0;
}

void recogniseOwn(benchmark::State& state, int n) {
  if (!fixture().error.empty()) {
    state.SkipWithError(fixture().error.c_str());
    return;
  }
  const ModelLibrary library(firstModels(n));
  const std::vector<const accuracy::View*> views = viewsFor(n);
  // Accuracy on every image once, then the timing over the same images.
  Tally tally;
  for (const accuracy::View* v : views) {
    FindOptions options;
    options.centre = v->truth.centre;
    const Recognition r = library.recognise(v->image, options);
    const bool right = r.modelIndex == v->typeIndex;
    tally.add(right, right && r.find ? accuracy::angleDifferenceDeg(r.find->valveAngleDeg,
                                                                    v->truth.valveAngleDeg)
                                     : 0.0);
  }
  // Timed on every view, whatever the library holds: each size costs what the same images cost.
  const std::vector<const accuracy::View*> timed = viewsFor(kTypeCount);
  size_t i = 0;
  for (auto _ : state) {
    const accuracy::View* v = timed[i++ % timed.size()];
    FindOptions options;
    options.centre = v->truth.centre;
    benchmark::DoNotOptimize(library.recognise(v->image, options));
  }
  report(state, tally);
}

void recognisePeer(benchmark::State& state, int n) {
  if (!fixture().error.empty()) {
    state.SkipWithError(fixture().error.c_str());
    return;
  }
  const Peer peer(firstModels(n));
  const std::vector<const accuracy::View*> views = viewsFor(n);
  Tally tally;
  for (const accuracy::View* v : views) {
    const PeerFind p = peer.find(v->image, v->truth.centre);
    const bool right = p.model == v->typeIndex;
    tally.add(right, accuracy::angleDifferenceDeg(p.valveAngleDeg, v->truth.valveAngleDeg));
  }
  const std::vector<const accuracy::View*> timed = viewsFor(kTypeCount);
  size_t i = 0;
  for (auto _ : state) {
    const accuracy::View* v = timed[i++ % timed.size()];
    benchmark::DoNotOptimize(peer.find(v->image, v->truth.centre));
  }
  report(state, tally);
}

std::string recogniseName(const char* peer, int models) {
  return std::string("recognise/") + peer + "/" + kCameraLabel +
         "/models:" + std::to_string(models);
}

double counter(const Figure& f, const char* key) {
  const auto it = f.counters.find(key);
  return it == f.counters.end() ? 0.0 : it->second;
}

}  // namespace

void registerRecogniseBenchmarks() {
  for (int n : kLibrarySizes) {
    benchmark::RegisterBenchmark(recogniseName("own", n).c_str(), recogniseOwn, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(recogniseName("peer", n).c_str(), recognisePeer, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

void printRecognise(const CollectingReporter& figures, std::ostream& out) {
  std::vector<int> measured;
  for (int n : kLibrarySizes) {
    if (figures.find(recogniseName("own", n)) && figures.find(recogniseName("peer", n))) {
      measured.push_back(n);
    }
  }
  if (measured.empty()) {
    return;
  }
  out << "\n### Recognition among N models plus the valve, " << kCameraLabel
      << ", centre given\n\n| models | own, ms | peer, ms | peer / own | own: right type, valve "
         "within "
         "0.5 deg | peer: right type, valve within 0.5 deg |\n|---|---|---|---|---|---|\n";
  char line[256];
  std::string goals;
  for (int n : measured) {
    const Figure& own = *figures.find(recogniseName("own", n));
    const Figure& peer = *figures.find(recogniseName("peer", n));
    std::snprintf(line, sizeof line,
                  "| %d | %.2f | %.2f | %.1f | %.0f %%, %.0f %% | %.0f %%, %.0f %% |\n", n,
                  own.realNs * 1e-6, peer.realNs * 1e-6, peer.realNs / own.realNs,
                  100 * counter(own, kRightShare), 100 * counter(own, kValveShare),
                  100 * counter(peer, kRightShare), 100 * counter(peer, kValveShare));
    out << line;
    if (n == kGoalModels) {
      std::snprintf(
          line, sizeof line,
          "\nGoals at %d models: own <= %.0f ms: %s (%.2f); peer / own >= %.0f: %s (%.1f)\n\n", n,
          kGoalMs, own.realNs * 1e-6 <= kGoalMs ? "met" : "missed", own.realNs * 1e-6, kGoalRatio,
          peer.realNs / own.realNs >= kGoalRatio ? "met" : "missed", peer.realNs / own.realNs);
      goals = line;
    }
  }
  out << goals;
}

}  // namespace bench
}  // namespace hubvalve
