/*
 * Scales the image to the working size, has the wheel circle found there against the background
 * and cuts the disc from that same scaled image. The circle search in turn calls subtractResized
 * for its difference image.
 */
#include "background/foreground.h"

#include <opencv2/imgproc.hpp>

#include "background/foreground_steps.h"
#include "background/image_checks.h"

namespace hubvalve {
namespace {

constexpr int kLeastImageWidth = 500;

}  // namespace

cv::Mat extractForeground(cv::Mat image, cv::Mat background, int backgroundThresh) {
  if (!isGray8Image(image) || !isGray8Image(background) || image.cols < kLeastImageWidth) {
    return cv::Mat();
  }
  const cv::Size size = workingSize(image.size());
  // A strip flatter than 416:1 scales to no rows at all, which resize rejects.
  if (size.height <= 0) {
    return cv::Mat();
  }
  cv::Mat small;
  cv::resize(image, small, size, 0, 0, cv::INTER_LINEAR);
  float radius = 0.0f;
  cv::Point2f centre;
  // The circle is in the scaled image's coordinates, so the crop must use small, not image.
  if (!findWheelCircle(small, background, backgroundThresh, radius, centre)) {
    return cv::Mat();
  }
  return cropWheelDisc(small, radius, centre);
}

// The order matters: in 8 bits 50 - 80 saturates to 0, so pixels darker than b vanish.
cv::Mat subtractResized(const cv::Mat& a, const cv::Mat& b) {
  if (!hasPixels(a) || !hasPixels(b) || a.dims != 2 || b.dims != 2 || a.type() != b.type()) {
    return cv::Mat();
  }
  if (a.size() == b.size()) {
    return a - b;
  }
  cv::Mat scaled;
  cv::resize(b, scaled, a.size(), 0, 0, cv::INTER_LINEAR);
  return a - scaled;
}

}  // namespace hubvalve
