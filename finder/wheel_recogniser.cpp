#include "finder/wheel_recogniser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <numeric>

#include "finder/wheel_centre.h"
#include "finder/wheel_signature.h"

namespace hubvalve {
namespace {

// The signature floor lies this far from the library's typical resemblance
// between neighbouring types towards a perfect fit, within these bounds.
constexpr double kFloorShare = 0.5;
constexpr double kLowestSignatureFloor = 0.85;
constexpr double kHighestSignatureFloor = 0.95;

double combined(double signatureScore, double valveScore) {
  return 0.5 * (signatureScore + valveScore);
}

double bestPossible(double signatureScore) {
  return combined(signatureScore, 1.0);
}

}  // namespace

struct ModelLibrary::Impl {
  std::vector<TaughtModel> models;
  std::vector<ValveMatcher> matchers;
  std::vector<WheelSignature> signatures;
  std::vector<std::string> warnings;
  RingLadder ladder;
  std::vector<double> cross;  // size x size, row-major
  RecognitionThresholds thresholds;

  int size() const { return static_cast<int>(models.size()); }
  void prepare();
  void deriveThresholds();
};

void ModelLibrary::Impl::prepare() {
  const int n = size();
  signatures.resize(n);
  std::vector<const WheelSignature*> usable;
  for (int i = 0; i < n; ++i) {
    std::string why;
    if (!makeWheelSignature(models[i].baseImage, models[i].imageSize, signatures[i], why)) {
      warnings.push_back(models[i].name + ": " + why);
    } else {
      usable.push_back(&signatures[i]);
    }
    matchers.emplace_back(models[i]);
  }
  ladder = ladderFor(usable);
  cross.assign(static_cast<size_t>(n) * n, -1.0);
  for (int a = 0; a < n; ++a) {
    cross[a * n + a] = signatures[a].valid ? 1.0 : -1.0;
    for (int b = a + 1; b < n; ++b) {
      const double s = matchSignatures(signatures[a], signatures[b]).score;
      cross[a * n + b] = cross[b * n + a] = s;
    }
  }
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
  impl_->prepare();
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
  return impl_->matchers.at(static_cast<size_t>(index));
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
                  CentreSource& source, std::string& why) {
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
      if (const std::optional<WheelCircle> c = refineWheelCentre(gray, centre, background, -1.0)) {
        centre = c->centre;
        source = CentreSource::kRefined;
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
  return true;
}

}  // namespace

Recognition ModelLibrary::recognise(const cv::Mat& gray, const FindOptions& options,
                                    const RecogniseOptions& settings) const {
  Recognition out;
  try {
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
    if (!settleCentre(gray, options, out.centre, out.centreSource, out.why)) {
      return out;
    }
    RecognitionThresholds floors = lib.thresholds;
    floors.minSignatureScore = settings.minSignatureScore.value_or(floors.minSignatureScore);
    floors.minValveScore = settings.minValveScore.value_or(floors.minValveScore);
    floors.marginShare = settings.marginShare.value_or(floors.marginShare);
    floors.minMargin = settings.minMargin.value_or(floors.minMargin);

    RingSpectra ring;
    readRingSpectra(gray, out.centre, lib.ladder, ring);
    std::vector<ModelStanding> standing(n);
    for (int i = 0; i < n; ++i) {
      standing[i].modelIndex = i;
      if (lib.signatures[i].valid && lib.models[i].imageSize == gray.size()) {
        standing[i].signatureScore = matchSignature(lib.signatures[i], ring, lib.ladder).score;
      }
      standing[i].score = bestPossible(standing[i].signatureScore);
    }
    std::sort(standing.begin(), standing.end(), [](const ModelStanding& a, const ModelStanding& b) {
      return a.signatureScore != b.signatureScore ? a.signatureScore > b.signatureScore
                                                  : a.modelIndex < b.modelIndex;
    });

    // Locate in signature order while an unlocated model could still win.
    std::vector<std::optional<ValveFind>> finds(n);
    double bestCombined = -2.0;
    const int maxLocated = std::max(1, settings.maxLocated);
    int located = 0;
    for (ModelStanding& s : standing) {
      if (s.signatureScore <= -1.0 || located >= maxLocated || s.score < bestCombined) {
        break;
      }
      ++located;
      s.located = true;
      ValveFind f;
      std::string why;
      if (lib.matchers[s.modelIndex].locate(gray, out.centre, out.centreSource, f, why)) {
        s.valveFound = true;
        s.valveScore = f.score;
        finds[s.modelIndex] = f;
      }
      s.score = combined(s.signatureScore, s.valveScore);
      bestCombined = std::max(bestCombined, s.score);
    }
    std::stable_sort(
        standing.begin(), standing.end(),
        [](const ModelStanding& a, const ModelStanding& b) { return a.score > b.score; });
    for (const ModelStanding& s : standing) {
      out.scores[s.modelIndex] = s.score;
    }
    out.ranking = standing;
    const ModelStanding& best = standing[0];
    if (best.signatureScore <= -1.0) {
      out.why = "no model can be compared with this image";
      return out;
    }
    out.bestIndex = best.modelIndex;
    out.score = best.score;
    out.find = finds[best.modelIndex];
    double needed = floors.minMargin;
    if (n > 1) {
      const ModelStanding& second = standing[1];
      out.runnerUpIndex = second.modelIndex;
      out.runnerUpFind = finds[second.modelIndex];
      out.margin = best.score - second.score;
      needed = std::max(
          needed, floors.marginShare * (1.0 - crossScore(best.modelIndex, second.modelIndex)));
    } else {
      out.margin = best.score + 1.0;
    }

    const std::string& name = lib.models[best.modelIndex].name;
    char line[200];
    if (!best.valveFound) {
      out.why = "no valve found with the best-fitting model " + name;
    } else if (best.signatureScore < floors.minSignatureScore) {
      std::snprintf(line, sizeof line, "best fit %s: ring score %.3f below %.3f", name.c_str(),
                    best.signatureScore, floors.minSignatureScore);
      out.why = line;
    } else if (best.valveScore < floors.minValveScore) {
      std::snprintf(line, sizeof line, "best fit %s: valve score %.3f below %.3f", name.c_str(),
                    best.valveScore, floors.minValveScore);
      out.why = line;
    } else if (out.margin < needed) {
      std::snprintf(line, sizeof line, "best fit %s leads %s by %.3f, less than %.3f", name.c_str(),
                    lib.models[out.runnerUpIndex].name.c_str(), out.margin, needed);
      out.why = line;
    } else {
      out.modelIndex = best.modelIndex;
    }
  } catch (const std::exception& e) {
    out = Recognition();
    out.scores.assign(size(), -1.0);
    out.why = std::string("recognition failed: ") + e.what();
  }
  return out;
}

}  // namespace hubvalve
