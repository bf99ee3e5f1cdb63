// Removes the radial brightness fall-off around a centre.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Returns image (CV_32FC1) divided by its weighted radial profile around
// `centre`, times targetLevel, as a new CV_32FC1 image of the image's size.
// Pixel (L, I) sits at the point (L, I). The profile has n = floor(D) bins of
// width D / n, D the distance (float) of the farthest image corner (0,0),
// (0,rows), (cols,rows), (cols,0); a pixel at d >= (n - 1) bin widths belongs
// wholly to the last bin. Distances are float, their squares summed in double.
// weights: empty (all 1) or CV_32FC1 of the image's size. Pixels whose
// interpolated profile is 0 come out 0.
// All zero when there are no bins: D < 1 (a 1 x 1 image about its centre), a
// centre that is not finite, or one so far off that D exceeds 2 (cols + rows).
// Empty when the image is empty or not CV_32FC1, or the weights do not fit.
cv::Mat radialFlatten(const cv::Mat& image, cv::Point2f centre, const cv::Mat& weights,
                      float targetLevel);

}  // namespace hubvalve
