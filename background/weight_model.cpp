/*
 * Derives two float images from one single-channel foreground: the foreground normalised over a
 * ring, and its spoke-symmetric minimum multiplied by that same ring. Both entry points share the
 * ring and normalisation helpers, so equal input gives them the same kind of base image. The
 * weight is computed before the model is filled, so an early return leaves both members empty.
 */
#include "background/weight_model.h"

#include "background/base_normalisation.h"
#include "background/ring_mask.h"
#include "background/spoke_symmetric_min.h"

namespace hubvalve {
namespace {

constexpr double kWeightFloor = 20.0;
constexpr double kBaseMean = 127.0;
constexpr double kBaseStdDev = 20.0;
constexpr int kBaseUpperBound = 256;

}  // namespace

namespace {

cv::Mat defaultRing(const cv::Mat& foreground) {
  // Integer halving: for odd sizes the ring sits on the pixel left of / above the middle.
  const cv::Point2f centre(static_cast<float>(foreground.cols / 2),
                           static_cast<float>(foreground.rows / 2));
  cv::Mat ring;
  makeRingMask(ring, foreground, centre, kDefaultRingRadius, kDefaultRingRadius, CV_32F);
  return ring;
}

cv::Mat normalisedOver(const cv::Mat& foreground, const cv::Mat& ring) {
  // Copies the header only: the call below replaces base with a new float image, and the caller's
  // pixels stay as they are.
  cv::Mat base = foreground;
  normaliseBaseImage(base, ring, kBaseMean, kBaseStdDev, kBaseUpperBound);
  return base;
}

}  // namespace

cv::Mat normalisedForeground(const cv::Mat& foreground) {
  if (foreground.empty() || foreground.channels() != 1)
    return cv::Mat();
  return normalisedOver(foreground, defaultRing(foreground));
}

WeightModel buildWeightModel(const cv::Mat& foreground, int barNum) {
  WeightModel model;
  if (foreground.empty() || foreground.channels() != 1)
    return model;
  cv::Mat weight(foreground.size(), foreground.type());
  spokeSymmetricMin(foreground, weight, barNum);
  if (weight.empty())
    return model;
  const cv::Mat ring = defaultRing(foreground);
  // mul needs operands of one type and the ring is CV_32F, so the conversion has to come first.
  weight.convertTo(weight, CV_32F, 1.0, 0.0);
  weight = weight.mul(ring, 1.0);
  // The comparison is strict: a product of 19.9 becomes 0, exactly 20 is kept.
  weight.setTo(0.0, weight < kWeightFloor);
  model.baseImage = normalisedOver(foreground, ring);
  model.weightMat = weight;
  return model;
}

}  // namespace hubvalve
