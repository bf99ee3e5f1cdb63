/*
 * Names which taught wheel model an image shows, or says why none can be named. Preparing a
 * library gives each model a ring signature and a valve matcher, scores how far the models
 * resemble one another, and derives the signature floor from that. A recognition settles one
 * centre, reads the image's ring spectra about it once and ranks the models by ring score. The
 * promising ones then locate the valve, and a missing, weak or misplaced valve lowers their score.
 * The best model is named only if it passes the floors and leads the runner-up by enough.
 * Recognition works on a copy of the thresholds, so the prepared library stays unchanged.
 */
#include "finder/wheel_recogniser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <numeric>
#include <thread>

#include "finder/wheel_centre.h"
#include "finder/wheel_signature.h"

namespace hubvalve {
namespace {

// The signature floor lies this far from the library's typical resemblance
// between neighbouring types towards a perfect fit, within these bounds.
constexpr double kFloorShare = 0.4;
constexpr double kLowestSignatureFloor = 0.85;
constexpr double kHighestSignatureFloor = 0.95;

// Models that cannot be compared with the image come last, whatever their score.
double rankScore(const ModelStanding& s) {
  // The plain score would not do here: a located model without a valve can fall below -1 (ring
  // score 0.5 less 2.0 gives -1.5) and would then lose the runner-up's place to a model that was
  // never compared.
  return s.signatureScore <= -1.0 ? -1e9 : s.score;
}

// Wraps an angle into [-period/2, period/2). With a period of 72, 70 becomes fmod(106, 72) - 36 =
// -2. fmod keeps the sign of its first argument, so a negative remainder is lifted by one period
// first: -70 gives -34, then 38, then 2.
double wrapHalf(double deg, double period) {
  const double w = std::fmod(deg + 0.5 * period, period);
  return (w < 0 ? w + period : w) - 0.5 * period;
}

// The ring's rotation puts the taught valve at its teach angle plus the
// rotation, give or take whole spoke periods (the spokes alone cannot say which).
double placeErrorDeg(const TaughtModel& m, double rotationDeg, const ValveFind& f) {
  // Five bars give a period of 72 degrees, so the error lies within 36 degrees either way. A bar
  // count of 0 is taken as 1, which leaves a full turn and avoids dividing by zero.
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
  // The lower bound keeps the division below defined when the tolerance is set to 0.
  const double tolerance = std::max(floors.placeToleranceDeg, 1e-6);
  // With a tolerance of 4, an error of 4 costs nothing, 6 costs 0.5, and 8 or more costs 1.
  const double misplaced =
      std::clamp((std::abs(s.placeErrorDeg) - tolerance) / tolerance, 0.0, 1.0);
  return misplaced + std::max(0.0, floors.minValveScore - s.valveScore);
}

}  // namespace

// The per-model vectors run parallel to models and share its index, which is also the modelIndex
// of a standing. prepare() fills them once, from a constructor.
struct ModelLibrary::Impl {
  std::vector<TaughtModel> models;
  std::vector<std::shared_ptr<const ValveMatcher>> matchers;  // shared with later libraries
  std::vector<WheelSignature> signatures;
  std::vector<std::string> warnings;
  std::vector<std::string> signatureWhy;  // per model: why it has no signature
  RingLadder ladder;
  std::vector<double> cross;  // size x size, row-major
  // Keeps its defaults unless deriveThresholds() finds at least two comparable models; even then
  // only minSignatureScore changes.
  RecognitionThresholds thresholds;

  int size() const { return static_cast<int>(models.size()); }
  void prepare(const Impl* previous);
  void deriveThresholds();
};

// Threads for preparing a library: its cross scores grow with the square of its models.
int prepareThreads() {
  // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into one
  // thread.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Works in a fixed order: signatures first, then the ladder built from the valid ones, then the
// cross scores, and last the thresholds, which read both signatures and cross scores.
void ModelLibrary::Impl::prepare(const Impl* previous) {
  const int n = size();
  // A model of `previous` holding the same baseImage pixels has the same signature.
  std::vector<int> reused(n, -1);
  if (previous != nullptr) {
    // Images are matched by the address of their pixels, not by their content. The previous
    // library still holds its images while this runs, so a live address cannot belong to some
    // other buffer.
    std::map<const uchar*, int> byPixels;
    for (int i = 0; i < previous->size(); ++i) {
      if (previous->models[i].baseImage.data != nullptr) {
        byPixels[previous->models[i].baseImage.data] = i;
      }
    }
    // A model without pixels has a null address, which was never entered in the map, so it is
    // always prepared afresh.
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
  // Each call writes only the elements at its own index, and the vectors already have their full
  // size, so the threads need no lock.
  forEachIndexInParallel(n, prepareThreads(), [&](int i) {
    if (reused[i] >= 0) {
      signatures[i] = previous->signatures[reused[i]];
      if (!signatures[i].valid) {
        // The reason is carried over too, because the warnings of this library are built anew from
        // it below.
        why[i] = previous->signatureWhy[reused[i]];
      }
    } else if (!makeWheelSignature(models[i].baseImage, models[i].imageSize, signatures[i],
                                   why[i])) {
      signatures[i].valid = false;
    }
    matchers[i] = reused[i] >= 0 ? previous->matchers[reused[i]]
                                 : std::make_shared<const ValveMatcher>(models[i]);
  });
  std::vector<const WheelSignature*> usable;
  signatureWhy.resize(n);
  // Runs after the parallel part, on one thread, so the warnings come in model order and the
  // shared vectors can grow without a lock.
  for (int i = 0; i < n; ++i) {
    if (!signatures[i].valid) {
      signatureWhy[i] = why[i];
      warnings.push_back(models[i].name + ": " + why[i]);
    } else {
      usable.push_back(&signatures[i]);
    }
  }
  ladder = ladderFor(usable);
  cross.assign(static_cast<size_t>(n) * n, -1.0);
  // Each index a handles the pairs with b > a and mirrors the score, so no cell is written by two
  // threads. With three models, a = 0 writes cells 0, 1, 2, 3 and 6, a = 1 writes 4, 5 and 7, and
  // a = 2 writes 8.
  forEachIndexInParallel(n, prepareThreads(), [&](int a) {
    cross[a * n + a] = signatures[a].valid ? 1.0 : -1.0;
    for (int b = a + 1; b < n; ++b) {
      const int pa = reused[a];
      const int pb = reused[b];
      // An old score is found with the old indices and the old row length, since the previous
      // matrix may have another size. It can be reused only when both models of the pair come from
      // the previous library.
      const double s = pa >= 0 && pb >= 0 ? previous->cross[pa * previous->size() + pb]
                                          : matchSignatures(signatures[a], signatures[b]).score;
      cross[a * n + b] = cross[b * n + a] = s;
    }
  });
  deriveThresholds();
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
      // Models taught at another image size are left out, because recognition never compares them
      // with the same image.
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
  // Takes the median, the upper one for an even count, so that a single pair of near twins does
  // not set the floor for the whole library.
  std::nth_element(nearest.begin(), nearest.begin() + nearest.size() / 2, nearest.end());
  const double typical = nearest[nearest.size() / 2];
  // A typical resemblance of 0.8 gives 0.8 + 0.4 * 0.2 = 0.88. At 0.7 the sum is 0.82 and is
  // raised to 0.85; at 0.95 it is 0.97 and is lowered to 0.95.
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
  // A previous library that was moved from hands over a null pointer, and everything is then
  // prepared afresh.
  impl_->prepare(previous.impl_.get());
}

ModelLibrary::~ModelLibrary() = default;
ModelLibrary::ModelLibrary(ModelLibrary&&) noexcept = default;
ModelLibrary& ModelLibrary::operator=(ModelLibrary&&) noexcept = default;

int ModelLibrary::size() const {
  return impl_->size();
}

const TaughtModel& ModelLibrary::model(int index) const {
  // A negative index becomes a huge unsigned one, so at() throws std::out_of_range for it as for
  // an index past the end.
  return impl_->models.at(static_cast<size_t>(index));
}

const ValveMatcher& ModelLibrary::matcher(int index) const {
  return *impl_->matchers.at(static_cast<size_t>(index));
}

// Returns the first match when several models share a name, and -1 when none has it.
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

double ModelLibrary::crossScore(int a, int b) const {
  const int n = size();
  if (a < 0 || b < 0 || a >= n || b >= n) {
    return -1.0;
  }
  return impl_->cross[a * n + b];
}

namespace {

// The centre every model is located about, as ValveMatcher::find settles it.
// A given centre that cannot be refined is kept as given.
bool settleCentre(const cv::Mat& gray, const FindOptions& options, cv::Point2d& centre,
                  CentreSource& source, double& edgeUsed, std::string& why) {
  // Stays at -1 when a given centre is kept as it is.
  edgeUsed = -1.0;
  const cv::Mat& background = options.background;
  if (options.centre) {
    centre = *options.centre;
    source = CentreSource::kGiven;
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || centre.x < 0 || centre.y < 0 ||
        centre.x > gray.cols - 1 || centre.y > gray.rows - 1) {
      why = "the given centre lies off the image";
      return false;
    }
    if (options.refineCentre) {
      // The radius is passed as unknown, so it is measured from the image: no model has been
      // chosen yet that could supply one.
      if (const std::optional<WheelCircle> c = refineWheelCentre(gray, centre, background, -1.0)) {
        centre = c->centre;
        source = CentreSource::kRefined;
        edgeUsed = c->edgeUsed;
      }
    }
    return true;
  }
  const std::optional<WheelCircle> c = findWheelCentre(gray, background, -1.0);
  if (!c) {
    why = "no wheel found in the image";
    return false;
  }
  centre = c->centre;
  source = CentreSource::kFound;
  edgeUsed = c->edgeUsed;
  return true;
}

}  // namespace

// Turns an exception into an ordinary result that carries the reason, with scores still holding
// one entry per model so that callers can index it as usual.
Recognition ModelLibrary::recognise(const cv::Mat& gray, const FindOptions& options,
                                    const RecogniseOptions& settings) const {
  Recognition out;
  try {
    out = recogniseUnchecked(gray, options, settings);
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

// The more alike two models are, the smaller the lead asked for: with a share of 0.2, a
// resemblance of 0.9 asks for 0.02 and one of 0.5 for 0.1, before clamping. The inner max keeps
// the upper bound from falling below the lower one, for which std::clamp is undefined.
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
  if (n == 0) {
    out.why = "the library holds no models";
    return out;
  }
  if (gray.empty() || gray.type() != CV_8UC1) {
    out.why = "the image is not 8-bit single-channel";
    return out;
  }
  if (!settleCentre(gray, options, out.centre, out.centreSource, out.centreEdgeUsed, out.why)) {
    return out;
  }
  RecognitionThresholds floors = lib.thresholds;
  // A value set for this call wins over the library's own, each threshold separately.
  floors.minSignatureScore = settings.minSignatureScore.value_or(floors.minSignatureScore);
  floors.minValveScore = settings.minValveScore.value_or(floors.minValveScore);
  floors.placeToleranceDeg = settings.placeToleranceDeg.value_or(floors.placeToleranceDeg);
  floors.marginShare = settings.marginShare.value_or(floors.marginShare);
  floors.minMargin = settings.minMargin.value_or(floors.minMargin);
  floors.maxMargin = settings.maxMargin.value_or(floors.maxMargin);

  RingSpectra ring;
  readRingSpectra(gray, out.centre, lib.ladder, ring);
  std::vector<ModelStanding> standing(n);
  for (int i = 0; i < n; ++i) {
    standing[i].modelIndex = i;
    if (lib.signatures[i].valid && lib.models[i].imageSize == gray.size()) {
      const SignatureMatch m = matchSignature(lib.signatures[i], ring, lib.ladder);
      standing[i].signatureScore = m.score;
      standing[i].rotationDeg = m.rotationDeg;
    }
    // This stands as the final score of a model that is never located.
    standing[i].score = standing[i].signatureScore;
  }
  // Best ring score first, which the search below relies on: at the first model that cannot be
  // compared it may stop, as none after it can be. Ties go by index, so the order is repeatable.
  std::sort(standing.begin(), standing.end(), [](const ModelStanding& a, const ModelStanding& b) {
    return a.signatureScore != b.signatureScore ? a.signatureScore > b.signatureScore
                                                : a.modelIndex < b.modelIndex;
  });

  // Branch and bound: a model's score never exceeds its ring score, so only
  // models whose ring score comes within the needed lead of the best score so
  // far are located.
  std::vector<std::optional<ValveFind>> finds(n);
  const int maxLocated = std::max(1, settings.maxLocated);
  int located = 0, bestIndex = -1;
  // Lies below what a located model without a valve can score, since its ring score is above -1
  // and it loses 2. Such a model can thus still become the best so far.
  double bestScore = -3.0;
  for (ModelStanding& s : standing) {
    if (s.signatureScore <= -1.0 || located >= maxLocated) {
      break;
    }
    // Skips instead of stopping, because the needed lead differs by pair. With a best score of
    // 0.97, a model at 0.94 is skipped if the lead is 0.02, yet a later one at 0.93 is located if
    // its lead is 0.05.
    if (bestIndex >= 0 &&
        s.signatureScore < bestScore - neededLead(bestIndex, s.modelIndex, floors)) {
      continue;
    }
    ++located;
    s.located = true;
    ValveFind f;
    std::string why;
    if (lib.matchers[s.modelIndex]->locate(gray, out.centre, out.centreSource, f, why)) {
      f.centreEdgeUsed = out.centreEdgeUsed;
      s.valveFound = true;
      s.valveScore = f.score;
      s.placeErrorDeg = placeErrorDeg(lib.models[s.modelIndex], s.rotationDeg, f);
      finds[s.modelIndex] = f;
    }
    s.score = s.signatureScore - valvePenalty(s, floors);
    if (s.score > bestScore) {
      bestScore = s.score;
      bestIndex = s.modelIndex;
    }
  }
  // Located models by score, then the rest by ring score.
  std::stable_sort(standing.begin(), standing.end(),
                   [](const ModelStanding& a, const ModelStanding& b) {
                     return a.located != b.located ? a.located : rankScore(a) > rankScore(b);
                   });
  // Has to run before standing is moved into the ranking; it puts the sorted scores back in
  // library order.
  for (const ModelStanding& s : standing) {
    out.scores[s.modelIndex] = s.score;
  }
  // At least one location is always allowed, so this happens only when no model had a usable ring
  // score.
  if (!standing[0].located) {
    out.ranking = std::move(standing);
    out.why = "no model can be compared with this image";
    return out;
  }
  if (n > 1) {
    // The runner-up: the next located model, or an unlocated one whose ring score is higher.
    const auto second = std::max_element(
        standing.begin() + 1, standing.end(),
        [](const ModelStanding& a, const ModelStanding& b) { return rankScore(a) < rankScore(b); });
    // Moves the runner-up to second place and shifts those before it down by one, keeping their
    // order.
    std::rotate(standing.begin() + 1, second, second + 1);
  }
  out.ranking = std::move(standing);
  const ModelStanding& best = out.ranking[0];
  out.bestIndex = best.modelIndex;
  out.score = best.score;
  out.find = finds[best.modelIndex];
  double needed = floors.minMargin;
  if (n > 1) {
    out.runnerUpIndex = out.ranking[1].modelIndex;
    out.runnerUpFind = finds[out.runnerUpIndex];
    // May be negative: once maxLocated is reached, a model left unlocated keeps its full ring
    // score, which can exceed the best located one. The lead then normally falls short and no
    // model is named.
    out.margin = best.score - out.ranking[1].score;
    needed = neededLead(best.modelIndex, out.runnerUpIndex, floors);
  } else {
    // With no rival the lead is taken over -1, the score of a model that cannot be compared.
    out.margin = best.score + 1.0;
  }
  // bestIndex and find are filled in even when the wheel stays unknown; modelIndex is set only
  // when no cause was found.
  out.why = unknownCause(best, out, needed, floors);
  if (out.why.empty()) {
    out.modelIndex = best.modelIndex;
  }
  return out;
}

// Returns the first test that fails, or an empty string when the best model is accepted. snprintf
// cuts the message to the buffer if a name is long.
std::string ModelLibrary::unknownCause(const ModelStanding& best, const Recognition& r,
                                       double needed, const RecognitionThresholds& floors) const {
  const std::string& name = impl_->models[best.modelIndex].name;
  char line[256];
  if (!best.valveFound) {
    return "no valve found with the best-fitting model " + name;
  }
  if (best.signatureScore < floors.minSignatureScore) {
    std::snprintf(line, sizeof line, "best fit %s: ring score %.3f below %.3f", name.c_str(),
                  best.signatureScore, floors.minSignatureScore);
    return line;
  }
  if (best.valveScore < floors.minValveScore) {
    std::snprintf(line, sizeof line, "best fit %s: valve score %.3f below %.3f", name.c_str(),
                  best.valveScore, floors.minValveScore);
    return line;
  }
  if (std::abs(best.placeErrorDeg) > floors.placeToleranceDeg) {
    std::snprintf(line, sizeof line, "best fit %s: valve %.1f deg from where the model keeps it",
                  name.c_str(), best.placeErrorDeg);
    return line;
  }
  // By now the valve has passed its score and place tests, so its penalty is zero and the margin
  // starts from the best model's plain ring score.
  if (r.margin < needed) {
    std::snprintf(line, sizeof line, "best fit %s leads %s by %.3f, less than %.3f", name.c_str(),
                  impl_->models[r.runnerUpIndex].name.c_str(), r.margin, needed);
    return line;
  }
  return {};
}

}  // namespace hubvalve
