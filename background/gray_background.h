// The stored background as the one channel the foreground extraction compares.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// One-channel version of src: 1 channel (or empty) a deep copy, 3 channels
// COLOR_RGB2GRAY (the first channel weighted as red), 4 channels
// COLOR_RGBA2GRAY. Any other channel count, and 3 or 4 channels of a depth
// other than 8U, 16U or 32F or with more than two dimensions, leave dst untouched.
void toGrayBackground(const cv::Mat& src, cv::Mat& dst);

}  // namespace hubvalve
