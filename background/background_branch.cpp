#include "background/background_branch.h"

#include "background/base_normalisation.h"
#include "background/foreground.h"
#include "background/spoke_symmetric_min.h"
#include "background/weight_model.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hubvalve {
namespace {

constexpr float kDefaultRadius = -1.0f;
constexpr double kInnerRingFactor = 0.178;
constexpr double kOuterRingFactor = 0.425;
constexpr double kWeightFloor = 20.0;
constexpr double kBaseMean = 127.0;
constexpr double kBaseStdDev = 20.0;
constexpr int kBaseUpperBound = 256;

float ringRadius(float requested, int rows, double factor) {
  if (requested != kDefaultRadius)
    return requested;
  return static_cast<float>(rows * factor);
}

// Centres far off the image would make the circle walk a huge radius.
bool drawableCentre(cv::Point2f centre, const cv::Size& size) {
  const float margin = static_cast<float>(size.width + size.height);
  return centre.x >= -margin && centre.x <= static_cast<float>(size.width) + margin &&
         centre.y >= -margin && centre.y <= static_cast<float>(size.height) + margin;
}

// A radius past the farthest corner draws the same pixels, so it is capped
// there before the conversion to int.
void fillDisc(cv::Mat& mask, cv::Point centre, float radius, int value) {
  if (!(radius >= 0.0f))
    return;
  const double reach = std::hypot(std::max(centre.x, mask.cols - centre.x),
                                  std::max(centre.y, mask.rows - centre.y)) +
                       1.0;
  const int radiusPx = static_cast<int>(std::min(static_cast<double>(radius), reach));
  cv::circle(mask, centre, radiusPx, cv::Scalar(value), cv::FILLED, cv::LINE_8, 0);
}

bool grayConvertible(const cv::Mat& src) {
  const int depth = src.depth();
  return depth == CV_8U || depth == CV_16U || depth == CV_32F;
}

}  // namespace

void toGrayBackground(const cv::Mat& src, cv::Mat& dst) {
  if (src.empty() || src.channels() == 1) {
    dst = src.clone();
    return;
  }
  if (src.dims != 2 || !grayConvertible(src))
    return;
  if (src.channels() == 3)
    cv::cvtColor(src, dst, cv::COLOR_RGB2GRAY);
  if (src.channels() == 4)
    cv::cvtColor(src, dst, cv::COLOR_RGBA2GRAY);
}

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
  if (type != 0) {
    dst.convertTo(dst, type, 1.0, 0.0);
    dst.convertTo(dst, type, 1.0 / 255.0, 0.0);
  }
  return dst;
}

WeightModel buildWeightModel(const cv::Mat& foreground, int barNum) {
  WeightModel model;
  if (foreground.empty() || foreground.channels() != 1)
    return model;
  cv::Mat weight(foreground.size(), foreground.type());
  spokeSymmetricMin(foreground, weight, barNum);
  if (weight.empty())
    return model;
  // Integer halving: for odd sizes the ring sits on the pixel left of / above the middle.
  const cv::Point2f centre(static_cast<float>(foreground.cols / 2),
                           static_cast<float>(foreground.rows / 2));
  cv::Mat ring;
  makeRingMask(ring, foreground, centre, kDefaultRadius, kDefaultRadius, CV_32F);
  weight.convertTo(weight, CV_32F, 1.0, 0.0);
  weight = weight.mul(ring, 1.0);
  weight.setTo(0.0, weight < kWeightFloor);
  cv::Mat base = foreground;
  normaliseBaseImage(base, ring, kBaseMean, kBaseStdDev, kBaseUpperBound);
  model.baseImage = base;
  model.weightMat = weight;
  return model;
}

bool runBackgroundBranch(const cv::Mat& gray, int backgroundThresh, int barNum,
                         BackgroundImages& images) {
  if (barNum > kMaxSpokeCount)
    return false;
  cv::Mat grayBackground;
  toGrayBackground(images.background, grayBackground);
  const cv::Mat foreground = extractForeground(gray.clone(), grayBackground, backgroundThresh);
  if (foreground.empty())
    return false;
  WeightModel model = buildWeightModel(foreground, barNum);
  if (model.baseImage.empty())
    return false;
  images.baseImage = model.baseImage;
  images.weightMat = model.weightMat;
  images.background = grayBackground;
  return true;
}

}  // namespace hubvalve
