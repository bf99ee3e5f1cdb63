// The centre of a round, point-symmetric blob (a valve cap) to a fraction of a pixel.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Moves `guess` to the point about which the disc of radius radiusPx of `gray`
// (CV_8UC1) is most nearly point-symmetric: the least sum of squared
// differences between the bilinear samples at p + v and p - v over the disc.
// The least sum does not depend on the image's gain or offset. The search
// covers maxShiftPx about the guess (a grid, then a finer grid, then a
// parabola through the best cell), so the answer lies within maxShiftPx + 0.5 px.
// False, with `centre` untouched, when radiusPx is below 1 or above 64, maxShiftPx
// is not in (0, 16], the disc would leave the image anywhere in the search, or
// the disc is flat (no contrast to measure symmetry by).
bool refineSymmetricCentre(const cv::Mat& gray, cv::Point2d guess, double radiusPx,
                           double maxShiftPx, cv::Point2d& centre);

}  // namespace hubvalve
