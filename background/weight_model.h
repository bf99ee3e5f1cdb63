// The images the background branch derives from a wheel foreground.
#pragma once

#include <opencv2/core.hpp>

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

// The baseImage part alone: `foreground` (one channel) normalised with the
// default ring about (cols / 2, rows / 2) as support, a new CV_32FC1 image.
cv::Mat normalisedForeground(const cv::Mat& foreground);

}  // namespace hubvalve
