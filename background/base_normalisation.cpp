/*
 * Smooths a wheel image, shifts and scales its brightness to a target mean and deviation, and
 * passes it on to the radial flattening. One mask, taken from the blurred values before they are
 * rescaled, selects the pixels for the statistics and then serves as the flattening weights.
 */
#include "background/base_normalisation.h"

#include "background/radial_flatten.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace hubvalve {
namespace {

constexpr float kFlatteningLevel = 125.0f;
constexpr double kMaskToWeight = 0.00392156862745098;  // 1/255

bool acceptable(const cv::Mat& image, const cv::Mat& support) {
  if (image.empty() || image.dims != 2 || image.channels() != 1)
    return false;
  return support.dims == 2 && support.size() == image.size() && support.channels() == 1 &&
         support.depth() != CV_16F;
}

}  // namespace

bool standardise(cv::Mat& image, const cv::Mat& mask, double targetMean, double targetStdDev) {
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(image, mean, deviation, mask);
  const double m = mean[0];
  const double s = deviation[0];
  // The negated comparison also catches NaN; an empty mask gives a deviation of 0 and ends here
  // too.
  if (!(s > 0.0) || !std::isfinite(m) || !std::isfinite(s))
    return false;
  const double scale = targetStdDev * (1.0 / s);
  const double shift = targetMean - m * targetStdDev * (1.0 / s);
  if (!std::isfinite(scale) || !std::isfinite(shift))
    return false;
  // With m = 100, s = 20 and targets 125 and 40, scale is 2 and shift is -75, so 100 maps to 125.
  image.convertTo(image, CV_32F, scale, shift);
  return true;
}

void normaliseBaseImage(cv::Mat& image, const cv::Mat& support, double targetMean,
                        double targetStdDev, int upperBound) {
  if (!acceptable(image, support))
    return;
  if (image.type() != CV_32FC1)
    image.convertTo(image, CV_32F, 1.0, 0.0);
  cv::Mat blurred;
  cv::GaussianBlur(image, blurred, cv::Size(3, 3), 5.0, 0.0, cv::BORDER_DEFAULT);
  image = blurred;
  // Must precede standardise, because upperBound is meant for the blurred grey levels, not the
  // rescaled ones.
  const cv::Mat statsMask = (image < static_cast<double>(upperBound)) & (support > 0.0);
  standardise(image, statsMask, targetMean, targetStdDev);
  cv::Mat weights;
  statsMask.convertTo(weights, CV_32F);
  weights.convertTo(weights, CV_32F, kMaskToWeight);
  const cv::Point2f centre(static_cast<float>(image.cols * 0.5),
                           static_cast<float>(image.rows * 0.5));
  image = radialFlatten(image, centre, weights, kFlatteningLevel);
}

}  // namespace hubvalve
