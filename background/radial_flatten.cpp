#include "background/radial_flatten.h"

#include <cmath>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define HUBVALVE_FLATTEN_SSE2 1
#endif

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

// Where the pixels of one row fall: distance, lower bin and the lower bin's
// share. Computed a row at a time so the square roots and divisions run four
// (or two) at a time with the same IEEE operations as one pixel at a time.
struct RowBins {
  std::vector<double> dxSquared;  // per column, (float(col) - cx) squared in double
  std::vector<int> bin;
  std::vector<float> fraction;

  RowBins(int cols, float cx) : dxSquared(cols), bin(cols), fraction(cols) {
    for (int col = 0; col < cols; ++col) {
      const double dx = static_cast<double>(static_cast<float>(col) - cx);
      dxSquared[col] = dx * dx;
    }
  }
};

// d = float(sqrt(dx^2 + dy^2)) for every column of a row.
void computeRowDistances(const RowBins& rb, double dySquared, float* d, int cols) {
  int col = 0;
#ifdef HUBVALVE_FLATTEN_SSE2
  const __m128d dy2 = _mm_set1_pd(dySquared);
  for (; col + 4 <= cols; col += 4) {
    const __m128d lo = _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(&rb.dxSquared[col]), dy2));
    const __m128d hi = _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(&rb.dxSquared[col + 2]), dy2));
    _mm_storeu_ps(d + col, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
#endif
  for (; col < cols; ++col) {
    d[col] = static_cast<float>(std::sqrt(rb.dxSquared[col] + dySquared));
  }
}

// lowerBin and binFraction of every distance of a row.
void rowBins(const float* d, const RadialBins& bins, RowBins& rb, int cols) {
  int col = 0;
#ifdef HUBVALVE_FLATTEN_SSE2
  const __m128 w = _mm_set1_ps(bins.width);
  const __m128 lastF = _mm_set1_ps(static_cast<float>(bins.count - 1));
  const __m128i lastI = _mm_set1_epi32(bins.count - 1);
  for (; col + 4 <= cols; col += 4) {
    const __m128 dv = _mm_loadu_ps(d + col);
    const __m128 t = _mm_div_ps(dv, w);
    // Not below n - 1 (NaN included): the last bin.
    const __m128i below = _mm_castps_si128(_mm_cmplt_ps(t, lastF));
    const __m128i b =
        _mm_or_si128(_mm_and_si128(below, _mm_cvttps_epi32(t)), _mm_andnot_si128(below, lastI));
    const __m128 f = _mm_div_ps(_mm_sub_ps(dv, _mm_mul_ps(_mm_cvtepi32_ps(b), w)), w);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&rb.bin[col]), b);
    _mm_storeu_ps(&rb.fraction[col], f);
  }
#endif
  for (; col < cols; ++col) {
    rb.bin[col] = lowerBin(d[col], bins);
    rb.fraction[col] = binFraction(d[col], rb.bin[col], bins);
  }
}

// First pass: weighted sums per bin, split linearly between a bin and the next.
void accumulate(const cv::Mat& image, cv::Point2f centre, const cv::Mat& weights, RadialBins& bins,
                cv::Mat& distances) {
  const int last = bins.count - 1;
  RowBins rb(image.cols, centre.x);
  for (int row = 0; row < image.rows; ++row) {
    const float* values = image.ptr<float>(row);
    const float* rowWeights = weights.empty() ? nullptr : weights.ptr<float>(row);
    float* rowDistances = distances.ptr<float>(row);
    const double dy = static_cast<double>(static_cast<float>(row) - centre.y);
    computeRowDistances(rb, dy * dy, rowDistances, image.cols);
    rowBins(rowDistances, bins, rb, image.cols);
    for (int col = 0; col < image.cols; ++col) {
      const float q = rowWeights ? rowWeights[col] : 1.0f;
      const float v = q * values[col];
      const int b = rb.bin[col];
      if (b < last) {
        const float f = rb.fraction[col];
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
  RowBins rb(image.cols, 0.0f);
  std::vector<float> p(image.cols);
  for (int row = 0; row < image.rows; ++row) {
    const float* values = image.ptr<float>(row);
    float* outRow = out.ptr<float>(row);
    rowBins(distances.ptr<float>(row), bins, rb, image.cols);
    for (int col = 0; col < image.cols; ++col) {
      const int b = rb.bin[col];
      p[col] =
          b < last ? (profile[b + 1] - profile[b]) * rb.fraction[col] + profile[b] : profile[last];
    }
    int col = 0;
#ifdef HUBVALVE_FLATTEN_SSE2
    const __m128 target = _mm_set1_ps(targetLevel);
    for (; col + 4 <= image.cols; col += 4) {
      const __m128 pv = _mm_loadu_ps(&p[col]);
      // A zero profile leaves the pixel 0 (NaN counts as non-zero, as in the scalar test).
      const __m128 nonZero = _mm_cmpneq_ps(pv, _mm_setzero_ps());
      const __m128 q = _mm_div_ps(_mm_mul_ps(_mm_loadu_ps(values + col), target), pv);
      _mm_storeu_ps(outRow + col, _mm_and_ps(nonZero, q));
    }
#endif
    for (; col < image.cols; ++col) {
      if (p[col] != 0.0f)
        outRow[col] = (values[col] * targetLevel) / p[col];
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
