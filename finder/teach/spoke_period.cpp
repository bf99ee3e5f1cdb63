#include "finder/teach/spoke_period.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace hubvalve {

namespace {

// Rings whose angular profiles count the spokes, over the spokes' span.
constexpr double kCountRings[] = {0.34, 0.39, 0.44, 0.49, 0.54, 0.59, 0.64, 0.69};
constexpr int kRingSamples = 1024;
// Highest harmonic looked at.
constexpr int kMaxHarmonic = 96;
// A count's period must map the rings onto themselves this well (normalised
// autocorrelation at every multiple of the period).
constexpr double kMinPeriodCorrelation = 0.45;
constexpr double kBestPeriodShare = 0.6;
// Below this no count fits: no spokes, or noise.
constexpr double kMinBestPeriodCorrelation = 0.15;
constexpr double kHubMoveGain = 0.93;
// A ring's energy, as a share of the strongest ring's, from which it weighs in full.
constexpr double kRingFloorShare = 0.1;
// The centre search's grid, as a fraction of the tyre radius: a ring at a
// third of the radius read this far off turns a 24-spoke period by 0.7 rad,
// which keeps most of its power on the spoke harmonic.
constexpr double kCentreGridStep = 0.01;

// At n angles, the median of the image along a radial segment of half length
// `halfBand` round `radius` (seven samples): spokes and webs run along it, while
// a backdrop seen through the windows (rollers, a belt) changes along it and
// differs from window to window.
std::vector<double> bandProfile(const EdgeSignal& image, cv::Point2d centre, double radius,
                                double halfBand, int n) {
  std::vector<double> f(n, 0.0);
  std::vector<float> v;
  for (int j = 0; j < n; ++j) {
    const double a = 2.0 * CV_PI * j / n;
    const double c = std::cos(a), s = std::sin(a);
    v.clear();
    for (int i = -3; i <= 3; ++i) {
      const double r = radius + halfBand * i / 3.0;
      const double x = centre.x + r * c, y = centre.y - r * s;
      if (image.inside(x, y)) {
        v.push_back(image.nearest(x, y));
      }
    }
    if (!v.empty()) {
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      f[j] = v[v.size() / 2];
    }
  }
  return f;
}

// |f(j + h) - f(j - h)| round the ring: a spoke's two sides, whichever of
// spoke and window is the brighter there.
std::vector<double> edgeProfile(const std::vector<double>& f) {
  constexpr int h = 3;
  const int size = static_cast<int>(f.size());
  std::vector<double> g(f.size());
  for (int j = 0; j < size; ++j) {
    g[j] = std::abs(f[(j + h) % size] - f[(j - h + size) % size]);
  }
  return g;
}

// (f - its running mean) over its running standard deviation, both across
// `width` samples: spokes whose contrast with their windows fades round the
// wheel (light falling off across a gloss face) alike again.
void divideByContrast(std::vector<double>& f, int width) {
  const int size = static_cast<int>(f.size());
  const int half = std::clamp(width / 2, 1, size - 1);
  // Sums over the ring laid out three times, so that every window lies in one piece.
  std::vector<double> sum(3 * size + 1, 0.0), sumSq(3 * size + 1, 0.0);
  for (int j = 0; j < 3 * size; ++j) {
    const double v = f[j % size];
    sum[j + 1] = sum[j] + v;
    sumSq[j + 1] = sumSq[j] + v * v;
  }
  const double count = 2 * half + 1;
  std::vector<double> out(f.size(), 0.0);
  for (int j = 0; j < size; ++j) {
    const int lo = size + j - half, hi = size + j + half + 1;
    const double mean = (sum[hi] - sum[lo]) / count;
    const double variance = (sumSq[hi] - sumSq[lo]) / count - mean * mean;
    // A flat stretch (a grey level's worth of change or less) stays flat.
    out[j] = variance > 1.0 ? (f[j] - mean) / std::sqrt(variance) : 0.0;
  }
  f.swap(out);
}

using RingProfiles = std::vector<std::vector<double>>;

RingProfiles sampleRings(const EdgeSignal& image, cv::Point2d centre, double tyreRadius) {
  RingProfiles rings;
  for (double fraction : kCountRings) {
    rings.push_back(
        bandProfile(image, centre, fraction * tyreRadius, 0.04 * tyreRadius, kRingSamples));
  }
  return rings;
}

// The power of harmonics kMinSpokes..kMaxHarmonic of one ring (0 below).
std::vector<double> harmonicPower(std::vector<double> f) {
  cv::Mat spectrum;
  cv::dft(cv::Mat(1, static_cast<int>(f.size()), CV_64FC1, f.data()), spectrum,
          cv::DFT_COMPLEX_OUTPUT);
  const cv::Vec2d* bins = spectrum.ptr<cv::Vec2d>(0);
  std::vector<double> p(kMaxHarmonic + 1, 0.0);
  for (int k = kMinSpokes; k <= kMaxHarmonic; ++k) {
    p[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
  }
  return p;
}

double sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) {
    s += x;
  }
  return s;
}

// Each ring's weight: its periodic energy over the strongest ring's, up to
// kRingFloorShare of it, where it weighs 1. A ring crossing a hub's bolts or a
// bright rim lip then weighs no more than one across the spokes, while a ring
// that crosses nothing (a gloss black face between a ring of round windows and
// the rim) holds only the light's slow change round it, which would count as
// a few wide spokes.
std::vector<double> ringWeights(const std::vector<std::vector<double>>& powers) {
  std::vector<double> totals;
  for (const std::vector<double>& p : powers) {
    totals.push_back(sum(p));
  }
  const double strongest = *std::max_element(totals.begin(), totals.end());
  const double floor = std::max(kRingFloorShare * strongest, std::numeric_limits<double>::min());
  for (double& t : totals) {
    t = std::min(1.0, t / floor);
  }
  return totals;
}

// Power spectrum of the rings through the spokes (harmonics 0..kMaxHarmonic;
// below kMinSpokes 0), each ring normalised to its own periodic energy and
// then weighted. Shift-free, so spokes that sweep round with the radius still
// add up.
std::vector<double> ringPower(const std::vector<std::vector<double>>& powers,
                              const std::vector<double>& weights) {
  std::vector<double> power(kMaxHarmonic + 1, 0.0);
  for (size_t r = 0; r < powers.size(); ++r) {
    const double total = sum(powers[r]);
    for (int k = kMinSpokes; k <= kMaxHarmonic && total > 0.0; ++k) {
      power[k] += powers[r][k] * weights[r] / total;
    }
  }
  return power;
}

std::vector<double> ringPower(const RingProfiles& rings) {
  std::vector<std::vector<double>> powers;
  for (const std::vector<double>& f : rings) {
    powers.push_back(harmonicPower(f));
  }
  return ringPower(powers, ringWeights(powers));
}

// How well turning the rings by `turnDeg` maps them onto themselves: the
// normalised autocorrelation of the profiles without their first two harmonics
// (light falling across the wheel), from the power spectrum. 1 is a perfect fit.
double periodCorrelation(const std::vector<double>& power, double turnDeg) {
  double sum = 0.0, total = 0.0;
  for (int k = kMinSpokes; k <= kMaxHarmonic; ++k) {
    sum += power[k] * std::cos(k * turnDeg * CV_PI / 180.0);
    total += power[k];
  }
  return total > 0.0 ? sum / total : 0.0;
}

// How much of the rings' power some count gathers on its multiples, above
// what a spectrum without spokes puts there: the share on the multiples of n
// less the share of harmonics they are, over what that leaves, best n. 0 for
// no count, 1 for all the power on one count's multiples.
double periodicGathering(const std::vector<double>& power) {
  double total = 0.0;
  for (int k = kMinSpokes; k <= kMaxHarmonic; ++k) {
    total += power[k];
  }
  if (!(total > 0.0)) {
    return 0.0;
  }
  constexpr double harmonics = kMaxHarmonic - kMinSpokes + 1;
  double best = 0.0;
  for (int n = kMinSpokes; n <= kMaxSpokes; ++n) {
    double on = 0.0;
    int multiples = 0;
    for (int k = n; k <= kMaxHarmonic; k += n) {
      on += power[k];
      ++multiples;
    }
    const double chance = multiples / harmonics;
    best = std::max(best, (on / total - chance) / (1.0 - chance));
  }
  return best;
}

// The spoke count: the largest count whose every multiple of the period maps
// the rings onto themselves. A divisor of the count fits as well but is
// smaller; a multiple (each window taken for a spoke, each arm of a twin for a
// spoke of its own) puts spokes onto windows at its odd turns and fits worse
// than nothing. Spokes that differ from each other (machined faces under a
// highlight, a backdrop showing through the windows) lower the fit of the true
// count, and of its divisors alike: the bar is the lower of a fixed fit and a
// share of the best count's.
// The spoke count: the largest count whose every multiple of the period maps
// the rings onto themselves. A divisor of the count fits as well but is
// smaller; a multiple (each window taken for a spoke, each arm of a twin for a
// spoke of its own) puts spokes onto windows at its odd turns and fits worse
// than nothing. Spokes that differ from each other (machined faces under a
// highlight, a backdrop showing through the windows) lower the fit of the true
// count, and of its divisors alike: the bar is the lower of a fixed fit and a
// share of the best count's. `powerOf(n)` gives the rings' power as read for n.
template <typename PowerOf>
int largestFittingCount(PowerOf powerOf) {
  std::vector<double> fit(kMaxSpokes + 1, -1.0);
  double best = -1.0;
  for (int n = kMinSpokes; n <= kMaxSpokes; ++n) {
    const std::vector<double> power = powerOf(n);
    double worst = 1.0;
    for (int m = 1; m < n; ++m) {
      worst = std::min(worst, periodCorrelation(power, m * 360.0 / n));
    }
    fit[n] = worst;
    best = std::max(best, worst);
  }
  if (!(best >= kMinBestPeriodCorrelation)) {
    return 0;
  }
  const double bar = std::min(kMinPeriodCorrelation, kBestPeriodShare * best);
  for (int n = kMaxSpokes; n >= kMinSpokes; --n) {
    if (fit[n] >= bar) {
      return n;
    }
  }
  return 0;
}

// Counted on the rings' grey levels over their running contrast across each
// count's period: spokes whose contrast with their windows fades round the
// wheel (light falling off across a gloss face, a chrome face mirroring the
// station) spread each spoke harmonic onto its neighbours, which the turns by
// half the wheel read as a misfit. The rings weigh by their energy as read.
int countOverContrast(const RingProfiles& levels) {
  std::vector<std::vector<double>> plain;
  for (const std::vector<double>& f : levels) {
    plain.push_back(harmonicPower(f));
  }
  const std::vector<double> weights = ringWeights(plain);
  return largestFittingCount([&](int n) {
    std::vector<std::vector<double>> powers;
    for (std::vector<double> f : levels) {
      divideByContrast(f, kRingSamples / n);
      powers.push_back(harmonicPower(std::move(f)));
    }
    return ringPower(powers, weights);
  });
}

// Counted on the slope's size along the rings: spokes brighter than their
// windows on one side of a gloss black wheel and darker on the other (the
// lights stay where they are) have each spoke's sides there all the same.
int countOnEdges(const RingProfiles& levels) {
  RingProfiles edges;
  for (const std::vector<double>& f : levels) {
    edges.push_back(edgeProfile(f));
  }
  const std::vector<double> power = ringPower(edges);
  return largestFittingCount([&](int) { return power; });
}

// A pattern search from `at` (costing `cost` there): of the eight points
// `stepPx` away that lie within maxShift of `anchor`, each one costing less
// is moved to in turn; a step that moves nowhere is halved, down to
// minStepPx. `at` and `cost` end at the best point found.
template <typename Cost>
void compassSearch(cv::Point2d& at, double& cost, double stepPx, double minStepPx,
                   cv::Point2d anchor, double maxShift, const Cost& costAt) {
  while (stepPx >= minStepPx) {
    bool moved = false;
    for (int k = 0; k < 8; ++k) {
      const double a = k * CV_PI / 4.0;
      const cv::Point2d c = at + stepPx * cv::Point2d(std::cos(a), std::sin(a));
      if (cv::norm(c - anchor) > maxShift) {
        continue;
      }
      const double cCost = costAt(c);
      if (cCost < cost) {
        cost = cCost;
        at = c;
        moved = true;
      }
    }
    if (!moved) {
      stepPx *= 0.5;
    }
  }
}

// The point within kMaxHubOffset of the radius of `start` where the rings'
// power gathers best on one count's multiples: a grid, then a pattern search
// down to half a pixel. `start` wins ties.
cv::Point2d periodicCentre(const EdgeSignal& image, cv::Point2d start, double tyreRadius) {
  const double maxShift = kMaxHubOffset * tyreRadius;
  const double gridStep = std::max(1.0, kCentreGridStep * tyreRadius);
  auto gathering = [&](cv::Point2d c) {
    return periodicGathering(ringPower(sampleRings(image, c, tyreRadius)));
  };
  cv::Point2d best = start;
  double bestGathering = gathering(start);
  const int reach = static_cast<int>(maxShift / gridStep);
  for (int i = -reach; i <= reach; ++i) {
    for (int j = -reach; j <= reach; ++j) {
      const cv::Point2d c = start + gridStep * cv::Point2d(j, i);
      if ((i == 0 && j == 0) || cv::norm(c - start) > maxShift) {
        continue;
      }
      const double g = gathering(c);
      if (g > bestGathering) {
        bestGathering = g;
        best = c;
      }
    }
  }
  double cost = -bestGathering;
  compassSearch(best, cost, 0.5 * gridStep, 0.5, start, maxShift,
                [&](cv::Point2d c) { return -gathering(c); });
  return best;
}

// Mean |I(p) - I(p turned by a spoke period)| over points of the spokes' span
// about `centre` (both turning directions): 0 for a wheel whose spokes are
// n-fold symmetric about it.
double turnMismatch(const EdgeSignal& image, cv::Point2d centre, double tyreRadius, int n) {
  constexpr int kRadii = 12, kAngles = 256;
  const double turn = 2.0 * CV_PI / n;
  const double ct = std::cos(turn), st = std::sin(turn);
  double sum = 0.0;
  int count = 0;
  for (int i = 0; i < kRadii; ++i) {
    const double r = tyreRadius * (0.32 + 0.38 * i / (kRadii - 1));
    for (int j = 0; j < kAngles; ++j) {
      const double a = 2.0 * CV_PI * (j + 0.5 * (i % 2)) / kAngles;
      const double dx = r * std::cos(a), dy = -r * std::sin(a);
      const cv::Point2d p = centre + cv::Point2d(dx, dy);
      const cv::Point2d q1 = centre + cv::Point2d(dx * ct - dy * st, dx * st + dy * ct);
      const cv::Point2d q2 = centre + cv::Point2d(dx * ct + dy * st, -dx * st + dy * ct);
      if (!image.inside(p.x, p.y) || !image.inside(q1.x, q1.y) || !image.inside(q2.x, q2.y)) {
        continue;
      }
      const double v = image.at(p.x, p.y);
      sum += std::abs(v - image.at(q1.x, q1.y)) + std::abs(v - image.at(q2.x, q2.y));
      count += 2;
    }
  }
  return count > 0 ? sum / count : std::numeric_limits<double>::infinity();
}

}  // namespace

SpokePeriod findSpokePeriod(const EdgeSignal& image, cv::Point2d start, double tyreRadiusPx) {
  SpokePeriod out;
  out.centre = start;
  if (!(tyreRadiusPx >= 8.0) || !std::isfinite(start.x) || !std::isfinite(start.y) ||
      !image.inside(start.x, start.y)) {
    return out;
  }
  const cv::Point2d centre = periodicCentre(image, start, tyreRadiusPx);
  const RingProfiles rings = sampleRings(image, centre, tyreRadiusPx);
  out.count = countOverContrast(rings);
  if (out.count == 0) {
    // The slopes count twice a spoke whose windows are as wide as it: only
    // where no count fits the levels.
    out.count = countOnEdges(rings);
  }
  if (out.count > 0) {
    out.centre = centre;
  }
  return out;
}

// A pattern search from each start, its step halved down to an eighth of a
// pixel. Texture that differs from window to window (a belt seen through
// them) leaves a shallow optimum anywhere: `start` is left only for a clearly
// better fit.
cv::Point2d spokeCentre(const EdgeSignal& image, cv::Point2d start, cv::Point2d alsoFrom,
                        double tyreRadiusPx, int n) {
  const double maxShift = kMaxHubOffset * tyreRadiusPx;
  const double startCost = turnMismatch(image, start, tyreRadiusPx, n);
  cv::Point2d best = start;
  double bestCost = startCost;
  for (const cv::Point2d from : {start, alsoFrom}) {
    cv::Point2d at = from;
    double cost = from == start ? startCost : turnMismatch(image, from, tyreRadiusPx, n);
    compassSearch(at, cost, 4.0, 0.125, start, maxShift,
                  [&](cv::Point2d c) { return turnMismatch(image, c, tyreRadiusPx, n); });
    if (cost < bestCost) {
      bestCost = cost;
      best = at;
    }
    if (alsoFrom == start) {
      break;
    }
  }
  return bestCost < kHubMoveGain * startCost ? best : start;
}

}  // namespace hubvalve
