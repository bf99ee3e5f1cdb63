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
