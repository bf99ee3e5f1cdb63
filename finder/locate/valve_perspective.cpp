/*
 * Estimates one radial scale error from pairs of found and marked points, and applies it to a
 * found point. pooledPerspectiveShare screens the samples, fits with fitShare, drops outliers
 * against that first fit and fits the rest again; perspectiveCorrected moves a point by the share
 * it is given. Both take the centre from principalPoint, so a share belongs to the image size it
 * was pooled for.
 */
#include "finder/locate/valve_perspective.h"

#include <algorithm>
#include <cmath>

namespace hubvalve {

namespace {

cv::Point2d principalPoint(cv::Size imageSize) {
  return {(imageSize.width - 1) / 2.0, (imageSize.height - 1) / 2.0};
}

// The least-squares share over the samples `use` keeps, with the prior's weight.
double fitShare(const std::vector<ValveShiftSample>& samples, const std::vector<char>& use,
                cv::Point2d principal, double prior) {
  double along = 0.0;
  double weight = prior;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (use[i]) {
      const cv::Point2d u = samples[i].found - principal;
      along += u.dot(samples[i].marked - samples[i].found);
      weight += u.dot(u);
    }
  }
  return weight > 0.0 ? along / weight : 0.0;
}

}  // namespace

double pooledPerspectiveShare(const std::vector<ValveShiftSample>& samples, cv::Size imageSize) {
  if (samples.empty() || imageSize.width <= 0 || imageSize.height <= 0) {
    return 0.0;
  }
  const cv::Point2d principal = principalPoint(imageSize);
  const double tenthDiagonal = 0.1 * std::hypot(imageSize.width, imageSize.height);
  // At 1280 x 960 the diagonal is 1600, so the prior is 160^2 = 25600; one sample 480 px out
  // weighs 230400 and keeps 90 % of its own share.
  const double prior = tenthDiagonal * tenthDiagonal;
  std::vector<char> use(samples.size(), 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    const ValveShiftSample& s = samples[i];
    // One NaN coordinate in the sums would make the pooled share NaN.
    use[i] = std::isfinite(s.found.x) && std::isfinite(s.found.y) && std::isfinite(s.marked.x) &&
             std::isfinite(s.marked.y);
  }
  double share = fitShare(samples, use, principal, prior);
  // One pass of rejection: a teach whose finder took another feature for the
  // cap would pull the share of every other model.
  bool dropped = false;
  for (size_t i = 0; i < samples.size(); ++i) {
    const cv::Point2d predicted = samples[i].found + share * (samples[i].found - principal);
    if (use[i] && cv::norm(samples[i].marked - predicted) > kMaxPerspectiveResidualPx) {
      use[i] = 0;
      dropped = true;
    }
  }
  if (dropped) {
    // With every sample dropped only the prior is left in the divisor, and the share becomes 0.
    share = fitShare(samples, use, principal, prior);
  }
  return std::isfinite(share) ? std::clamp(share, -kMaxPerspectiveShare, kMaxPerspectiveShare)
                              : 0.0;
}

cv::Point2d perspectiveCorrected(cv::Point2d found, double share, cv::Size imageSize) {
  return found + share * (found - principalPoint(imageSize));
}

}  // namespace hubvalve
