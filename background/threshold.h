// Binarisation of 8-bit single-channel images at a fixed or histogram-derived level.
//
// Method codes: base = code < 100 ? code : code - 100; a code of 100 or more
// inverts the output. Base 2 and 3: percentile (param is the share 0..1);
// 4: Otsu; 8: fuzzy entropy; any other: the fixed level trunc(param). A mask
// is "non-empty" when it has data, elements and dimensions; it only shapes the
// histogram, never limits the final binarisation.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Writes the 0/255 image of src into dst (src's size and type) and returns the
// level used. Pixels strictly above the level become 255 (0 when inverted).
int applyThreshold(const cv::Mat& src, cv::Mat& dst, double param, int methodCode, cv::Mat mask);

// 256-bin CV_32F histogram of src over [0, 256), restricted to the mask's
// non-zero pixels when the mask is non-empty. count: trunc(sum(mask) / 255) with
// a non-empty mask, else rows * cols.
void grayHistogram(const cv::Mat& src, cv::Mat& hist, int& count, const cv::Mat& mask);

// First level whose cumulative share (bins / count, summed in double) reaches
// `share`; -1 when none does.
int percentileLevel(const cv::Mat& hist, int count, double share);

// The level minimising the fuzzy entropy of the histogram between its first and
// last populated levels (both excluded as candidates); 0..255.
int fuzzyEntropyLevel(const cv::Mat& hist);

}  // namespace hubvalve
