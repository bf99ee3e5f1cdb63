// Keeps only what an image has in common at every spoke position.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// dst = element-wise minimum, over i = 0..barNum-1, of src rotated by
// i * float(360 / barNum) degrees (counter-clockwise on screen, about
// (cols * 0.5, rows * 0.5), cubic, border 0) and dilated 3 x 3. dst gets src's
// size and type. barNum <= 0 gives an all-255 image. Callers bound barNum.
void spokeSymmetricMin(const cv::Mat& src, cv::Mat& dst, int barNum);

}  // namespace hubvalve
