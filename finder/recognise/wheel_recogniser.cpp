#include "finder/recognise/wheel_recogniser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <queue>
#include <thread>

#include "finder/geometry/wheel_centre.h"
#include "finder/locate/valve_perspective.h"
#include "finder/recognise/floors_store.h"
#include "finder/recognise/model_views.h"
#include "finder/recognise/ring_appearance.h"
#include "finder/recognise/spoke_count.h"
#include "finder/recognise/teach_image_base.h"
#include "finder/recognise/wheel_signature.h"

namespace hubvalve {
namespace {

// The signature floor lies this far from the library's typical resemblance
// between neighbouring types towards a perfect fit, within these bounds.
constexpr double kFloorShare = 0.4;
constexpr double kLowestSignatureFloor = 0.85;
constexpr double kHighestSignatureFloor = 0.95;

// Models that cannot be compared with the image come last, whatever their score.
double rankScore(const ModelStanding& s) {
  return s.signatureScore <= -1.0 ? -1e9 : s.score;
}

double wrapHalf(double deg, double period) {
  const double w = std::fmod(deg + 0.5 * period, period);
  return (w < 0 ? w + period : w) - 0.5 * period;
}

// The ring's rotation puts the taught valve at its teach angle plus the
// rotation, give or take whole spoke periods (the spokes alone cannot say which).
double placeErrorDeg(const TaughtModel& m, double rotationDeg, const ValveFind& f) {
  const double period = 360.0 / std::max(1, m.barNum);
  const double taughtDeg = m.valveOffset * 360.0 / std::max(1, m.angleNum);
  return wrapHalf(f.valveAngleDeg - taughtDeg - rotationDeg, period);
}

// What the valve takes off the ring score: nothing for a valve found where the
// model keeps it with at least the least valve score; up to 1 more as the place
// error grows from the tolerance to twice it; the shortfall of the valve score.
double valvePenalty(const ModelStanding& s, const RecognitionThresholds& floors) {
  if (!s.valveFound) {
    return 2.0;
  }
  const double tolerance = std::max(floors.placeToleranceDeg, 1e-6);
  const double misplaced =
      std::clamp((std::abs(s.placeErrorDeg) - tolerance) / tolerance, 0.0, 1.0);
  return misplaced + std::max(0.0, floors.minValveScore - s.valveScore);
}

// What size and spokes take off the ring score: within the scale tolerance
// kSizeSlope a unit of size off (the wheels of one type on one line keep their
// size to about a percent, so of two rings alike the one at its own size
// leads), then up to 1 more as the excess grows to the tolerance again; for
// the spokes nothing within their limit, then up to 1 likewise.
constexpr double kSizeSlope = 0.5;
// How far the wheel's size lies off the model's: the valve's measure when it
// gave one; the ring's less its own error otherwise (a ring of radial spokes
// looks much alike a few percent larger or smaller).
double sizeOff(const ModelStanding& s) {
  // A valve whose distance disagrees with the ring by more than the ring's
  // error was measured off the cap's middle (a stem is symmetric along it).
  const bool valveMeasured = s.valveFound && std::abs(s.scale - s.ringScale) <= kRingScaleError;
  return valveMeasured ? std::abs(s.scale - 1.0)
                       : std::max(0.0, std::abs(s.ringScale - 1.0) - kRingScaleError);
}

// The wheel's size over the model's taught size by the measure sizeOff trusts.
double measuredScale(const ModelStanding& s) {
  return s.valveFound && std::abs(s.scale - s.ringScale) <= kRingScaleError ? s.scale : s.ringScale;
}

double sizeAndShapePenalty(const ModelStanding& s, const RecognitionThresholds& floors) {
  const double tolerance = std::max(floors.scaleTolerance, 1e-6);
  // The soft part from the ring, which every model has before any is located
  // (none where the size is not judged).
  const double size = std::isfinite(tolerance)
                          ? kSizeSlope * std::min(std::abs(s.ringScale - 1.0), tolerance) +
                                std::clamp((sizeOff(s) - tolerance) / tolerance, 0.0, 1.0)
                          : 0.0;
  const double widthLimit = std::max(floors.maxSpokeWidthDistance, 1e-6);
  const double spokes =
      s.spokeWidthDistance < 0
          ? 0.0
          : std::clamp((s.spokeWidthDistance - widthLimit) / widthLimit, 0.0, 1.0);
  return size + spokes;
}

// Why the best model is not the wheel by its size or its spokes; empty when it may be.
std::string sizeOrShapeCause(const ModelStanding& best, const std::string& name,
                             const RecognitionThresholds& floors) {
  char line[256];
  if (sizeOff(best) > floors.scaleTolerance) {
    std::snprintf(line, sizeof line,
                  "best fit %s: the wheel is %.3f times its taught size, beyond %.1f %%",
                  name.c_str(), best.scale, 100.0 * floors.scaleTolerance);
    return line;
  }
  if (best.spokeWidthDistance > floors.maxSpokeWidthDistance) {
    std::snprintf(line, sizeof line, "best fit %s: spoke widths %.3f from the model's, above %.3f",
                  name.c_str(), best.spokeWidthDistance, floors.maxSpokeWidthDistance);
    return line;
  }
  return {};
}

TypeCheck typeCheckOf(const ModelStanding& best, double floor, double appearanceFloor) {
  TypeCheck t;
  t.judged = best.located;
  t.score = best.signatureScore;
  t.floor = floor;
  t.appearance = best.appearance;
  t.appearanceFloor = appearanceFloor;
  char line[160];
  if (best.signatureScore < floor) {
    std::snprintf(line, sizeof line, "ring score %.3f below %.3f", best.signatureScore, floor);
    t.reason = line;
  } else if (best.appearance < appearanceFloor) {
    std::snprintf(line, sizeof line, "fine ring score %.3f below %.3f", best.appearance,
                  appearanceFloor);
    t.reason = line;
  }
  t.agrees = t.judged && t.reason.empty();
  return t;
}

// A valve leading its spoke places by less than this many margin floors must
// also lead the whole turn.
constexpr double kConfirmedMarginShare = 2.5;

// The valve's score less the best score anywhere else on the turn, beyond the
// cap's own width either side (columns of the model's strip).
double leadOverTurn(const TaughtModel& m, const ValveFind& f) {
  const int n = static_cast<int>(f.scoreByColumn.size());
  if (n == 0) {
    return -2.0;
  }
  const double capColumns =
      m.valveDis > 0 ? 2.0 * m.valveRadius / m.valveDis * n / (2 * 3.14159265358979323846) : 0;
  const int exclude = std::max(m.valveTemplate.cols, static_cast<int>(capColumns) + 1);
  const int at = std::clamp(static_cast<int>(std::lround(f.valveColumn)) % n, 0, n - 1);
  double other = -1.0;
  for (int d = exclude + 1; d < n - exclude; ++d) {
    other =
        std::max(other, static_cast<double>(f.scoreByColumn[static_cast<size_t>((at + d) % n)]));
  }
  return f.score - other;
}

// The share of the place tolerance a valve keeps when a further view's ring placed it.
constexpr double kViewPlaceShare = 0.5;

// Libraries of up to this many candidate models publish every model's exact
// ring score; larger ones rank by a bound first (signatureScoreBound).
constexpr int kExactScoresUpTo = 20;

// Highest rank score first, then the lower model index, as the ranking orders them.
struct RankOrder {
  bool operator()(const std::pair<double, int>& a, const std::pair<double, int>& b) const {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  }
};
using RankQueue =
    std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>, RankOrder>;

}  // namespace

struct ModelLibrary::Impl {
  std::vector<TaughtModel> models;
  std::vector<std::shared_ptr<const ValveMatcher>> matchers;  // shared with later libraries
  std::vector<WheelSignature> signatures;
  std::vector<BoundPlan> boundPlans;  // per model, on `ladder`
  std::vector<RingAppearance> appearances;
  std::vector<ModelViews> views;  // per model: its further views of the type
  std::vector<std::string> warnings;
  std::vector<std::string> signatureWhy;  // per model: why it has no signature
  RingLadder ladder;
  std::vector<double> cross;  // size x size, row-major
  RecognitionThresholds thresholds;
  // Each model's own floors, drawn the first time they are asked for (a
  // library of a thousand models asks for a few) or read where an earlier
  // process stored them, shared with later libraries.
  struct LazyFloors {
    std::once_flag once;
    ModelFloors floors;
    std::atomic<bool> made{false};
  };
  std::vector<std::shared_ptr<LazyFloors>> ownFloors;
  std::vector<double> nearestCross;  // per model: its nearest other model's cross score, or -1
  // Per camera image size: the share its perspective shifts a found valve by
  // (finder/locate/valve_perspective.h), pooled over the models' teaches.
  std::map<std::pair<int, int>, double> perspectiveShares;

  ModelFloors floorsOfModel(int i) const {
    LazyFloors& lazy = *ownFloors[static_cast<size_t>(i)];
    std::call_once(lazy.once, [&] {
      lazy.floors = storedFloorsOf(models[static_cast<size_t>(i)]);
      lazy.made = true;
    });
    return floorsBeside(lazy.floors, nearestCross[static_cast<size_t>(i)]);
  }
  // The floors a wheel matched to one of the model's further views is held to:
  // as low as the views' own spread reaches.
  ModelFloors viewFloorsOfModel(int i) const {
    const ModelViews& v = views[static_cast<size_t>(i)];
    return floorsWithViews(floorsOfModel(i), v.spreadTypeScore, v.spreadAppearance,
                           nearestCross[static_cast<size_t>(i)]);
  }

  int size() const { return static_cast<int>(models.size()); }
  void prepare(const Impl* previous);
  void deriveThresholds();
  void poolPerspectiveShares();
  double perspectiveShare(cv::Size imageSize) const {
    const auto it = perspectiveShares.find({imageSize.width, imageSize.height});
    return it != perspectiveShares.end() ? it->second : 0.0;
  }
};

void ModelLibrary::Impl::poolPerspectiveShares() {
  std::map<std::pair<int, int>, std::vector<ValveShiftSample>> byCamera;
  for (const TaughtModel& m : models) {
    if (m.teachValvePoint) {
      byCamera[{m.imageSize.width, m.imageSize.height}].push_back(
          {*m.teachValvePoint, cv::Point2d(m.valveCentre)});
    }
  }
  for (const auto& [size, samples] : byCamera) {
    perspectiveShares[size] = pooledPerspectiveShare(samples, cv::Size(size.first, size.second));
  }
}

namespace {

// The valve of `find` as the person who taught would have marked it.
void correctPerspective(ValveFind& find, double share, cv::Size imageSize) {
  if (share == 0.0) {
    return;
  }
  placeValve(find, perspectiveCorrected(find.valvePoint, share, imageSize),
             static_cast<int>(find.scoreByColumn.size()));
}

}  // namespace

// Threads for preparing a library: its cross scores grow with the square of its models.
int prepareThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

namespace {

// A model taught without classification images gets its wheel cut out of the
// teach image (teach_image_base.h), or the one a previous library cut out of
// the same pixels; why[i] says why one could not be had.
void standInBaseImages(std::vector<TaughtModel>& models, const std::vector<TaughtModel>* previous,
                       std::vector<std::string>& why) {
  std::map<const uchar*, const cv::Mat*> done;
  if (previous != nullptr) {
    for (const TaughtModel& m : *previous) {
      if (m.workingTeachImage.data != nullptr && !m.baseImage.empty()) {
        done[m.workingTeachImage.data] = &m.baseImage;
      }
    }
  }
  why.assign(models.size(), std::string());
  forEachIndexInParallel(static_cast<int>(models.size()), prepareThreads(), [&](int i) {
    TaughtModel& m = models[static_cast<size_t>(i)];
    if (!m.baseImage.empty() || m.workingTeachImage.empty()) {
      return;
    }
    const auto it = done.find(m.workingTeachImage.data);
    m.baseImage =
        it != done.end() ? *it->second : baseImageFromTeachImage(m, why[static_cast<size_t>(i)]);
  });
}

}  // namespace

void ModelLibrary::Impl::prepare(const Impl* previous) {
  const int n = size();
  poolPerspectiveShares();
  std::vector<std::string> standInWhy;
  standInBaseImages(models, previous != nullptr ? &previous->models : nullptr, standInWhy);
  // A model of `previous` holding the same baseImage pixels has the same signature.
  std::vector<int> reused(n, -1);
  if (previous != nullptr) {
    std::map<const uchar*, int> byPixels;
    for (int i = 0; i < previous->size(); ++i) {
      if (previous->models[i].baseImage.data != nullptr) {
        byPixels[previous->models[i].baseImage.data] = i;
      }
    }
    for (int i = 0; i < n; ++i) {
      const auto it = byPixels.find(models[i].baseImage.data);
      if (it != byPixels.end() && previous->models[it->second].imageSize == models[i].imageSize &&
          previous->models[it->second].baseImage.size() == models[i].baseImage.size()) {
        reused[i] = it->second;
      }
    }
  }
  signatures.resize(n);
  std::vector<std::string> why(n);
  matchers.resize(n);
  appearances.resize(n);
  ownFloors.resize(n);
  forEachIndexInParallel(n, prepareThreads(), [&](int i) {
    if (reused[i] >= 0) {
      signatures[i] = previous->signatures[reused[i]];
      if (!signatures[i].valid) {
        why[i] = previous->signatureWhy[reused[i]];
      }
    } else if (!makeWheelSignature(models[i].baseImage, models[i].imageSize, signatures[i], why[i],
                                   models[i].barNum)) {
      signatures[i].valid = false;
    }
    matchers[i] = reused[i] >= 0 ? previous->matchers[reused[i]]
                                 : std::make_shared<const ValveMatcher>(models[i]);
    appearances[i] = reused[i] >= 0 ? previous->appearances[reused[i]]
                                    : makeRingAppearance(models[i].baseImage, models[i].imageSize,
                                                         models[i].barNum);
    ownFloors[i] = reused[i] >= 0 ? previous->ownFloors[reused[i]] : std::make_shared<LazyFloors>();
  });
  // The further views, cut out about their own centres: a few images a model at most.
  views.assign(n, ModelViews());
  std::vector<std::vector<std::string>> viewWhy(n);
  forEachIndexInParallel(n, prepareThreads(), [&](int i) {
    for (const std::string& skipped : models[i].viewsSkipped) {
      viewWhy[i].push_back(models[i].name + ": " + skipped);
    }
    if (signatures[i].valid) {
      views[i] = makeModelViews(models[i], signatures[i], appearances[i], viewWhy[i]);
    }
  });
  std::vector<const WheelSignature*> usable;
  signatureWhy.resize(n);
  for (int i = 0; i < n; ++i) {
    if (!signatures[i].valid) {
      if (!standInWhy[i].empty()) {
        why[i] = "taught without classification images, and " + standInWhy[i];
      }
      signatureWhy[i] = why[i];
      warnings.push_back(models[i].name + ": " + why[i]);
    } else {
      usable.push_back(&signatures[i]);
      for (const ViewSignature& v : views[i].views) {
        usable.push_back(&v.signature);
      }
    }
    warnings.insert(warnings.end(), viewWhy[i].begin(), viewWhy[i].end());
  }
  ladder = scaleSearchLadder(usable);
  boundPlans.resize(n);
  forEachIndexInParallel(n, prepareThreads(),
                         [&](int i) { boundPlans[i] = makeBoundPlan(signatures[i], ladder); });
  cross.assign(static_cast<size_t>(n) * n, -1.0);
  // Pairs the previous library scored are copied row by row; the rest are
  // shared out in even chunks (a new model's row is a thousand scores at once).
  std::vector<std::pair<int, int>> todo;
  for (int a = 0; a < n; ++a) {
    cross[a * n + a] = signatures[a].valid ? 1.0 : -1.0;
    for (int b = a + 1; b < n; ++b) {
      if (reused[a] < 0 || reused[b] < 0) {
        todo.emplace_back(a, b);
      }
    }
  }
  const int threads = prepareThreads();
  if (previous != nullptr) {
    forEachIndexInParallel(n, threads, [&](int a) {
      const int pa = reused[a];
      for (int b = a + 1; b < n && pa >= 0; ++b) {
        if (reused[b] >= 0) {
          cross[a * n + b] = cross[b * n + a] = previous->cross[pa * previous->size() + reused[b]];
        }
      }
    });
  }
  constexpr int kChunk = 64;
  const int chunks = static_cast<int>((todo.size() + kChunk - 1) / kChunk);
  forEachIndexInParallel(chunks, threads, [&](int c) {
    const size_t end = std::min(todo.size(), static_cast<size_t>(c + 1) * kChunk);
    for (size_t k = static_cast<size_t>(c) * kChunk; k < end; ++k) {
      const auto [a, b] = todo[k];
      cross[a * n + b] = cross[b * n + a] = matchSignatures(signatures[a], signatures[b]).score;
    }
  });
  deriveThresholds();
  nearestCross.assign(n, -1.0);
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      if (b != a && signatures[b].valid && models[b].imageSize == models[a].imageSize) {
        nearestCross[a] = std::max(nearestCross[a], cross[a * n + b]);
      }
    }
  }
}

// Leave-one-out: a type nobody taught resembles its nearest taught type about
// as much as each taught type resembles its nearest other one.
void ModelLibrary::Impl::deriveThresholds() {
  const int n = size();
  std::vector<double> nearest;
  for (int a = 0; a < n; ++a) {
    if (!signatures[a].valid) {
      continue;
    }
    double best = -1.0;
    bool any = false;
    for (int b = 0; b < n; ++b) {
      if (b != a && signatures[b].valid && models[b].imageSize == models[a].imageSize) {
        best = std::max(best, cross[a * n + b]);
        any = true;
      }
    }
    if (any) {
      nearest.push_back(best);
    }
  }
  if (nearest.empty()) {
    return;  // one usable model: the defaults stand
  }
  std::nth_element(nearest.begin(), nearest.begin() + nearest.size() / 2, nearest.end());
  const double typical = nearest[nearest.size() / 2];
  thresholds.minSignatureScore = std::clamp(typical + kFloorShare * (1.0 - typical),
                                            kLowestSignatureFloor, kHighestSignatureFloor);
}

ModelLibrary::ModelLibrary(std::vector<TaughtModel> models) : impl_(new Impl) {
  impl_->models = std::move(models);
  impl_->prepare(nullptr);
}

ModelLibrary::ModelLibrary(std::vector<TaughtModel> models, const ModelLibrary& previous)
    : impl_(new Impl) {
  impl_->models = std::move(models);
  impl_->prepare(previous.impl_.get());
}

ModelLibrary::~ModelLibrary() = default;
ModelLibrary::ModelLibrary(ModelLibrary&&) noexcept = default;
ModelLibrary& ModelLibrary::operator=(ModelLibrary&&) noexcept = default;

int ModelLibrary::size() const {
  return impl_->size();
}

const TaughtModel& ModelLibrary::model(int index) const {
  return impl_->models.at(static_cast<size_t>(index));
}

const ValveMatcher& ModelLibrary::matcher(int index) const {
  return *impl_->matchers.at(static_cast<size_t>(index));
}

int ModelLibrary::indexOf(const std::string& name) const {
  for (int i = 0; i < size(); ++i) {
    if (impl_->models[i].name == name) {
      return i;
    }
  }
  return -1;
}

const std::vector<std::string>& ModelLibrary::warnings() const {
  return impl_->warnings;
}

const RecognitionThresholds& ModelLibrary::thresholds() const {
  return impl_->thresholds;
}

bool ModelLibrary::floorsMade(int index) const {
  return index >= 0 && index < size() && impl_->ownFloors[static_cast<size_t>(index)]->made;
}

ModelFloors ModelLibrary::floors(int index) const {
  if (index < 0 || index >= size()) {
    return ModelFloors();
  }
  return impl_->floorsOfModel(index);
}

double ModelLibrary::crossScore(int a, int b) const {
  const int n = size();
  if (a < 0 || b < 0 || a >= n || b >= n) {
    return -1.0;
  }
  return impl_->cross[a * n + b];
}

double ModelLibrary::ringScale(int index, const cv::Mat& gray, cv::Point2d centre) const {
  const Impl& lib = *impl_;
  if (index < 0 || index >= size() || !lib.signatures[index].valid || gray.empty() ||
      gray.type() != CV_8UC1 || lib.models[index].imageSize != gray.size()) {
    return 0.0;
  }
  RingSpectra read;
  readRingSpectra(gray, centre, lib.ladder, read);
  RingFrames ring(std::move(read));
  const ScaledMatch m =
      matchSignatureScaled(lib.signatures[index], ring.forModel(lib.signatures[index]), lib.ladder);
  return m.match.score > -1.0 ? m.scale : 0.0;
}

namespace {

// How far a given centre may move when it is refined: a line's hub centre is
// a few pixels off at most (as ValveMatcher::find).
constexpr double kMaxCentreShiftPx = 8.0;
// Refined centres closer than this to the given one are one centre.
constexpr double kSameCentrePx = 0.25;

struct CentreChoice {
  cv::Point2d centre;
  CentreSource source = CentreSource::kGiven;
  double edgeUsed = -1.0;                    // WheelCircle::edgeUsed; -1: used as given
  CentreCircle from = CentreCircle::kGiven;  // the circle a refined or found centre is of
};

// The centres the models are scored about: a given centre refined from the
// tyre's edge and the given one as it is (refinement can pull an exact centre
// towards a tyre outline that is not round), or the one found.
bool settleCentres(const cv::Mat& gray, const FindOptions& options,
                   std::vector<CentreChoice>& centres, std::string& why) {
  const cv::Mat& background = options.background;
  if (options.centre) {
    const cv::Point2d given = *options.centre;
    if (!std::isfinite(given.x) || !std::isfinite(given.y) || given.x < 0 || given.y < 0 ||
        given.x > gray.cols - 1 || given.y > gray.rows - 1) {
      why = "the given centre lies off the image";
      return false;
    }
    if (options.refineCentre) {
      const std::optional<WheelCircle> c =
          refineWheelCentre(gray, given, background, -1.0, kMaxCentreShiftPx);
      if (c && c->centreFrom != CentreCircle::kGiven) {
        centres.push_back({c->centre, CentreSource::kRefined, c->edgeUsed, c->centreFrom});
        if (cv::norm(c->centre - given) <= kSameCentrePx) {
          return true;
        }
      }
    }
    centres.push_back({given, CentreSource::kGiven});
    return true;
  }
  const std::optional<WheelCircle> c = findWheelCentre(gray, background, -1.0);
  if (!c) {
    why = "no wheel found in the image";
    return false;
  }
  centres.push_back({c->centre, CentreSource::kFound, c->edgeUsed, c->centreFrom});
  return true;
}

}  // namespace

Recognition ModelLibrary::recognise(const cv::Mat& gray, const FindOptions& options,
                                    const RecogniseOptions& settings) const {
  Recognition out;
  try {
    out = recogniseUnchecked(gray, options, settings);
    const double share = impl_->perspectiveShare(gray.size());
    for (std::optional<ValveFind>* find : {&out.find, &out.runnerUpFind}) {
      if (*find) {
        correctPerspective(**find, share, gray.size());
      }
    }
  } catch (const std::exception& e) {
    out = Recognition();
    out.scores.assign(size(), -1.0);
    out.why = std::string("recognition failed: ") + e.what();
  } catch (...) {
    out = Recognition();
    out.scores.assign(size(), -1.0);
    out.why = "recognition failed";
  }
  return out;
}

double ModelLibrary::perspectiveShare(cv::Size imageSize) const {
  return impl_->perspectiveShare(imageSize);
}

double ModelLibrary::neededLead(int best, int runnerUp, const RecognitionThresholds& floors) const {
  const double share = floors.marginShare * (1.0 - crossScore(best, runnerUp));
  return std::clamp(share, floors.minMargin, std::max(floors.minMargin, floors.maxMargin));
}

Recognition ModelLibrary::recogniseUnchecked(const cv::Mat& gray, const FindOptions& options,
                                             const RecogniseOptions& settings) const {
  Recognition out;
  const Impl& lib = *impl_;
  const int n = size();
  out.scores.assign(n, -1.0);
  out.reason = verdict_why::kImageUnusable;
  if (n == 0) {
    out.why = "the library holds no models";
    return out;
  }
  if (gray.empty() || gray.type() != CV_8UC1) {
    out.why = "the image is not 8-bit single-channel";
    return out;
  }
  const bool one = settings.onlyModel >= 0;
  if (one && settings.onlyModel >= n) {
    out.why = "no model of that index";
    return out;
  }
  std::vector<CentreChoice> centres;
  if (!settleCentres(gray, options, centres, out.why)) {
    out.reason = verdict_why::kNoWheel;
    return out;
  }
  out.centre = centres.front().centre;
  out.centreSource = centres.front().source;
  out.centreEdgeUsed = centres.front().edgeUsed;
  RecognitionThresholds floors = lib.thresholds;
  floors.placeToleranceDeg = settings.placeToleranceDeg.value_or(floors.placeToleranceDeg);
  floors.marginShare = settings.marginShare.value_or(floors.marginShare);
  floors.minMargin = settings.minMargin.value_or(floors.minMargin);
  floors.maxMargin = settings.maxMargin.value_or(floors.maxMargin);
  floors.scaleTolerance = settings.scaleTolerance.value_or(floors.scaleTolerance);
  floors.maxSpokeWidthDistance =
      settings.maxSpokeWidthDistance.value_or(floors.maxSpokeWidthDistance);
  // A model named is judged on its size only beyond what a line's wheels of
  // one type vary by; its spokes still are (another width is another type).
  if (one) {
    floors.scaleTolerance = kNamedScaleTolerance;
  }
  const auto sizePenaltyOf = [&](const ModelStanding& s) { return sizeAndShapePenalty(s, floors); };
  // Each model's own floors; beside other models the library's signature
  // floor stands (it weighs how alike the library's types are), alone the
  // model's own.
  const ModelFloors onlyFloors = one ? lib.floorsOfModel(settings.onlyModel) : ModelFloors();
  const auto floorsFor = [&](int) {
    RecognitionThresholds f = floors;
    f.minSignatureScore = settings.minSignatureScore.value_or(
        one ? onlyFloors.typeScore : lib.thresholds.minSignatureScore);
    f.minValveScore =
        settings.minValveScore.value_or(one ? onlyFloors.valveScore : floors.minValveScore);
    return f;
  };

  std::vector<RingFrames> rings;
  for (size_t c = 0; c < centres.size(); ++c) {
    RingSpectra read;
    readRingSpectra(gray, centres[c].centre, lib.ladder, read);
    rings.emplace_back(std::move(read));
  }
  std::vector<ModelStanding> standing(n);
  std::vector<int> centreOf(n, 0);
  std::vector<char> candidate(n, 0);
  for (int i = 0; i < n; ++i) {
    standing[i].modelIndex = i;
    candidate[i] = (!one || i == settings.onlyModel) && lib.signatures[i].valid &&
                   lib.models[i].imageSize == gray.size();
  }
  const int candidates = static_cast<int>(std::count(candidate.begin(), candidate.end(), 1));
  // A model's ring score at its best centre and scale, less its size and spoke penalty.
  const auto matchExactly = [&](int i) {
    ModelStanding& s = standing[i];
    s.exact = true;
    if (candidate[i]) {
      // The refined centre places the valve best; the given one stands in for
      // a model only when the refined centre leaves it below its type floor.
      // Each is matched at the model's best scale.
      const double floor = floorsFor(i).minSignatureScore;
      for (size_t c = 0; c < centres.size(); ++c) {
        // A model the first centre already holds above its floor keeps it:
        // the other centre's filtered ring is not made for its spoke count.
        if (c > 0 && !(s.signatureScore < floor)) {
          break;
        }
        const ScaledMatch m = matchSignatureScaled(
            lib.signatures[i], rings[c].forModel(lib.signatures[i]), lib.ladder);
        if (c == 0 || m.match.score > s.signatureScore) {
          s.signatureScore = m.match.score;
          s.rotationDeg = m.match.rotationDeg;
          s.scale = s.ringScale = m.scale;
          centreOf[i] = static_cast<int>(c);
        }
      }
      // The type's further views, about the centre its teach's ring chose,
      // where the teach's own ring falls below its floor: the look the wheel
      // matches best then stands for the type. A wheel the teach image holds
      // stays the teach's, its templates and its tolerances.
      RingFrames& ring = rings[static_cast<size_t>(centreOf[i])];
      static const std::vector<ViewSignature> kNoViews;
      const std::vector<ViewSignature>& further =
          s.signatureScore < floor ? lib.views[i].views : kNoViews;
      for (size_t v = 0; v < further.size(); ++v) {
        const ScaledMatch m = matchSignatureScaled(further[v].signature,
                                                   ring.forModel(further[v].signature), lib.ladder);
        if (m.match.score > s.signatureScore) {
          s.signatureScore = m.match.score;
          s.rotationDeg = std::fmod(m.match.rotationDeg + further[v].turnDeg, 360.0);
          s.scale = s.ringScale = m.scale;
          s.view = static_cast<int>(v);
        }
      }
      const WheelSignature& matched =
          s.view >= 0 ? further[static_cast<size_t>(s.view)].signature : lib.signatures[i];
      s.spokeWidthDistance =
          spokeWidthDistance(matched, ring.forModel(matched), lib.ladder, s.scale);
    }
    s.score = s.signatureScore <= -1.0 ? -1.0 : s.signatureScore - sizePenaltyOf(s);
  };
  // Models in falling order of ring score, each matched exactly only when it
  // comes to the top: beyond kExactScoresUpTo candidates a model waits with
  // its quick bound, then with its bound (quickScoreBound, signatureScoreBound,
  // which no penalty can raise), so the models that stay below the ones that
  // decide are never matched exactly, and most never bounded closely.
  RankQueue queue;
  const bool bounded = candidates > kExactScoresUpTo && !settings.exactScores;
  std::vector<char> closelyBounded(n, 0);
  const auto boundModel = [&](int i, bool closely) {
    // A model with further views is matched exactly as soon as it comes up:
    // its teach's bound does not hold for them.
    double bound = lib.views[i].views.empty() ? -1.0 : 1.0;
    for (RingFrames& ring : rings) {
      const BoundRing& read = ring.boundFor(lib.signatures[i]);
      bound = std::max(bound, closely ? signatureScoreBound(lib.boundPlans[i], read)
                                      : quickScoreBound(lib.boundPlans[i], read));
    }
    standing[i].signatureScore = standing[i].score = bound;
    closelyBounded[i] = closely;
  };
  for (int i = 0; i < n; ++i) {
    if (bounded && candidate[i]) {
      boundModel(i, false);
    } else {
      matchExactly(i);
    }
    queue.push({rankScore(standing[i]), i});
  }
  // The next model by exact ring score among those whose ranking can still
  // reach `floor`, or -1 when none is left: a model whose bound falls below
  // it is not matched exactly.
  const auto next = [&](double floor) {
    while (!queue.empty() && queue.top().first >= floor) {
      const int i = queue.top().second;
      queue.pop();
      if (standing[i].exact) {
        return i;
      }
      if (closelyBounded[i]) {
        matchExactly(i);
      } else {
        boundModel(i, true);
      }
      queue.push({rankScore(standing[i]), i});
    }
    return -1;
  };

  // Branch and bound: a model's score never exceeds its ring score, so only
  // models whose ring score comes within the needed lead of the best score so
  // far are located. Once the best ring score left is below the best score by
  // more than any lead, no model left is located.
  std::vector<std::optional<ValveFind>> finds(n);
  const int maxLocated = std::max(1, settings.maxLocated);
  const double anyLead = std::max(floors.minMargin, floors.maxMargin);
  int located = 0, bestIndex = -1;
  double bestScore = -3.0;
  while (located < maxLocated && !queue.empty() &&
         !(bestIndex >= 0 && queue.top().first < bestScore - anyLead)) {
    const int index = next(bestIndex >= 0 ? bestScore - anyLead : -1e300);
    if (index < 0) {
      break;
    }
    ModelStanding& s = standing[index];
    if (s.signatureScore <= -1.0) {
      break;
    }
    if (bestIndex >= 0 && s.score < bestScore - neededLead(bestIndex, s.modelIndex, floors)) {
      continue;
    }
    ++located;
    s.located = true;
    ValveFind f;
    std::string why;
    const CentreChoice& at = centres[static_cast<size_t>(centreOf[s.modelIndex])];
    // A named model is located at the size its ring reads; a ring within its
    // own error of the taught size does not say the size differs, and a ladder
    // about it only gives another type's wheel more places for the valve
    // template (its ring reads some size whatever the wheel): the taught size alone.
    const bool taughtSize = one && std::abs(s.ringScale - 1.0) <= kRingScaleError;
    // A wheel that looks like one of the type's further views is located with that view's
    // templates.
    const ValveMatcher& matcher =
        s.view >= 0 ? *lib.views[s.modelIndex].views[static_cast<size_t>(s.view)].matcher
                    : *lib.matchers[s.modelIndex];
    if (matcher.locate(gray, at.centre, at.source, f, why, taughtSize ? 1.0 : s.scale,
                       taughtSize ? 0.0 : kHintScaleSlack)) {
      f.centreEdgeUsed = at.edgeUsed;
      s.valveFound = true;
      s.valveScore = f.score;
      s.placeErrorDeg = placeErrorDeg(lib.models[s.modelIndex], s.rotationDeg, f);
      s.scale = f.scale;
      finds[s.modelIndex] = f;
    }
    // The fine ring at the wheel's measured size: the valve's where it
    // measured one, the ring's otherwise.
    if (s.view >= 0) {
      const ViewSignature& v = lib.views[s.modelIndex].views[static_cast<size_t>(s.view)];
      s.appearance =
          appearanceScore(v.appearance, gray, at.centre,
                          std::fmod(s.rotationDeg - v.turnDeg + 360.0, 360.0), measuredScale(s));
    } else {
      s.appearance = appearanceScore(lib.appearances[s.modelIndex], gray, at.centre, s.rotationDeg,
                                     measuredScale(s));
    }
    s.score = s.signatureScore - sizePenaltyOf(s) - valvePenalty(s, floorsFor(s.modelIndex));
    if (s.score > bestScore) {
      bestScore = s.score;
      bestIndex = s.modelIndex;
    }
  }
  // The runner-up is the best of the rest: every model that could reach the
  // highest exact score besides the best one is matched exactly.
  double runnerUpScore = -1e300;
  for (int i = 0; i < n; ++i) {
    if (i != bestIndex && standing[i].exact) {
      runnerUpScore = std::max(runnerUpScore, rankScore(standing[i]));
    }
  }
  while (!queue.empty() && queue.top().first >= runnerUpScore) {
    const int i = next(runnerUpScore);
    if (i >= 0 && i != bestIndex) {
      runnerUpScore = std::max(runnerUpScore, rankScore(standing[i]));
    }
  }
  // Located models by score, then the rest by ring score.
  std::stable_sort(standing.begin(), standing.end(),
                   [](const ModelStanding& a, const ModelStanding& b) {
                     return a.located != b.located         ? a.located
                            : rankScore(a) != rankScore(b) ? rankScore(a) > rankScore(b)
                                                           : a.modelIndex < b.modelIndex;
                   });
  for (const ModelStanding& s : standing) {
    out.scores[s.modelIndex] = s.score;
  }
  if (!standing[0].located) {
    out.ranking = std::move(standing);
    out.why = "no model can be compared with this image";
    out.reason = verdict_why::kNotTaughtType;
    return out;
  }
  if (candidates > 1) {
    // The runner-up: the next located model, or an unlocated one whose ring score is higher.
    const auto second = std::max_element(
        standing.begin() + 1, standing.end(),
        [](const ModelStanding& a, const ModelStanding& b) { return rankScore(a) < rankScore(b); });
    std::rotate(standing.begin() + 1, second, second + 1);
  }
  out.ranking = std::move(standing);
  const ModelStanding& best = out.ranking[0];
  const RecognitionThresholds bestFloors = floorsFor(best.modelIndex);
  out.bestIndex = best.modelIndex;
  out.score = best.score;
  out.scale = best.scale;
  out.find = finds[best.modelIndex];
  out.centre = centres[static_cast<size_t>(centreOf[best.modelIndex])].centre;
  out.centreSource = centres[static_cast<size_t>(centreOf[best.modelIndex])].source;
  out.centreEdgeUsed = centres[static_cast<size_t>(centreOf[best.modelIndex])].edgeUsed;
  double needed = bestFloors.minMargin;
  if (candidates > 1) {
    out.runnerUpIndex = out.ranking[1].modelIndex;
    out.runnerUpFind = finds[out.runnerUpIndex];
    // Scores count from -1: a runner-up the penalties took below that leads by
    // no more than a score of -1 would, so the lead stays within 0 to 2.
    out.margin = best.score - std::max(out.ranking[1].score, -1.0);
    needed = neededLead(best.modelIndex, out.runnerUpIndex, bestFloors);
  } else {
    out.margin = best.score + 1.0;
  }
  // The fine ring's floor is the model's own; beside others the library's
  // cross scores already weigh how alike its types are.
  // Matched to a further view, the wheel is held to the floors the views' spread sets.
  if (one && best.view >= 0) {
    const ModelFloors viewFloors = lib.viewFloorsOfModel(best.modelIndex);
    out.typeCheck = typeCheckOf(best, settings.minSignatureScore.value_or(viewFloors.typeScore),
                                viewFloors.appearance);
  } else {
    out.typeCheck =
        typeCheckOf(best, bestFloors.minSignatureScore, one ? onlyFloors.appearance : -2.0);
  }
  if (one) {
    out.spokesSeen =
        spokesSeenInRing(rings[static_cast<size_t>(centreOf[best.modelIndex])].raw(),
                         lib.signatures[best.modelIndex].rows.radiusPx.front() * best.ringScale,
                         lib.signatures[best.modelIndex].rows.radiusPx.back() * best.ringScale);
  }
  // A type score floor the caller set holds for one model as well; so does
  // the model's own where the ring is less sure of the wheel: a centre the
  // image gave (not the line), or a wheel cut out of the teach image with
  // the station round it (no weightMat beside its baseImage) whose ring does
  // not show the model's spoke count. Counted right, the spokes are the
  // geometry the type stands on; the station's light may then change the
  // ring's look, and the valve alone decides (POV-Ray sets: named about the
  // hub, 60 to 62 % | 50 to 53 % within 0.5 deg, no wrong answer).
  const bool typeDecides = !one || settings.minSignatureScore.has_value() ||
                           out.centreSource == CentreSource::kFound ||
                           (lib.models[best.modelIndex].weightMat.empty() &&
                            out.spokesSeen != lib.models[best.modelIndex].barNum);
  out.why = unknownCause(best, out, needed, bestFloors, one, typeDecides, out.reason);
  // A wheel cut out of the teach image whose self-test did not pass is judged
  // alone only about the hub centre the line passes: about a centre the image
  // gave, its ring holds the station and the perspective's shift together,
  // and a teach whose circles were off went unseen (suggested circles on the
  // POV-Ray sets, saved NG, found 4.4 deg to 127 deg off). One whose self-test
  // found its valve on the teach image's turned copies has shown its circles,
  // though it found it there less precisely than an OK asks.
  if (out.why.empty() && one && out.centreSource == CentreSource::kFound &&
      lib.models[best.modelIndex].weightMat.empty() &&
      !lib.models[best.modelIndex].selfTestPassed &&
      !lib.models[best.modelIndex].selfTestValveShown) {
    out.reason = verdict_why::kNotTaughtType;
    out.why = lib.models[best.modelIndex].name +
              ": taught without classification images and without a self-test that showed its "
              "valve, judged alone only about a given centre";
  }
  if (!out.why.empty()) {
    return out;
  }
  out.modelIndex = best.modelIndex;
  // A centre the image gave from the rim's or the tyre's outline, the hub's
  // giving none, lies where the perspective images those lower circles: 3 to
  // 11 px off the hub on the rendered stations, degrees of valve angle. The
  // type stands; the valve waits for the hub.
  const CentreChoice& used = centres[static_cast<size_t>(centreOf[best.modelIndex])];
  if (used.source == CentreSource::kFound && used.from != CentreCircle::kHub) {
    out.why = lib.models[best.modelIndex].name + ": the centre is the " +
              (used.from == CentreCircle::kRim ? "rim's" : "tyre's") +
              " outline's, the hub's outline gave none; give the hub's centre";
    out.reason = verdict_why::kHubUnseen;
    return out;
  }
  // The valve is acted on only when it stands clear of the model's other
  // spoke-period places; otherwise the type stands and the valve is withheld.
  const double valveFloor = settings.minValveMargin.value_or(
      one ? onlyFloors.valveMargin : lib.floorsOfModel(best.modelIndex).valveMargin);
  if (out.find->margin < valveFloor) {
    char line[256];
    std::snprintf(line, sizeof line, "%s: valve leads the next spoke place by %.3f, less than %.3f",
                  lib.models[best.modelIndex].name.c_str(), out.find->margin, valveFloor);
    out.why = line;
    out.reason = verdict_why::kValveAmbiguous;
    return out;
  }
  // A named model's valve taken against the type check's word must stand well
  // clear: a wheel of another type that happens to show a cap-like place just
  // ahead of its spoke places is not enough to act on. So must the valve of a
  // model saved against its self-test's NG, which may hold a valve that is
  // none (a suggestion's circle on a window's edge).
  std::string doubt;
  const std::string& ng = lib.models[best.modelIndex].selfTestNg;
  // A valve its own self-test found matching at another spoke place is no
  // valve whatever its lead here: a suggestion's circle on a window's edge
  // led by 0.12 on a 6-spoke chrome wheel, 110 deg off.
  const bool repeats = ng.find(kNgValveRepeats) != std::string::npos;
  if (one && out.typeCheck.judged && !out.typeCheck.agrees) {
    doubt = "the type check disagrees (" + out.typeCheck.reason + ")";
  } else if (!ng.empty()) {
    doubt = "the model was saved with a self-test NG";
  }
  if (!doubt.empty() && (repeats || out.find->margin < kConfirmedMarginShare * valveFloor)) {
    char line[320];
    if (repeats) {
      std::snprintf(line, sizeof line,
                    "%s: the model was saved with a self-test NG whose valve template matches "
                    "at another spoke place",
                    lib.models[best.modelIndex].name.c_str());
    } else {
      std::snprintf(line, sizeof line,
                    "%s: valve leads the next spoke place by %.3f, less than the %.3f a valve "
                    "needs where %s",
                    lib.models[best.modelIndex].name.c_str(), out.find->margin,
                    kConfirmedMarginShare * valveFloor, doubt.c_str());
    }
    out.why = line;
    out.reason = verdict_why::kValveAmbiguous;
    return out;
  }
  // Nor, for a valve only just clear of its spoke places, when some place off
  // them looks more like the valve: then the spokes may put the model's valve
  // where this wheel has none. A valve well clear of its spoke places is
  // placed by the spokes themselves and needs no such confirmation.
  const double turnLead = leadOverTurn(lib.models[best.modelIndex], *out.find);
  if (out.find->margin < kConfirmedMarginShare * valveFloor && !(turnLead > 0.0)) {
    char line[256];
    std::snprintf(line, sizeof line, "%s: a place off the valve's scores %.3f more than the valve",
                  lib.models[best.modelIndex].name.c_str(), -turnLead);
    out.why = line;
    out.reason = verdict_why::kValveAmbiguous;
    return out;
  }
  out.valveClear = true;
  out.reason.clear();
  return out;
}

std::string ModelLibrary::unknownCause(const ModelStanding& best, const Recognition& r,
                                       double needed, const RecognitionThresholds& floors,
                                       bool named, bool typeDecides, std::string& reason) const {
  const TaughtModel& model = impl_->models[best.modelIndex];
  const std::string& name = model.name;
  char line[256];
  if (const std::string cause = sizeOrShapeCause(best, name, floors); !cause.empty()) {
    reason = verdict_why::kNotTaughtType;
    return cause;
  }
  // Counts beyond what the ring's harmonics tell apart are not judged.
  if (named && r.spokesSeen > 0 && r.spokesSeen != model.barNum &&
      model.barNum <= kMaxSpokesCounted) {
    reason = verdict_why::kNotTaughtType;
    std::snprintf(line, sizeof line, "best fit %s: %d spokes seen, the model has %d", name.c_str(),
                  r.spokesSeen, model.barNum);
    return line;
  }
  if (!best.valveFound) {
    reason = verdict_why::kNoValve;
    return "no valve found with the best-fitting model " + name;
  }
  if (typeDecides && !r.typeCheck.agrees) {
    reason = verdict_why::kNotTaughtType;
    return "best fit " + name + ": " + r.typeCheck.reason;
  }
  if (best.valveScore < floors.minValveScore) {
    reason = verdict_why::kValveWeak;
    std::snprintf(line, sizeof line, "best fit %s: valve score %.3f below %.3f", name.c_str(),
                  best.valveScore, floors.minValveScore);
    return line;
  }
  // A ring matched to a further view of the type puts the valve where that
  // view's confirmed valve lies, as closely as the view matches: a valve found
  // farther off than half the tolerance is another feature (on the POV-Ray
  // sets, metal nuts 2.9 to 3.6 deg off with their views matched).
  // So must a valve taken against the type check's word: on the POV-Ray sets,
  // chrome faces about a centre 3 px off, 3.0 and 4.1 deg off within the
  // whole tolerance.
  const bool overruled = r.typeCheck.judged && !r.typeCheck.agrees;
  const double placeTolerance = best.view >= 0 || overruled
                                    ? kViewPlaceShare * floors.placeToleranceDeg
                                    : floors.placeToleranceDeg;
  if (std::abs(best.placeErrorDeg) > placeTolerance) {
    reason = verdict_why::kValveMisplaced;
    std::snprintf(line, sizeof line, "best fit %s: valve %.1f deg from where the model keeps it",
                  name.c_str(), best.placeErrorDeg);
    return line;
  }
  if (r.runnerUpIndex >= 0 && r.margin < needed) {
    reason = verdict_why::kTypesTooAlike;
    std::snprintf(line, sizeof line, "best fit %s leads %s by %.3f, less than %.3f", name.c_str(),
                  impl_->models[r.runnerUpIndex].name.c_str(), r.margin, needed);
    return line;
  }
  return {};
}

}  // namespace hubvalve
