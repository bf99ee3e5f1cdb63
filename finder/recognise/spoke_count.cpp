#include "finder/recognise/spoke_count.h"

#include <algorithm>
#include <complex>
#include <vector>

namespace hubvalve {
namespace {

// A count is seen when its share above chance is at least this share of the
// best count's, and at least this much on its own (the teach self-test's rule).
constexpr double kShareOfBest = 0.8;
constexpr double kLeastShare = 0.5;

}  // namespace

int spokesSeenInRing(const RingSpectra& ring, double innerPx, double outerPx) {
  const cv::Mat& spectrum = ring.spectrum;
  if (spectrum.empty() || spectrum.type() != CV_32FC2 || spectrum.cols != kHarmonicCount ||
      ring.radiusPx.size() != static_cast<size_t>(spectrum.rows)) {
    return 0;
  }
  // power[k]: harmonic kFirstHarmonic + k, summed over the rows in range.
  std::vector<double> power(kHarmonicCount, 0.0);
  int rows = 0;
  for (int i = 0; i < spectrum.rows; ++i) {
    const double r = ring.radiusPx[static_cast<size_t>(i)];
    if (r < innerPx || r > outerPx) {
      continue;
    }
    ++rows;
    const std::complex<float>* row = spectrum.ptr<std::complex<float>>(i);
    for (int k = 0; k < kHarmonicCount; ++k) {
      power[static_cast<size_t>(k)] += std::norm(std::complex<double>(row[k]));
    }
  }
  double total = 0;
  for (double p : power) {
    total += p;
  }
  if (rows == 0 || !(total > 0)) {
    return 0;
  }
  const int lastHarmonic = kFirstHarmonic + kHarmonicCount - 1;
  std::vector<double> agreement(kMaxSpokesCounted + 1, 0.0);
  double best = 0;
  for (int n = 2; n <= kMaxSpokesCounted; ++n) {
    double share = 0;
    int harmonics = 0;
    for (int k = n; k <= lastHarmonic; k += n) {
      if (k >= kFirstHarmonic) {
        share += power[static_cast<size_t>(k - kFirstHarmonic)];
        ++harmonics;
      }
    }
    // Chance: a ring without a pattern spreads its power evenly over the band.
    const double chance = static_cast<double>(harmonics) / kHarmonicCount;
    agreement[static_cast<size_t>(n)] = (share / total - chance) / (1.0 - chance);
    best = std::max(best, agreement[static_cast<size_t>(n)]);
  }
  int seen = 0;
  for (int n = 2; n <= kMaxSpokesCounted; ++n) {
    const double a = agreement[static_cast<size_t>(n)];
    if (a >= kShareOfBest * best && a >= kLeastShare) {
      seen = n;
    }
  }
  return seen;
}

}  // namespace hubvalve
