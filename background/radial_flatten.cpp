#include "background/radial_flatten.h"

#include <cmath>
#include <vector>

namespace hubvalve {
namespace {

// Bin sums of one call; the profile replaces the value sums in place.
struct RadialBins {
  int count = 0;
  float width = 0.0f;
  std::vector<float> sums;
  std::vector<float> weights;
};

// Float differences squared and summed in double: the distances the bins are cut by.
double distanceTo(float x, float y, cv::Point2f centre) {
  const double dx = static_cast<double>(x - centre.x);
  const double dy = static_cast<double>(y - centre.y);
  return std::sqrt(dx * dx + dy * dy);
}

// Farthest corner distance D as a float, the first maximum in corner order.
float farthestCornerDistance(const cv::Mat& image, cv::Point2f centre) {
  const float cols = static_cast<float>(image.cols);
  const float rows = static_cast<float>(image.rows);
  const cv::Point2f corners[] = {{0.0f, 0.0f}, {0.0f, rows}, {cols, rows}, {cols, 0.0f}};
  double farthest = -1.0;
  for (const cv::Point2f& corner : corners) {
    const double distance = distanceTo(corner.x, corner.y, centre);
    if (distance > farthest)
      farthest = distance;
  }
  return static_cast<float>(farthest);
}

// No bins (count 0) when D is below one pixel, not finite, or out of proportion
// to the image: the bin rows must stay about the image's size.
RadialBins makeBins(const cv::Mat& image, cv::Point2f centre) {
  RadialBins bins;
  const float farthest = farthestCornerDistance(image, centre);
  const double limit = 2.0 * (static_cast<double>(image.cols) + image.rows);
  if (!(farthest >= 1.0f) || !(static_cast<double>(farthest) <= limit))
    return bins;
  bins.count = static_cast<int>(std::floor(farthest));
  bins.width = farthest / static_cast<float>(bins.count);
  bins.sums.assign(bins.count, 0.0f);
  bins.weights.assign(bins.count, 0.0f);
  return bins;
}

// Lower bin of distance d, trunc(d / w); n - 1 for every distance at or past
// the last bin, NaN included, so that b + 1 always indexes a bin when b < n - 1.
int lowerBin(float d, const RadialBins& bins) {
  const float t = d / bins.width;
  if (!(t < static_cast<float>(bins.count - 1)))
    return bins.count - 1;
  return static_cast<int>(t);  // truncation toward zero picks the bin
}

float binFraction(float d, int b, const RadialBins& bins) {
  return (d - static_cast<float>(b) * bins.width) / bins.width;
}

// First pass: weighted sums per bin, split linearly between a bin and the next.
void accumulate(const cv::Mat& image, cv::Point2f centre, const cv::Mat& weights, RadialBins& bins,
                cv::Mat& distances) {
  const int last = bins.count - 1;
  for (int row = 0; row < image.rows; ++row) {
    const float* values = image.ptr<float>(row);
    const float* rowWeights = weights.empty() ? nullptr : weights.ptr<float>(row);
    float* rowDistances = distances.ptr<float>(row);
    for (int col = 0; col < image.cols; ++col) {
      const float q = rowWeights ? rowWeights[col] : 1.0f;
      const float v = q * values[col];
      const float d =
          static_cast<float>(distanceTo(static_cast<float>(col), static_cast<float>(row), centre));
      rowDistances[col] = d;
      const int b = lowerBin(d, bins);
      if (b < last) {
        const float f = binFraction(d, b, bins);
        bins.sums[b] += f * v;
        bins.sums[b + 1] += (1.0f - f) * v;
        bins.weights[b] += f * q;
        bins.weights[b + 1] += (1.0f - f) * q;
      } else {
        bins.sums[last] += v;
        bins.weights[last] += q;
      }
    }
  }
}

void toProfile(RadialBins& bins) {
  for (int k = 0; k < bins.count; ++k) {
    if (bins.weights[k] != 0.0f)
      bins.sums[k] /= bins.weights[k];
  }
}

// Second pass: each pixel divided by the profile interpolated at its distance.
void divideByProfile(const cv::Mat& image, const cv::Mat& distances, const RadialBins& bins,
                     float targetLevel, cv::Mat& out) {
  const std::vector<float>& profile = bins.sums;
  const int last = bins.count - 1;
  for (int row = 0; row < image.rows; ++row) {
    const float* values = image.ptr<float>(row);
    const float* rowDistances = distances.ptr<float>(row);
    float* outRow = out.ptr<float>(row);
    for (int col = 0; col < image.cols; ++col) {
      const float d = rowDistances[col];
      const int b = lowerBin(d, bins);
      float p = profile[last];
      if (b < last) {
        const float f = binFraction(d, b, bins);
        p = (profile[b + 1] - profile[b]) * f + profile[b];
      }
      if (p != 0.0f)
        outRow[col] = (values[col] * targetLevel) / p;
    }
  }
}

}  // namespace

cv::Mat radialFlatten(const cv::Mat& image, cv::Point2f centre, const cv::Mat& weights,
                      float targetLevel) {
  if (image.empty() || image.dims != 2 || image.type() != CV_32FC1)
    return cv::Mat();
  if (!weights.empty() && (weights.size() != image.size() || weights.type() != CV_32FC1)) {
    return cv::Mat();
  }
  cv::Mat out = cv::Mat::zeros(image.rows, image.cols, image.type());
  RadialBins bins = makeBins(image, centre);
  if (bins.count == 0)
    return out;
  cv::Mat distances(image.rows, image.cols, CV_32F);
  accumulate(image, centre, weights, bins, distances);
  toProfile(bins);
  divideByProfile(image, distances, bins, targetLevel, out);
  return out;
}

}  // namespace hubvalve
