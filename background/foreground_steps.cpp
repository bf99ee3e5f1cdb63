#include "background/foreground_steps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "background/circle_fit.h"
#include "background/foreground.h"
#include "background/threshold.h"
#include "polar/polar_sampling.h"

namespace hubvalve {
namespace {

constexpr int kWorkingWidth = 416;
constexpr int kClosingKernelSize = 7;
constexpr size_t kLeastContourPoints = 20;
constexpr int kLeastBlobSide = 5;
constexpr int kRayCentreColumn = kWorkingWidth / 2;
constexpr int kRayRadius = 208;
constexpr int kRayCount = 360;
constexpr RansacParams kWheelRansac{0.01f, 3.0f, 150, 100, 240};

// Keeps d, x0 + d and the drawn radius well inside int.
constexpr float kLargestCoordinate = 536870912.0f;  // 2^29

bool isSane(float v) {
  return std::fabs(v) <= kLargestCoordinate;
}  // false for NaN

cv::Rect clippedSquare(int x0, int y0, int d, cv::Size bounds) {
  const int x = std::max(x0, 0);
  const int y = std::max(y0, 0);
  const int width = std::min(x0 + d, bounds.width) - x;
  const int height = std::min(y0 + d, bounds.height) - y;
  if (width <= 0 || height <= 0) {
    return cv::Rect(0, 0, 0, 0);
  }
  return cv::Rect(x, y, width, height);
}

// Closing bridges the gaps of the difference mask so the wheel becomes one blob.
void closeBlobs(cv::Mat& blobs) {
  const cv::Mat kernel = cv::Mat::ones(kClosingKernelSize, kClosingKernelSize, CV_32F);
  const cv::Point anchor(-1, -1);
  cv::Mat dilated;
  cv::dilate(blobs, dilated, kernel, anchor, 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  cv::erode(dilated, blobs, kernel, anchor, 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());
}

// Redraws only the outer regions large enough to be the wheel, holes filled.
void keepLargeOuterRegions(cv::Mat& blobs) {
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(blobs, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));
  blobs.setTo(0);
  for (size_t i = 0; i < contours.size(); ++i) {
    const cv::Rect box = cv::boundingRect(contours[i]);
    if (contours[i].size() >= kLeastContourPoints && box.width >= kLeastBlobSide &&
        box.height >= kLeastBlobSide) {
      cv::drawContours(blobs, contours, static_cast<int>(i), cv::Scalar(255, 255, 255, 255),
                       cv::FILLED, cv::LINE_8, cv::noArray(), INT_MAX, cv::Point(0, 0));
    }
  }
}

}  // namespace

cv::Size workingSize(cv::Size imageSize) {
  const double rows =
      std::floor(static_cast<double>(kWorkingWidth) / imageSize.width * imageSize.height);
  return cv::Size(kWorkingWidth, static_cast<int>(rows));
}

cv::Mat wheelBlobs(const cv::Mat& small, const cv::Mat& background, int backgroundThresh) {
  const cv::Mat diff = subtractResized(small, background);
  cv::Mat blobs;
  applyThreshold(diff, blobs, backgroundThresh, kThresholdFixed, cv::Mat());
  if (blobs.empty()) {
    return blobs;
  }
  closeBlobs(blobs);
  keepLargeOuterRegions(blobs);
  return blobs;
}

bool findWheelCircle(const cv::Mat& small, const cv::Mat& background, int backgroundThresh,
                     float& radius, cv::Point2f& centre) {
  const cv::Mat blobs = wheelBlobs(small, background, backgroundThresh);
  if (blobs.empty()) {
    return false;
  }
  cv::Mat radii;
  std::vector<cv::Point> boundary;
  castRadialRays(blobs, radii, boundary, cv::Point(kRayCentreColumn, small.rows / 2), 0, kRayRadius,
                 kRayCount, kRaysInward);
  return fitCircleLeastSquares(ransacFit(boundary, kWheelRansac), radius, centre);
}

cv::Mat cropWheelDisc(const cv::Mat& small, float radius, cv::Point2f centre) {
  const float r = radius + 1.0f;
  if (!(r > 0.0f) || !isSane(r) || !isSane(centre.x) || !isSane(centre.y) || small.dims != 2) {
    return cv::Mat();
  }
  // Truncation toward zero, in float, decides which pixel row and column start the square.
  const int d = static_cast<int>(2.0f * r);
  const int x0 = static_cast<int>(centre.x - r + 1.0f);
  const int y0 = static_cast<int>(centre.y - r + 1.0f);
  const cv::Rect rect = clippedSquare(x0, y0, d, small.size());
  if (rect.empty()) {
    return cv::Mat();
  }
  const cv::Mat out = small(rect).clone();
  cv::Mat disc = cv::Mat::zeros(out.size(), out.type());
  // A disc reaching past every corner paints the same pixels as one of the half-perimeter,
  // which keeps the drawing cost in proportion to the image.
  const int discRadius = std::min(static_cast<int>(r), out.cols + out.rows);
  cv::circle(disc, cv::Point(out.cols / 2, out.rows / 2), discRadius, cv::Scalar(1, 1, 1, 1),
             cv::FILLED, cv::LINE_8, 0);
  return out.mul(disc, 1.0);
}

}  // namespace hubvalve
