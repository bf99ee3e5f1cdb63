// A ring of a camera image unwrapped into a float strip, bilinearly sampled
// about a centre with a fractional position.
//
// Layout: row i holds radius outerRadiusPx - i * radiusStepPx, column k angle
// k * 360 / columns degrees counter-clockwise on screen from +x, so sample
// (i, k) reads the image at (cx + r cos a, cy - r sin a). Pixel (x, y) of the
// image has its centre at (x, y); values between centres are bilinear. This is
// the plug-in's strip layout (row 0 outermost, column k at k / 10 degrees for
// 3600 columns), not its truncating arithmetic.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Fills `strip` (rows x columns, CV_32FC1) from `gray` (CV_8UC1, at least
// 2 x 2). False,
// leaving strip empty, when rows or columns are < 1, columns is not a count the
// trig table cache holds or can register, the inner radius is negative, or any
// sample would fall outside the image (the bilinear 2 x 2 neighbourhood
// included): callers refuse such rings instead of guessing.
// radiusStepPx > 0: coarse strips take several pixels a row.
bool unwrapRing(const cv::Mat& gray, cv::Point2d centre, double outerRadiusPx, int rows,
                double radiusStepPx, int columns, cv::Mat& strip);

// True when the ring outerRadiusPx .. outerRadiusPx - (rows - 1) * radiusStepPx
// about `centre` lies on a size-sized image with the bilinear neighbourhood included.
bool ringOnImage(cv::Size size, cv::Point2d centre, double outerRadiusPx, int rows,
                 double radiusStepPx);

}  // namespace hubvalve
