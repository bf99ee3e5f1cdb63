// Affine warp of 8-bit single-channel images with bicubic interpolation and a
// zero border, pixel for pixel what cv::warpAffine gives for INTER_CUBIC and
// BORDER_CONSTANT 0, computed faster.
//
// OpenCV samples in fixed point: the inverse map in 1/1024 pixel steps, cut to
// 1/32 pixel, and 16 integer weights per 1/32 x 1/32 phase in units of 1/32768,
// rounded to nearest at the end. The same integer arithmetic is done here, with
// the 16 products of a pixel summed four at a time.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// dst = warpAffine(src, M, dsize, INTER_CUBIC, BORDER_CONSTANT, 0) for a
// CV_8UC1 src and a 2 x 3 forward matrix M (double or float); dst is CV_8UC1
// of dsize. Returns false, dst untouched, for any other input (callers then
// use cv::warpAffine itself).
bool warpAffineCubic8u(const cv::Mat& src, cv::Mat& dst, const cv::Mat& M, cv::Size dsize);

}  // namespace hubvalve
