/*
 * Scores a template against a circular strip at consecutive first columns by zero-mean normalised
 * correlation. The template is normalised once, on construction, so both correlators can work on
 * raw strip values: they gather a plain product sum for each window, plus its sum and sum of
 * squares by sliding. score() turns these three numbers into the correlation, and gated() may then
 * shrink it using the same sums. Wrapping columns are first copied into a linear run, which keeps
 * the inner loops free of modulo.
 */
#include "finder/locate/strip_correlation.h"

#include <algorithm>
#include <cmath>

namespace hubvalve {
namespace {

// Windows whose spread is below this (grey levels squared per pixel) carry no
// pattern; their score is 0 rather than the correlation of rounding noise.
constexpr double kMinWindowVariance = 1e-6;

// Normalises v in place to zero mean and unit norm; false (v zeroed) when it has no spread.
bool zeroMeanUnitNorm(float* v, size_t n, double* stdDev) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += v[i];
  }
  const double mean = sum / static_cast<double>(n);
  double sq = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = v[i] - mean;
    sq += d * d;
  }
  *stdDev = std::sqrt(sq / static_cast<double>(n));
  // The negated test also sends a NaN spread down the flat branch, so no NaN weights get out.
  if (!(sq / static_cast<double>(n) > kMinWindowVariance)) {
    std::fill(v, v + n, 0.f);
    return false;
  }
  // Dividing by the root of the summed squares, not by the standard deviation, gives unit norm:
  // {1, 3} has mean 2 and sq 2, and becomes {-0.707, 0.707}.
  const double scale = 1.0 / std::sqrt(sq);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>((v[i] - mean) * scale);
  }
  return true;
}

// Sliding window sums of `width` consecutive values, as doubles: out[c] = sum v[c .. c+width-1].
void slidingSums(const std::vector<double>& v, int width, int count, std::vector<double>& out) {
  out.assign(static_cast<size_t>(count), 0.0);
  double s = 0;
  for (int x = 0; x < width; ++x) {
    s += v[static_cast<size_t>(x)];
  }
  for (int c = 0; c < count; ++c) {
    out[static_cast<size_t>(c)] = s;
    // v needs count + width - 1 values; without this test the last pass would read one past them.
    if (c + 1 < count) {
      s += v[static_cast<size_t>(c + width)] - v[static_cast<size_t>(c)];
    }
  }
}

// Expects a numerator from weights that sum to zero and have unit norm: the window's mean then
// cancels out of the product sum, and only the window's own spread is left to divide by.
float score(double numerator, double sum, double sumSq, int n) {
  const double spread = sumSq - sum * sum / n;
  // spread is a total over n values, hence the limit times n. Rounding can leave it slightly
  // negative, which also ends here, before the root.
  if (!(spread > kMinWindowVariance * n)) {
    return 0.f;
  }
  const double s = numerator / std::sqrt(spread);
  return static_cast<float>(std::clamp(s, -1.0, 1.0));
}

// The score scaled down by how far the window's spread lies outside
// [1 / kMaxContrastRatio, kMaxContrastRatio] times the template's.
float gated(float score, double sum, double sumSq, int n, double templateStdDev) {
  const double spread = std::max(0.0, sumSq - sum * sum / n) / n;
  const double ratio = std::sqrt(spread) / templateStdDev;
  // With a limit of 3, a ratio of 6 halves the score; below, a ratio of 0.1 multiplies it by 0.3.
  // Both factors reach 1 at the limit, so the score has no jump there.
  if (ratio > kMaxContrastRatio) {
    return static_cast<float>(score * kMaxContrastRatio / ratio);
  }
  if (ratio * kMaxContrastRatio < 1.0) {
    return static_cast<float>(score * ratio * kMaxContrastRatio);
  }
  return score;
}

}  // namespace

PreparedTemplate::PreparedTemplate(const cv::Mat& patch) {
  // Returning here leaves rows_ at 0 and flat_ true, so the template reports itself both empty and
  // flat.
  if (patch.empty() || patch.dims != 2 || (patch.type() != CV_8UC1 && patch.type() != CV_32FC1)) {
    return;
  }
  patch.convertTo(weights_, CV_32F);
  weights_ = weights_.clone();  // continuous
  rows_ = weights_.rows;
  cols_ = weights_.cols;
  profile_.assign(static_cast<size_t>(cols_), 0.f);
  // The column means must be taken before weights_ is normalised in place below; otherwise
  // profileStd_ would not be in the patch's grey levels.
  for (int i = 0; i < rows_; ++i) {
    for (int x = 0; x < cols_; ++x) {
      profile_[static_cast<size_t>(x)] += weights_.at<float>(i, x) / static_cast<float>(rows_);
    }
  }
  zeroMeanUnitNorm(profile_.data(), profile_.size(), &profileStd_);
  flat_ = !zeroMeanUnitNorm(weights_.ptr<float>(), weights_.total(), &stdDev_);
}

void correlateAlongStrip(const cv::Mat& strip, int firstRow, const PreparedTemplate& templ,
                         int firstColumn, int count, float* out, bool contrastGate) {
  // Zeroing comes before the checks, so a refused call still leaves defined scores.
  std::fill(out, out + std::max(count, 0), 0.f);
  const int h = templ.rows();
  const int w = templ.cols();
  const int n = strip.cols;
  if (templ.empty() || templ.flat() || strip.type() != CV_32FC1 || firstRow < 0 ||
      firstRow + h > strip.rows || w > n || count < 1 || count > n) {
    return;
  }
  // The remainder of a negative column is negative in C++, hence the second step: -2 on 10 columns
  // gives 8.
  const int start = ((firstColumn % n) + n) % n;
  // The last window starts at count - 1 and is w wide: 5 windows of width 3 cover 7 columns.
  const int span = count + w - 1;
  // The columns the windows cover, unwrapped into one run.
  cv::Mat run(h, span, CV_32FC1);
  for (int i = 0; i < h; ++i) {
    const float* src = strip.ptr<float>(firstRow + i);
    float* dst = run.ptr<float>(i);
    // At most one seam: the run is a tail of the strip, then its head, then its tail again.
    int column = start;
    for (int x = 0; x < span; ++x) {
      dst[x] = src[column];
      column = column + 1 == n ? 0 : column + 1;
    }
  }
  std::vector<float> numerator(static_cast<size_t>(count), 0.f);
  std::vector<double> colSum(static_cast<size_t>(span), 0.0);
  std::vector<double> colSq(static_cast<size_t>(span), 0.0);
  for (int i = 0; i < h; ++i) {
    const float* r = run.ptr<float>(i);
    const float* t = templ.row(i);
    // Each pass adds one weight's share to all windows at once, reading the row contiguously.
    for (int x = 0; x < w; ++x) {
      const float weight = t[x];
      const float* src = r + x;
      float* acc = numerator.data();
      for (int c = 0; c < count; ++c) {
        acc[c] += weight * src[c];
      }
    }
    // Collapsing the rows first lets one-dimensional sliding sums cover the whole h by w window.
    for (int x = 0; x < span; ++x) {
      colSum[static_cast<size_t>(x)] += r[x];
      colSq[static_cast<size_t>(x)] += static_cast<double>(r[x]) * r[x];
    }
  }
  std::vector<double> sums;
  std::vector<double> sumsSq;
  slidingSums(colSum, w, count, sums);
  slidingSums(colSq, w, count, sumsSq);
  for (int c = 0; c < count; ++c) {
    out[c] = score(numerator[static_cast<size_t>(c)], sums[static_cast<size_t>(c)],
                   sumsSq[static_cast<size_t>(c)], h * w);
    if (contrastGate) {
      out[c] = gated(out[c], sums[static_cast<size_t>(c)], sumsSq[static_cast<size_t>(c)], h * w,
                     templ.stdDev());
    }
  }
}

void correlateProfile(const cv::Mat& stripRow, const std::vector<float>& profile, float* out,
                      double profileStdDev) {
  const int n = stripRow.cols;
  const int w = static_cast<int>(profile.size());
  std::fill(out, out + std::max(n, 0), 0.f);
  if (stripRow.type() != CV_32FC1 || stripRow.rows != 1 || w < 1 || w > n) {
    return;
  }
  const float* src = stripRow.ptr<float>(0);
  std::vector<float> run(static_cast<size_t>(n + w - 1));
  for (int x = 0; x < n + w - 1; ++x) {
    // One subtraction is enough to wrap, since w <= n keeps x below 2n - 1.
    run[static_cast<size_t>(x)] = src[x < n ? x : x - n];
  }
  std::vector<float> numerator(static_cast<size_t>(n), 0.f);
  for (int x = 0; x < w; ++x) {
    const float weight = profile[static_cast<size_t>(x)];
    const float* s = run.data() + x;
    for (int c = 0; c < n; ++c) {
      numerator[static_cast<size_t>(c)] += weight * s[c];
    }
  }
  std::vector<double> col(run.begin(), run.end());
  std::vector<double> colSq(col.size());
  for (size_t i = 0; i < col.size(); ++i) {
    colSq[i] = col[i] * col[i];
  }
  std::vector<double> sums;
  std::vector<double> sumsSq;
  slidingSums(col, w, n, sums);
  slidingSums(colSq, w, n, sumsSq);
  for (int c = 0; c < n; ++c) {
    out[c] = score(numerator[static_cast<size_t>(c)], sums[static_cast<size_t>(c)],
                   sumsSq[static_cast<size_t>(c)], w);
    // The test also keeps gated() from dividing by a zero deviation.
    if (profileStdDev > 0) {
      out[c] = gated(out[c], sums[static_cast<size_t>(c)], sumsSq[static_cast<size_t>(c)], w,
                     profileStdDev);
    }
  }
}

}  // namespace hubvalve
