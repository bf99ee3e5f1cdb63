// Normalised correlation of a template along a circular strip.
//
// The score at column c compares the template with the strip's window whose
// first column is c (columns wrap: column 0 follows the last), rows firstRow ..
// firstRow + template rows - 1:
//   score = sum((T - mean T)(S - mean S)) / sqrt(sum (T - mean T)^2 * sum (S - mean S)^2),
// in [-1, 1], unchanged by any gain > 0 and offset of either side. A window
// without variance scores 0; so does every window of a flat template.
// Products are float, window sums double.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace hubvalve {

// A template made zero-mean and unit-norm once, for any number of strips.
class PreparedTemplate {
 public:
  PreparedTemplate() = default;
  // From a CV_8UC1 or CV_32FC1 patch; other types and empty patches give an empty template.
  explicit PreparedTemplate(const cv::Mat& patch);

  bool empty() const { return rows_ == 0; }
  // True for a template without variance: it cannot tell one place from another.
  bool flat() const { return flat_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double stdDev() const { return stdDev_; }
  // Column means of the patch minus their mean, unit norm: the template seen
  // as one angular profile (all zero for a template without column contrast).
  const std::vector<float>& columnProfile() const { return profile_; }
  // Standard deviation of the column means, grey levels of the patch.
  double profileStdDev() const { return profileStd_; }
  const float* row(int i) const { return weights_.ptr<float>(i); }

 private:
  cv::Mat weights_;  // CV_32FC1, zero mean, unit norm
  std::vector<float> profile_;
  int rows_ = 0;
  int cols_ = 0;
  double stdDev_ = 0;
  double profileStd_ = 0;
  bool flat_ = true;
};

// The contrast gate: a window whose spread is more than kMaxContrastRatio times
// the template's (or less than its inverse) has its score scaled down by the
// excess. A gentle ridge must not match a steep edge of the same shape, nor a
// bright cap the noise of a dark window; no camera gain changes contrast that much.
constexpr double kMaxContrastRatio = 3.0;

// Scores of `templ` at `count` consecutive first columns from firstColumn
// (taken modulo strip.cols; count <= strip.cols) into out[0 .. count-1], with
// the contrast gate when asked. strip: CV_32FC1 with at least firstRow +
// templ.rows() rows and templ.cols() <= strip.cols columns; otherwise (or for
// an empty template) every score is 0. The strip and template must share their
// grey scale up to a camera gain for the gate to mean anything.
void correlateAlongStrip(const cv::Mat& strip, int firstRow, const PreparedTemplate& templ,
                         int firstColumn, int count, float* out, bool contrastGate = false);

// The same for a one-row profile against a one-row strip (CV_32FC1, 1 x N):
// scores of a zero-mean unit-norm `profile` at every first column into out (N
// values), with the contrast gate against profileStdDev when it is > 0.
void correlateProfile(const cv::Mat& stripRow, const std::vector<float>& profile, float* out,
                      double profileStdDev = 0.0);

}  // namespace hubvalve
