// Input checks shared by the background operations.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// An image counts as present when it has pixel data, at least one element and a dimension.
inline bool hasPixels(const cv::Mat& m) {
  return m.data != nullptr && m.total() > 0 && m.dims > 0;
}

// A present 2-D 8-bit single-channel image: what the histogram and threshold steps take.
inline bool isGray8Image(const cv::Mat& m) {
  return hasPixels(m) && m.dims == 2 && m.type() == CV_8UC1;
}

}  // namespace hubvalve
