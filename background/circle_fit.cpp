/*
 * Finds the points of a list that agree on one circle despite outliers. Each trial draws a random
 * subset, fits a circle to it algebraically and collects the points of the full list lying near
 * that circle. The search returns the largest such set rather than the circle, so a caller runs
 * the least-squares fit once more on the result. Draws advance the thread's run generator, so a
 * result depends on the draws made before it.
 */
#include "background/circle_fit.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <utility>

#include "background/run_random.h"

namespace hubvalve {
namespace {

// Each field is named after the product it sums: xyy holds the sum of x * y * y.
struct PowerSums {
  double n = 0.0;
  double x = 0.0, y = 0.0;
  double xx = 0.0, yy = 0.0, xy = 0.0;
  double xxx = 0.0, yyy = 0.0, xyy = 0.0, xxy = 0.0;
};

// x*y is an integer product; taken in 64 bits it is exact for every int32 pair, so in-range
// coordinates give the 32-bit result and large ones cannot overflow.
PowerSums powerSums(const std::vector<cv::Point>& points) {
  PowerSums s;
  s.n = static_cast<double>(points.size());
  for (const cv::Point& p : points) {
    const double x = p.x;
    const double y = p.y;
    s.x += x;
    s.y += y;
    s.xx += x * x;
    s.yy += y * y;
    s.xy += static_cast<double>(static_cast<int64_t>(p.x) * static_cast<int64_t>(p.y));
    s.xxx += x * x * x;
    s.yyy += y * y * y;
    s.xyy += x * y * y;
    s.xxy += x * x * y;
  }
  return s;
}

// Exact for coordinate differences below 2^26; collinear sets have no circle.
bool allCollinear(const std::vector<cv::Point>& points) {
  const cv::Point& p0 = points.front();
  size_t k = 1;
  // Repeats of the first point are skipped, since a zero direction vector would make the whole
  // list look collinear.
  while (k < points.size() && points[k] == p0) {
    ++k;
  }
  if (k == points.size()) {
    return true;
  }
  const double ux = static_cast<double>(points[k].x) - p0.x;
  const double uy = static_cast<double>(points[k].y) - p0.y;
  for (size_t i = k + 1; i < points.size(); ++i) {
    const double vx = static_cast<double>(points[i].x) - p0.x;
    const double vy = static_cast<double>(points[i].y) - p0.y;
    // Cross product against the first direction: from (0, 0), the points (2, 1) and (4, 2) give 4
    // and 4, so they are in line.
    if (ux * vy != uy * vx) {
      return false;
    }
  }
  return true;
}

bool fitsFloat(double v) {
  return std::isfinite(v) && std::fabs(v) <= static_cast<double>(FLT_MAX);
}

}  // namespace

std::vector<cv::Point> ransacFit(const std::vector<cv::Point>& points, const RansacParams& params) {
  // Negative limits count as 0; cast directly to size_t they would become huge and refuse the
  // list.
  if (points.size() < static_cast<size_t>(std::max(params.minInliers, 0)) || params.trials <= 0) {
    return {};
  }
  std::vector<cv::Point> best;
  for (int32_t trial = 0; trial < params.trials; ++trial) {
    float r = 0.0f;
    cv::Point2f c;
    // A sample that yields no circle, for instance one under three points, still uses up its trial
    // and its draws.
    if (!fitCircleLeastSquares(randomSubset(points, params.sampleRate), r, c)) {
      continue;
    }
    std::vector<cv::Point> consensus;
    for (const cv::Point& p : points) {
      const float dx = c.x - static_cast<float>(p.x);
      const float dy = c.y - static_cast<float>(p.y);
      const float e = std::fabs(std::sqrt(dy * dy + dx * dx) - r);
      if (e < params.tolerance) {
        consensus.push_back(p);
      }
    }
    const size_t size = consensus.size();
    if (size >= static_cast<size_t>(std::max(params.minInliers, 0)) && size > best.size()) {
      best = std::move(consensus);
      if (best.size() > static_cast<size_t>(std::max(params.enoughInliers, 0))) {
        break;
      }
    }
  }
  return best;
}

std::vector<cv::Point> randomSubset(const std::vector<cv::Point>& points, float sampleRate) {
  std::vector<cv::Point> sample;
  for (const cv::Point& p : points) {
    const int v = runRandom().next() % 100;
    // The comparison includes equality, so a rate of 0.01 accepts the remainders 0 and 1, two in a
    // hundred.
    if (static_cast<float>(v) / 100.0f <= sampleRate) {
      sample.push_back(p);
    }
  }
  return sample;
}

bool fitCircleLeastSquares(const std::vector<cv::Point>& points, float& radius,
                           cv::Point2f& centre) {
  if (points.size() < 3 || allCollinear(points)) {
    return false;
  }
  const PowerSums s = powerSums(points);
  // Setting the derivatives to zero and eliminating c leaves C*a + D*b = -E and D*a + G*b = -H,
  // solved below by determinants. For (1, 0), (-1, 0), (0, 1), (0, -1), C and G are 8 and the rest
  // 0, so a = b = 0, c = -1, radiusSquared4 = 4 and the radius is 1.
  const double C = s.n * s.xx - s.x * s.x;
  const double D = s.n * s.xy - s.x * s.y;
  const double E = s.n * s.xxx + s.n * s.xyy - (s.xx + s.yy) * s.x;
  const double G = s.n * s.yy - s.y * s.y;
  const double H = s.n * s.xxy + s.n * s.yyy - (s.xx + s.yy) * s.y;
  const double denA = C * G - D * D;
  const double denB = D * D - G * C;
  if (denA == 0.0 || denB == 0.0) {
    return false;
  }
  const double a = (H * D - E * G) / denA;
  const double b = (H * C - E * D) / denB;
  const double c = -(a * s.x + b * s.y + s.xx + s.yy) / s.n;
  const double radiusSquared4 = a * a + b * b - 4.0 * c;
  const double cx = -a / 2.0;
  const double cy = -b / 2.0;
  // Narrowing a double beyond float's range is undefined, so the range is checked first.
  if (!fitsFloat(radiusSquared4) || !(radiusSquared4 > 0.0) || !fitsFloat(cx) || !fitsFloat(cy)) {
    return false;
  }
  const float r = std::sqrt(static_cast<float>(radiusSquared4)) * 0.5f;
  if (!(r > 0.0f) || !std::isfinite(r)) {
    return false;
  }
  radius = r;
  centre = cv::Point2f(static_cast<float>(cx), static_cast<float>(cy));
  return true;
}

}  // namespace hubvalve
