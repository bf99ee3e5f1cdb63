// Brings the wheel image to a fixed brightness and contrast, then flattens it radially.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Replaces `image` (one channel, any depth) by a CV_32FC1 image: blurred 3 x 3
// (sigma 5), standardised to targetMean / targetStdDev over the pixels where
// support > 0 and the blurred value < upperBound, then radialFlatten'ed to 125
// about the image centre with that region as weights. An empty region or a zero
// deviation leaves the image unstandardised (nothing non-finite is produced).
void normaliseBaseImage(cv::Mat& image, const cv::Mat& support, double targetMean,
                        double targetStdDev, int upperBound);

}  // namespace hubvalve
