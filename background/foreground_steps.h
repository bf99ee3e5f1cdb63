// The steps of foreground extraction, each testable on its own: the working size, the
// wheel blob mask, the wheel's outer circle and the disc cut around it.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// The image scaled to 416 columns: 416 x floor(416.0 / cols * rows), in double. Height 0
// for an image flatter than 416:1 (resize refuses that size). cols must be positive.
cv::Size workingSize(cv::Size imageSize);

// 255 on the wheel candidates of `small` (CV_8UC1) against `background` (CV_8UC1, scaled to
// small's size when it differs), 0 elsewhere: pixels brighter than the background by more
// than `backgroundThresh`, closed with a 7x7 square, and of those regions only the outer
// ones with at least 20 contour points and a bounding box of at least 5x5, filled. Empty
// when the inputs cannot be compared (empty, other types).
cv::Mat wheelBlobs(const cv::Mat& small, const cv::Mat& background, int backgroundThresh);

// The outer wheel circle in `small`: 360 rays over the wheelBlobs mask walk inward from
// radius 208 around (208, rows / 2); their outermost hits go through the robust fit and a
// least-squares fit of its consensus. False, outputs untouched, when there is no usable
// circle. Draws from the thread's run generator (background/run_random.h).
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
