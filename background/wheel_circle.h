// The two halves of foreground extraction at the working width: locating the wheel's outer
// circle and cutting the disc around it.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Finds the outer wheel circle of `small` (CV_8UC1) against `background` (CV_8UC1, scaled
// to small's size when it differs): pixels brighter than the background by more than
// `backgroundThresh` form blobs; after a 7x7 closing only outer regions with at least 20
// contour points and a bounding box of at least 5x5 are kept, filled. 360 rays walk inward
// from radius 208 around (208, rows / 2); their outermost hits go through the robust fit
// and a least-squares fit of its consensus. False, outputs untouched, when there is no
// usable circle. Draws from rand().
bool findWheelCircle(const cv::Mat& small, const cv::Mat& background, int backgroundThresh,
                     float& radius, cv::Point2f& centre);

// Crops `small` (any type) to the square around the circle (radius + 1 pixel) and
// zeroes everything outside the disc of that radius. Single precision:
//   r = radius + 1, d = trunc(2r), x0 = trunc(cx - r + 1), y0 = trunc(cy - r + 1);
// the square (x0, y0, d, d) is clipped to `small`, so near a border the result is
// smaller than d x d and the disc (radius trunc(r)) is centred on the clipped
// square, at (cols / 2, rows / 2). A deep copy, small's type. Empty when the square
// misses `small`, or when r or the centre is not finite, r is not positive, or a
// value exceeds 2^29 (beyond that the integer crop arithmetic could overflow).
cv::Mat cropWheelDisc(const cv::Mat& small, float radius, cv::Point2f centre);

}  // namespace hubvalve
