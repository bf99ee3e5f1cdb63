// Brings the wheel image to a fixed brightness and contrast, then flattens it radially.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Replaces `image` (one channel, any depth) by a new CV_32FC1 image of its
// size: converted to float, blurred 3 x 3 (sigma 5, reflect-101), standardised
// to targetMean / targetStdDev over the pixels where support > 0 and the blurred
// value < upperBound, then radialFlatten'ed to 125 about (cols * 0.5, rows * 0.5)
// with that region as 0/1 weights. The caller's old buffer is never written.
// An empty region or a zero deviation skips the standardisation (the image is
// only blurred and flattened), so nothing non-finite is introduced.
// Refused, image untouched: an empty or multi-channel image, a support that is
// not one channel of the image's size, or a half-float support.
void normaliseBaseImage(cv::Mat& image, const cv::Mat& support, double targetMean,
                        double targetStdDev, int upperBound);

// image (CV_32FC1) := (image - m) * targetStdDev / s + targetMean, with m and s
// the mean and population deviation under mask (CV_8UC1, non-zero = inside).
// False, image untouched, when the region is empty, s is 0 or anything is not
// finite: the scale would be infinite.
bool standardise(cv::Mat& image, const cv::Mat& mask, double targetMean, double targetStdDev);

}  // namespace hubvalve
