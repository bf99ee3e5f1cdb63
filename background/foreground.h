// Isolating the wheel against the station's stored background image.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// The wheel of `image` (CV_8UC1, at least 500 columns) against `background`
// (CV_8UC1, any size): image scaled to 416 columns, cut to the square around the
// fitted outer wheel circle (enlarged by 1 pixel) and zero outside that circle.
// CV_8UC1; empty on failure: an empty input, an input that is not 2-D CV_8UC1, an
// image narrower than 500 columns or so flat that it scales to no rows, or no
// usable circle (too few boundary points, no consensus, a degenerate fit).
// Draws from the thread's run generator through the robust fit, so two calls
// differ unless the generator is restarted between them (restartRunRandom).
cv::Mat extractForeground(cv::Mat image, cv::Mat background, int backgroundThresh);

// a - b with saturation, b first scaled (INTER_LINEAR) to a's size when they differ.
// Empty when either is empty or not 2-D, or their types differ.
cv::Mat subtractResized(const cv::Mat& a, const cv::Mat& b);

}  // namespace hubvalve
