// Removes the radial brightness fall-off around a centre.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Returns image (CV_32FC1) divided by its weighted radial profile around
// `centre` (pixel (L, I) sits at (L, I)), times targetLevel; bins about one
// pixel wide. weights: empty (all 1) or CV_32FC1 of the image's size. Pixels
// whose profile value is 0 are 0. An image whose farthest corner is less than
// one pixel from the centre has no bins: the result is all zero.
cv::Mat radialFlatten(const cv::Mat& image, cv::Point2f centre, const cv::Mat& weights,
                      float targetLevel);

}  // namespace hubvalve
