// Keeps only what an image has in common at every spoke position.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// dst = element-wise minimum, over i = 0..barNum-1, of src rotated by
// spokeAngleDeg(i, barNum) degrees (counter-clockwise on screen, about
// (cols * 0.5, rows * 0.5) held as floats, cubic, border 0) and dilated 3 x 3.
// dst becomes a new image of src's size and type. barNum <= 0 gives an all-255
// image. src of depth 8U, 16U, 16S, 32F or 64F with 1 to 4 channels and sides
// below 32767; any other src (also an empty one) gives an empty dst.
// One cubic warp per spoke: callers bound barNum (the branch accepts <= 3600).
void spokeSymmetricMin(const cv::Mat& src, cv::Mat& dst, int barNum);

// Rotation of copy i in degrees: i times the single-precision step
// float(360.0 / barNum), multiplied in single precision. barNum > 0.
double spokeAngleDeg(int i, int barNum);

}  // namespace hubvalve
