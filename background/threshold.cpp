#include "background/threshold.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>

#include "background/image_checks.h"

namespace hubvalve {
namespace {

constexpr int kLevels = 256;
constexpr float kCostStart = 10000000.0f;

// calcHist throws on a mask of another size or type; such a mask is refused up front.
bool maskFits(const cv::Mat& src, const cv::Mat& mask) {
  return !hasPixels(mask) || (isGray8Image(mask) && mask.size() == src.size());
}

bool isHistogram(const cv::Mat& hist) {
  return hasPixels(hist) && hist.type() == CV_32FC1 && hist.isContinuous() &&
         hist.total() == static_cast<size_t>(kLevels);
}

// Truncation toward zero that saturates instead of overflowing (NaN reads as 0).
int truncToInt(double v) {
  if (std::isnan(v)) {
    return 0;
  }
  if (v >= static_cast<double>(INT_MAX)) {
    return INT_MAX;
  }
  if (v <= static_cast<double>(INT_MIN)) {
    return INT_MIN;
  }
  return static_cast<int>(v);
}

int truncToInt(size_t v) {
  return v > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

int levelFromMaskedHistogram(const cv::Mat& src, const cv::Mat& mask, double share) {
  cv::Mat hist;
  int count = 0;
  grayHistogram(src, hist, count, mask);
  return percentileLevel(hist, count, share);
}

// Level from the histogram methods; `level` is the fixed level the other bases keep.
// For Otsu without a mask cv::threshold writes dst itself, reported through `otsuWroteDst`.
int chooseLevel(const cv::Mat& src, cv::Mat& dst, double param, int base, const cv::Mat& mask,
                int level, bool& otsuWroteDst) {
  otsuWroteDst = false;
  const bool masked = hasPixels(mask);
  if (base == kThresholdPercentile || base == kThresholdPercentileAlt ||
      (masked && base == kThresholdFuzzyEntropy)) {
    return levelFromMaskedHistogram(src, mask, param);
  }
  if (base == kThresholdOtsu && masked) {
    // Share -1 is reached at the very first level: the masked Otsu gives level 0.
    return levelFromMaskedHistogram(src, mask, -1.0);
  }
  if (base == kThresholdOtsu) {
    otsuWroteDst = true;
    return truncToInt(cv::threshold(src, dst, param, 255.0, cv::THRESH_BINARY | cv::THRESH_OTSU));
  }
  if (base == kThresholdFuzzyEntropy) {
    cv::Mat hist;
    int count = 0;
    grayHistogram(src, hist, count, cv::Mat());
    return fuzzyEntropyLevel(hist);
  }
  return level;
}

float membership(double distance, double span) {
  return static_cast<float>(1.0 / (std::fabs(distance) / span + 1.0));
}

float fuzzyEntropyTerm(float mu) {
  if (mu == 1.0f || mu == 0.0f) {
    return 0.0f;
  }
  return -mu * std::log(mu) - (1.0f - mu) * std::log(1.0f - mu);
}

// Class means round halves upward.
double roundedMean(double moment, double count) {
  return std::floor(moment / count + 0.5);
}

struct LevelRange {
  int first = 0;
  int last = 0;
};

LevelRange populatedRange(const float* bins) {
  LevelRange range;
  int i = 0;
  while (i < kLevels && !(bins[i] > 0.0f)) {
    ++i;
  }
  if (i == kLevels) {
    return range;
  }
  range.first = i;
  for (int j = kLevels - 1; j >= i; --j) {
    if (bins[j] > 0.0f) {
      range.last = j;
      break;
    }
  }
  return range;
}

float fuzzyCost(const float* bins, LevelRange range, int t, double m0, double m1) {
  const double span = static_cast<double>(range.last - range.first);
  float cost = 0.0f;
  for (int i = range.first; i <= range.last; ++i) {
    const double d = i <= t ? i - m0 : i - m1;
    cost += bins[i] * fuzzyEntropyTerm(membership(d, span));
  }
  return cost;
}

}  // namespace

int applyThreshold(const cv::Mat& src, cv::Mat& dst, double param, int methodCode, cv::Mat mask) {
  if (!isGray8Image(src) || !maskFits(src, mask)) {
    dst.release();
    return -1;
  }
  const int base = methodCode < kThresholdInverted ? methodCode : methodCode - kThresholdInverted;
  bool otsuWroteDst = false;
  const int level = chooseLevel(src, dst, param, base, mask, truncToInt(param), otsuWroteDst);
  if (!otsuWroteDst) {
    const int type = methodCode < kThresholdInverted ? cv::THRESH_BINARY : cv::THRESH_BINARY_INV;
    cv::threshold(src, dst, static_cast<double>(level), 255.0, type);
  }
  return level;
}

void grayHistogram(const cv::Mat& src, cv::Mat& hist, int& count, const cv::Mat& mask) {
  if (!isGray8Image(src) || !maskFits(src, mask)) {
    hist.release();
    count = 0;
    return;
  }
  count = hasPixels(mask) ? truncToInt(cv::sum(mask)[0] / 255.0) : truncToInt(src.total());
  const int channels[] = {0};
  const int histSize[] = {kLevels};
  const float range[] = {0.0f, 256.0f};
  const float* ranges[] = {range};
  cv::calcHist(&src, 1, channels, mask, hist, 1, histSize, ranges, true, false);
}

int percentileLevel(const cv::Mat& hist, int count, double share) {
  if (!isHistogram(hist)) {
    return -1;
  }
  const float* bins = hist.ptr<float>();
  const double total = static_cast<double>(count);
  double cumulative = 0.0;
  for (int i = 0; i < kLevels; ++i) {
    cumulative += static_cast<float>(bins[i] / total);
    if (cumulative >= share) {
      return i;
    }
  }
  return -1;
}

// Class sums run in double over truncated bins: exact, for the integral counts calcHist gives,
// wherever a 32-bit accumulator would be, and free of its overflow on large images.
int fuzzyEntropyLevel(const cv::Mat& hist) {
  if (!isHistogram(hist)) {
    return 0;
  }
  const float* bins = hist.ptr<float>();
  const LevelRange range = populatedRange(bins);
  if (range.last == range.first + 1) {
    return range.first;
  }
  if (range.last <= range.first) {
    return range.last - range.first;
  }
  double totalCount = 0.0;
  double totalMoment = 0.0;
  for (int i = range.first; i <= range.last; ++i) {
    totalCount += std::trunc(bins[i]);
    totalMoment += i * std::trunc(bins[i]);
  }
  int result = range.last - range.first;
  float bestCost = kCostStart;
  double lowerCount = std::trunc(bins[range.first]);
  double lowerMoment = range.first * lowerCount;
  for (int t = range.first + 1; t < range.last; ++t) {
    lowerCount += std::trunc(bins[t]);
    lowerMoment += t * std::trunc(bins[t]);
    const double upperCount = totalCount - lowerCount;
    // Only fractional bins can empty a class; such a split has no mean to measure against.
    if (!(lowerCount > 0.0 && upperCount > 0.0)) {
      continue;
    }
    const double m0 = roundedMean(lowerMoment, lowerCount);
    const double m1 = roundedMean(totalMoment - lowerMoment, upperCount);
    const float cost = fuzzyCost(bins, range, t, m0, m1);
    if (cost < bestCost) {
      bestCost = cost;
      result = t;
    }
  }
  return result;
}

}  // namespace hubvalve
