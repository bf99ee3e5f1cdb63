/*
 * Builds a ring mask by painting a filled disc of 255 and then a smaller disc of 0 over it. Radii
 * are resolved first, from the row count when the default is asked for, and the centre is checked
 * before it is rounded to int. Conversion to another type comes last, on the finished bytes.
 */
#include "background/ring_mask.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hubvalve {
namespace {

constexpr double kInnerRingFactor = 0.178;
constexpr double kOuterRingFactor = 0.425;

// With 400 rows the default inner radius is 71.2, drawn as 71 pixels.
float ringRadius(float requested, int rows, double factor) {
  if (requested != kDefaultRingRadius)
    return requested;
  return static_cast<float>(rows * factor);
}

// Centres far off the image would make the circle walk a huge radius.
bool drawableCentre(cv::Point2f centre, const cv::Size& size) {
  // NaN fails these comparisons too, so cvRound only sees values that fit an int.
  const float margin = static_cast<float>(size.width + size.height);
  return centre.x >= -margin && centre.x <= static_cast<float>(size.width) + margin &&
         centre.y >= -margin && centre.y <= static_cast<float>(size.height) + margin;
}

// A radius past the farthest corner draws the same pixels, so it is capped
// there before the conversion to int.
void fillDisc(cv::Mat& mask, cv::Point centre, float radius, int value) {
  // Negated so that NaN returns as well.
  if (!(radius >= 0.0f))
    return;
  // In a 100 x 100 mask centred at (50, 50) reach is about 71.7, so a radius of 1e9 is drawn as
  // 71.
  const double reach = std::hypot(std::max(centre.x, mask.cols - centre.x),
                                  std::max(centre.y, mask.rows - centre.y)) +
                       1.0;
  const int radiusPx = static_cast<int>(std::min(static_cast<double>(radius), reach));
  cv::circle(mask, centre, radiusPx, cv::Scalar(value), cv::FILLED, cv::LINE_8, 0);
}

}  // namespace

cv::Mat makeRingMask(cv::Mat& dst, const cv::Mat& reference, cv::Point2f centre, float inner,
                     float outer, int type) {
  if (reference.empty() || reference.dims != 2) {
    dst = cv::Mat();
    return dst;
  }
  dst = cv::Mat::zeros(reference.rows, reference.cols, CV_8UC1);
  const float innerPx = ringRadius(inner, reference.rows, kInnerRingFactor);
  const float outerPx = ringRadius(outer, reference.rows, kOuterRingFactor);
  if (drawableCentre(centre, dst.size())) {
    const cv::Point centrePx(cvRound(centre.x), cvRound(centre.y));
    fillDisc(dst, centrePx, outerPx, 255);
    fillDisc(dst, centrePx, innerPx, 0);
  }
  if (type != kRingMaskBytes) {
    dst.convertTo(dst, type, 1.0, 0.0);
    dst.convertTo(dst, type, 1.0 / 255.0, 0.0);
  }
  return dst;
}

}  // namespace hubvalve
