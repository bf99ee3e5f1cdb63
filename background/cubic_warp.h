// Affine warp of 8-bit single-channel images with bicubic interpolation and a
// zero border, pixel for pixel what cv::warpAffine gives for INTER_CUBIC and
// BORDER_CONSTANT 0, computed faster.
//
// OpenCV samples in fixed point: the inverse map in 1/1024 pixel steps, cut to
// 1/32 pixel, and 16 integer weights per 1/32 x 1/32 phase in units of 1/32768,
// rounded to nearest at the end. The same integer arithmetic is done here, with
// the 16 products of a pixel summed four at a time.
//
// That arithmetic is one OpenCV version's, and the host ships its own OpenCV.
// So on first use the warp compares itself with cv::warpAffine on a small
// probe; on any difference it hands every call to cv::warpAffine for the life
// of the process.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// dst = warpAffine(src, M, dsize, INTER_CUBIC, BORDER_CONSTANT, 0) for a
// CV_8UC1 src and a 2 x 3 forward matrix M (double or float); dst is CV_8UC1
// of dsize. Returns false, dst untouched, for any other input (callers then
// use cv::warpAffine itself).
bool warpAffineCubic8u(const cv::Mat& src, cv::Mat& dst, const cv::Mat& M, cv::Size dsize);

// The call the fast warp stands for, with warpAffineCubic8u's arguments.
using CubicWarpFn = void (*)(const cv::Mat& src, cv::Mat& dst, const cv::Mat& M, cv::Size dsize);

// cv::warpAffine(src, dst, M, dsize, INTER_CUBIC, BORDER_CONSTANT, 0).
void openCvCubicWarp(const cv::Mat& src, cv::Mat& dst, const cv::Mat& M, cv::Size dsize);

// Whether warpAffineCubic8u runs its own arithmetic: decided once per process
// (thread-safe) on first use, by warping the probe with it and with openCvCubicWarp.
bool fastCubicWarpEnabled();

// For tests: decides again against `reference` in place of openCvCubicWarp. A
// reference that differs on the probe turns the fast warp off; openCvCubicWarp
// turns it back on. Not to be called while warps run.
void recheckFastCubicWarp(CubicWarpFn reference);

}  // namespace hubvalve
