// A PNG encoder built for speed on large camera-sized images.
//
// Rows are stored with PNG filter 0 (none) and compressed in one pass by
// libdeflate, several times faster than libpng through cv::imencode at the same
// level (a 2448x2048 colour display image: about 150 ms at level 1 where
// cv::imencode takes 800 ms on the same machine). The file is a standard
// 8-bit PNG that every reader decodes to the same pixels.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace hubvalve {

// Encodes `image` (2-D CV_8UC1 gray, CV_8UC3 BGR or CV_8UC4 BGRA, any step) at
// compression `level` (0 stores, 1 fastest, up to 12 smallest; values outside
// 0..12 are clamped). False, with `out` cleared, for other types, an empty
// image, or sizes PNG cannot hold.
bool encodePng(const cv::Mat& image, int level, std::vector<uchar>* out);

}  // namespace hubvalve
