// Robust circle fit: random-sample consensus over an algebraic least-squares fit.
//
// Draws come from the calling thread's run generator (background/run_random.h):
// rand()'s sequence of a fresh process, restarted by every teach run.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace hubvalve {

struct RansacParams {
  float sampleRate;       // chance of each point to enter a sample (next() % 100 / 100 <= rate)
  float tolerance;        // inlier when | |p - c| - r | < tolerance, pixels (float)
  int32_t trials;         // sample-and-score rounds
  int32_t minInliers;     // least input size and least consensus size that counts
  int32_t enoughInliers;  // a best consensus larger than this stops the search
};

// The largest consensus found (points in input order), or an empty list when
// fewer than minInliers points are given, trials <= 0, or no trial reached
// minInliers. Equal-sized later sets never replace the first.
std::vector<cv::Point> ransacFit(const std::vector<cv::Point>& points, const RansacParams& params);

// Points kept in input order, one runRandom() draw per point.
std::vector<cv::Point> randomSubset(const std::vector<cv::Point>& points, float sampleRate);

// Kåsa fit of x^2 + y^2 + a x + b y + c = 0 (double sums, float radius and
// centre). False, outputs untouched, for fewer than 3 points and for degenerate
// sets (collinear points, zero denominators, a non-finite or non-positive radius
// or a non-finite centre). The x*y sum is an exact integer product (64-bit), so
// any int32 coordinates are accepted without overflow.
bool fitCircleLeastSquares(const std::vector<cv::Point>& points, float& radius,
                           cv::Point2f& centre);

}  // namespace hubvalve
