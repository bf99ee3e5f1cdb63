// Binarisation of 8-bit single-channel images at a fixed or histogram-derived level.
//
// Method codes (ThresholdMethod): base = code < 100 ? code : code - 100; a code
// of kThresholdInverted (100) or more inverts the output. Any base that is not a
// ThresholdMethod works as kThresholdFixed. A mask is "non-empty" when it has
// data, elements and dimensions; it only shapes the histogram, never limits the
// final binarisation.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// applyThreshold's method bases; callers and stored settings use these numbers.
enum ThresholdMethod : int {
  kThresholdFixed = 0,          // the fixed level trunc(param)
  kThresholdPercentile = 2,     // the first level whose share reaches param (0..1)
  kThresholdPercentileAlt = 3,  // the same as kThresholdPercentile
  kThresholdOtsu = 4,           // Otsu's level (masked: share -1, so level 0)
  kThresholdFuzzyEntropy = 8,   // fuzzy entropy (masked: kThresholdPercentile)
};

// Added to a method base: the output inverted (255 at or below the level).
constexpr int kThresholdInverted = 100;

// Writes the 0/255 image of src into dst (src's size and type) and returns the
// level used. Pixels strictly above the level become 255 (0 when inverted); a
// level of -1 (share never reached) sets every pixel. The fixed level trunc(param)
// saturates at the int range (NaN gives 0). Otsu without a mask writes dst itself,
// never inverted. src that is not 2-D CV_8UC1, or a non-empty mask that is not
// CV_8UC1 of src's size: dst released, returns -1.
int applyThreshold(const cv::Mat& src, cv::Mat& dst, double param, int methodCode, cv::Mat mask);

// 256-bin CV_32F histogram of src over [0, 256), restricted to the mask's
// non-zero pixels when the mask is non-empty. count: trunc(sum(mask) / 255) with
// a non-empty mask, else rows * cols. Inputs refused by applyThreshold: hist
// released, count 0.
void grayHistogram(const cv::Mat& src, cv::Mat& hist, int& count, const cv::Mat& mask);

// First level whose cumulative share (bins / count, summed in double) reaches
// `share`; -1 when none does, and for a hist that is not 256 CV_32F bins.
int percentileLevel(const cv::Mat& hist, int count, double share);

// The level minimising the fuzzy entropy of the histogram between its first and
// last populated levels (both excluded as candidates); 0..255. Equal costs keep
// the lower level; adjacent first and last give first; one or no populated level,
// or a hist that is not 256 CV_32F bins, gives 0.
int fuzzyEntropyLevel(const cv::Mat& hist);

}  // namespace hubvalve
