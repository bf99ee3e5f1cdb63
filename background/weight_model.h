// Internal steps of the background weight model, shared by its sources and tests.
#pragma once

#include <opencv2/core.hpp>

#include "background/background_branch.h"

namespace hubvalve {

// The two images derived from a wheel foreground.
struct WeightModel {
  cv::Mat baseImage;  // CV_32FC1, the foreground normalised
  cv::Mat weightMat;  // CV_32FC1, spoke minimum inside the ring, 0 below 20
};

// The branch after foreground extraction: spoke-symmetric minimum of the
// foreground (one channel, 8-bit in this system) over barNum spokes, masked to
// the default ring about (cols / 2, rows / 2) in integers, floored at 20; and
// the foreground normalised with that ring as support. Both empty when the
// foreground is empty, has several channels or cannot be warped. One warp per
// spoke: callers bound barNum by kMaxSpokeCount.
WeightModel buildWeightModel(const cv::Mat& foreground, int barNum);

// image (CV_32FC1) := (image - m) * targetStdDev / s + targetMean, with m and s
// the mean and population deviation under mask (CV_8UC1, non-zero = inside).
// False, image untouched, when the region is empty, s is 0 or anything is not
// finite: the scale would be infinite.
bool standardise(cv::Mat& image, const cv::Mat& mask, double targetMean, double targetStdDev);

}  // namespace hubvalve
