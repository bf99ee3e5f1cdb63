/*
 * Finds round edges by sampling an image along rays from a centre, and fits circles or slightly
 * oval outlines to them. One path averages all rays into a brightness curve over radius, whose
 * slope can then be searched for a peak; the other keeps the strongest edge of each ray as a
 * point. Such points suit the three fits: a consensus search that tolerates many outliers, a
 * weighted circle fit that needs a close start, and an oval fit that starts from a circle. Angles
 * count with y up, so the samplers subtract the sine from the image's downward y.
 */
#include "finder/geometry/radial_edges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace hubvalve {

namespace {

// The caller must keep x within 0 to cols - 1 and y within 0 to rows - 1, on an image of at least
// 2 x 2 pixels. At x = 639 in a 640 wide image, x0 becomes 638 and fx 1, which yields column 639
// exactly.
float bilinear(const cv::Mat& m, double x, double y) {
  // The last row and column have no right or lower neighbour: step back one
  // and take the full weight of the far pixel instead.
  int x0 = static_cast<int>(x);  // x >= 0: truncation is floor
  int y0 = static_cast<int>(y);
  x0 = std::min(x0, m.cols - 2);
  y0 = std::min(y0, m.rows - 2);
  const float fx = static_cast<float>(x - x0);
  const float fy = static_cast<float>(y - y0);
  const uchar* r0 = m.ptr<uchar>(y0) + x0;
  const uchar* r1 = m.ptr<uchar>(y0 + 1) + x0;
  const float top = r0[0] + fx * (r0[1] - r0[0]);
  const float bottom = r1[0] + fx * (r1[1] - r1[0]);
  return top + fy * (bottom - top);
}

// Reorders v and needs at least one value. For an even count it takes the upper of the two middle
// values: 1, 2, 3, 4 gives 3.
double median(std::vector<double>& v) {
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  return v[mid];
}

// Solves the 3x3 system a * x = b by Cramer's rule; false when singular.
bool solve3(const double a[3][3], const double b[3], double x[3]) {
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // Written as a negated comparison so that a NaN determinant is refused as well.
  if (!(std::abs(det) > 1e-12)) {
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        m[i][j] = j == c ? b[i] : a[i][j];
      }
    }
    x[c] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
            m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
            m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
           det;
  }
  return true;
}

}  // namespace

// With a background the signal is the size of the difference from it, so something darker and
// something brighter than the background both read high. Both images are sampled at the same
// coordinates and must therefore match in size.
float EdgeSignal::at(double x, double y) const {
  const float v = bilinear(image_, x, y);
  return background_ ? std::abs(v - bilinear(*background_, x, y)) : v;
}

float EdgeSignal::nearest(double x, double y) const {
  // x, y >= 0: adding a half and truncating rounds to the nearest pixel.
  const int xi = static_cast<int>(x + 0.5);
  const int yi = static_cast<int>(y + 0.5);
  const float v = image_.at<uchar>(yi, xi);
  return background_ ? std::abs(v - background_->at<uchar>(yi, xi)) : v;
}

// Fits a parabola through the magnitudes at i and its two neighbours, so it serves positive and
// negative slope peaks alike. Magnitudes 4, 10, 8 give den = -8 and a shift of 0.25. The result is
// an index; the radius is rMin + index * step. The first and last entries, and places that are no
// peak, come back unshifted.
double RadialProfile::subpixelPeak(const std::vector<double>& values, size_t i) const {
  if (i == 0 || i + 1 >= values.size()) {
    return static_cast<double>(i);
  }
  const double a = std::abs(values[i - 1]);
  const double b = std::abs(values[i]);
  const double c = std::abs(values[i + 1]);
  const double den = a - 2.0 * b + c;
  if (!(den < 0.0)) {
    return static_cast<double>(i);
  }
  return i + std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
}

RadialProfile meanRadialProfile(const EdgeSignal& signal, cv::Point2d centre, double rMin,
                                double rMax, double step, int rayCount) {
  RadialProfile p;
  p.rMin = rMin;
  p.step = step;
  if (!(rMax > rMin) || !(step > 0.0) || rayCount < 1) {
    return p;
  }
  // Counts both ends of the range: radii 10 to 20 in steps of 0.5 make 21 entries.
  const size_t n = static_cast<size_t>((rMax - rMin) / step) + 1;
  std::vector<double> sum(n, 0.0);
  std::vector<int> count(n, 0);
  for (int k = 0; k < rayCount; ++k) {
    const double a = 2.0 * CV_PI * k / rayCount;
    const double c = std::cos(a);
    const double s = std::sin(a);
    for (size_t i = 0; i < n; ++i) {
      const double r = rMin + i * step;
      const double x = centre.x + r * c;
      const double y = centre.y - r * s;
      if (signal.inside(x, y)) {
        sum[i] += signal.nearest(x, y);
        ++count[i];
      }
    }
  }
  // Where fewer than half the rays are still on the image, the mean is no
  // longer the wheel's: the profile ends there.
  p.mean.reserve(n);
  // Stops at the first radius that is short of rays, so `mean` can have fewer than n entries. With
  // 360 rays, 180 samples are enough and 179 end the profile. As rayCount is at least 1, the test
  // also rules out a division by zero.
  for (size_t i = 0; i < n && 2 * count[i] >= rayCount; ++i) {
    p.mean.push_back(sum[i] / count[i]);
  }
  return p;
}

// Sums the differences between the `half` samples after and before each entry, positive where the
// profile brightens outwards. The sum is not divided by anything, so it grows with `half`: a clean
// step from 10 to 50 gives 80 with half = 2.
std::vector<double> profileSlope(const RadialProfile& profile, int half) {
  const std::vector<double>& v = profile.mean;
  std::vector<double> d(v.size(), 0.0);
  half = std::max(1, half);
  // The first and last `half` entries stay 0. Adding on the left, rather than subtracting from the
  // unsigned size, keeps a short profile from wrapping round; it simply yields zeros.
  for (size_t i = half; i + half < v.size(); ++i) {
    double s = 0.0;
    for (int k = 1; k <= half; ++k) {
      s += v[i + k] - v[i - k];
    }
    d[i] = s;
  }
  return d;
}

// Each ray contributes its strongest rising and its strongest falling step, going outwards. The
// rays then vote on one polarity for all, unless eitherPolarity lets each keep its stronger edge.
// cos2 and sin2 shift the search band with the angle so that it follows an oval outline.
RayEdges strongestEdgeOnRays(const EdgeSignal& signal, cv::Point2d centre, double rMin, double rMax,
                             int rayCount, bool eitherPolarity, double cos2, double sin2) {
  RayEdges out;
  // The band's samples begin two pixels further in, so a smaller rMin would start them at a
  // negative radius.
  rMin = std::max(rMin, 2.0);
  if (!(rMax > rMin + 1.0) || rayCount < 1) {
    return out;
  }
  // Two samples beyond each end of the band feed the four-pixel slope.
  const int n = static_cast<int>(rMax - rMin) + 5;
  // For a band from 10 to 20, n is 15 and the samples cover radii 8 to 22; the slope is then
  // defined at exactly 10 to 20.
  const double rBand0 = rMin - 2.0;
  const bool oval = cos2 != 0.0 || sin2 != 0.0;
  std::vector<float> v(n);
  std::vector<double> starts;
  starts.reserve(rayCount);
  struct Peak {
    double index;
    double strength;
  };
  std::vector<cv::Vec2d> dirs;
  std::vector<Peak> rising, falling;
  rising.reserve(rayCount);
  falling.reserve(rayCount);
  int risingWins = 0, fallingWins = 0;
  for (int k = 0; k < rayCount; ++k) {
    const double a = 2.0 * CV_PI * k / rayCount;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double r0 =
        oval ? std::max(0.0, rBand0 + cos2 * std::cos(2 * a) + sin2 * std::sin(2 * a)) : rBand0;
    const double xEnd0 = centre.x + r0 * c, yEnd0 = centre.y - r0 * s;
    const double r1 = r0 + (n - 1);
    const double xEnd1 = centre.x + r1 * c, yEnd1 = centre.y - r1 * s;
    if (!signal.inside(xEnd0, yEnd0) || !signal.inside(xEnd1, yEnd1)) {
      continue;  // the band is a straight segment: both ends inside keeps all of it inside
    }
    for (int i = 0; i < n; ++i) {
      const double r = r0 + i;
      v[i] = signal.at(centre.x + r * c, centre.y - r * s);
    }
    Peak up{0, 0}, down{0, 0};
    std::vector<double> d(n, 0.0);
    for (int i = 2; i + 2 < n; ++i) {
      d[i] = double(v[i + 2]) + v[i + 1] - v[i - 1] - v[i - 2];
      if (d[i] > up.strength) {
        up = {double(i), d[i]};
      }
      if (-d[i] > down.strength) {
        down = {double(i), -d[i]};
      }
    }
    auto refine = [&](Peak p) {
      const int i = static_cast<int>(p.index);
      // The slope is computed only for indices 2 to n - 3. A peak on either end has a neighbour
      // that is still 0, which would bend the parabola, so it keeps its whole index.
      if (i > 2 && i + 3 < n) {
        const double l = std::abs(d[i - 1]), m = std::abs(d[i]), r = std::abs(d[i + 1]);
        const double den = l - 2.0 * m + r;
        if (den < 0.0) {
          p.index = i + std::clamp(0.5 * (l - r) / den, -0.5, 0.5);
        }
      }
      return p;
    };
    (up.strength > down.strength ? risingWins : fallingWins)++;
    // These four lists grow together, so one index means the same ray in all of them even after
    // rays were skipped for leaving the image.
    rising.push_back(refine(up));
    falling.push_back(refine(down));
    dirs.push_back({c, s});
    starts.push_back(r0);
  }
  const int rays = risingWins + fallingWins;
  if (rays == 0) {
    return out;
  }
  // Ties go to falling, here and in the vote of each ray. Skipped rays do not vote: 270 winners
  // among 300 counted rays give a polarityShare of 0.9.
  const bool useRising = risingWins > fallingWins;
  std::vector<Peak> chosen = useRising ? rising : falling;
  out.polarityShare = double(useRising ? risingWins : fallingWins) / rays;
  if (eitherPolarity) {
    for (size_t k = 0; k < chosen.size(); ++k) {
      chosen[k] = rising[k].strength > falling[k].strength ? rising[k] : falling[k];
    }
    out.polarityShare = 1.0;
  }
  out.points.reserve(chosen.size());
  for (size_t k = 0; k < chosen.size(); ++k) {
    // A ray without an edge of the chosen polarity gives no point. The remaining points keep their
    // order round the centre, which fitCircleConsensus builds on.
    if (!(chosen[k].strength > 0.0)) {
      continue;
    }
    // The index counts from this ray's own start, which differs from ray to ray when the band is
    // oval.
    const double r = starts[k] + chosen[k].index;
    out.points.push_back(
        {cv::Point2d(centre.x + r * dirs[k][0], centre.y - r * dirs[k][1]), chosen[k].strength});
  }
  return out;
}

// Iteratively reweighted least squares: each pass measures the residuals, weights the points by
// them and solves for a small change of centre and radius. Far points get no weight, so the start
// must already lie near the circle or the wrong points are kept.
std::optional<CircleFit> fitCircleRobust(const std::vector<EdgePoint>& points, cv::Point2d centre,
                                         double radius) {
  if (points.size() < 3 || !(radius > 0.0)) {
    return std::nullopt;
  }
  double cx = centre.x, cy = centre.y, r = radius;
  std::vector<double> residual(points.size()), absResidual(points.size());
  double scale = 0.0;
  double lastStep = 0.0;
  for (int iter = 0; iter < 20; ++iter) {
    for (size_t k = 0; k < points.size(); ++k) {
      const double dx = points[k].position.x - cx, dy = points[k].position.y - cy;
      residual[k] = std::sqrt(dx * dx + dy * dy) - r;
      absResidual[k] = std::abs(residual[k]);
    }
    std::vector<double> tmp = absResidual;
    // A floor on the scale: edges placed to a tenth of a pixel would otherwise
    // let the weights shut out good points.
    scale = std::max(1.4826 * median(tmp), 0.15);
    // 1.4826 times the median absolute residual estimates the standard deviation of normal noise,
    // and 4.685 is the usual cut of Tukey's biweight. A median of 0.2 px gives a scale of 0.297
    // and a cut of 1.39; a point 1 px off then weighs about 0.23, and one beyond 1.39 px nothing.
    const double cut = 4.685 * scale;
    double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    double b[3] = {0, 0, 0};
    for (size_t k = 0; k < points.size(); ++k) {
      const double u = residual[k] / cut;
      if (std::abs(u) >= 1.0) {
        continue;
      }
      const double w = (1.0 - u * u) * (1.0 - u * u);
      const double dx = points[k].position.x - cx, dy = points[k].position.y - cy;
      const double d = std::max(std::sqrt(dx * dx + dy * dy), 1e-9);
      // Derivatives of the residual by centre x, centre y and radius. The floor on d keeps a point
      // lying on the centre from dividing by zero.
      const double j[3] = {-dx / d, -dy / d, -1.0};
      for (int i = 0; i < 3; ++i) {
        for (int m = 0; m < 3; ++m) {
          a[i][m] += w * j[i] * j[m];
        }
        b[i] -= w * j[i] * residual[k];
      }
    }
    double delta[3];
    // Fails when the weighted points cannot fix three unknowns, for instance when too few of them
    // keep any weight.
    if (!solve3(a, b, delta)) {
      return std::nullopt;
    }
    cx += delta[0];
    cy += delta[1];
    r += delta[2];
    if (!std::isfinite(cx) || !std::isfinite(cy) || !(r > 0.0)) {
      return std::nullopt;
    }
    lastStep = std::abs(delta[0]) + std::abs(delta[1]) + std::abs(delta[2]);
    if (lastStep < 1e-4) {
      break;
    }
  }
  // A fit that ran out of passes while still moving by 0.05 or less in total is accepted.
  if (lastStep > 0.05) {
    // Twenty steps without settling: the points hold no one circle.
    return std::nullopt;
  }
  CircleFit fit;
  fit.centre = {cx, cy};
  fit.radius = r;
  fit.scale = scale;
  // A scale of 0.15 would give 0.375 and is raised to 0.75; 0.5 gives 1.25; 1.0 is held to 1.5.
  // The inliers are counted against the final circle, while the scale dates from just before the
  // last step.
  const double tol = std::clamp(2.5 * scale, 0.75, 1.5);
  for (const EdgePoint& p : points) {
    const double dx = p.position.x - cx, dy = p.position.y - cy;
    if (std::abs(std::sqrt(dx * dx + dy * dy) - r) < tol) {
      ++fit.inliers;
    }
  }
  return fit;
}

namespace {

// Solves the n x n system a * x = b (n <= 5) by Gaussian elimination with
// partial pivoting; false when singular.
bool solveSmall(double a[5][5], double b[5], double x[5], int n) {
  // Elimination overwrites a and b, so the caller has to build the system afresh for each solve.
  // The pivot test also guarantees the non-zero diagonal that the back substitution divides by.
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int i = c + 1; i < n; ++i) {
      if (std::abs(a[i][c]) > std::abs(a[pivot][c])) {
        pivot = i;
      }
    }
    if (!(std::abs(a[pivot][c]) > 1e-12)) {
      return false;
    }
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (int i = c + 1; i < n; ++i) {
      const double f = a[i][c] / a[c][c];
      for (int j = c; j < n; ++j) {
        a[i][j] -= f * a[c][j];
      }
      b[i] -= f * b[c];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double v = b[i];
    for (int j = i + 1; j < n; ++j) {
      v -= a[i][j] * x[j];
    }
    x[i] = v / a[i][i];
  }
  return true;
}

}  // namespace

// Models the radius at angle t as radius + cos2 * cos(2t) + sin2 * sin(2t): radius 100 with cos2 =
// 2 reaches 102 sideways and 98 up and down. Without harmonicFree, the start's cos2 and sin2 still
// shape the outline but stay fixed while centre and radius move.
std::optional<CircleFit> fitOvalRobust(const std::vector<EdgePoint>& points, const CircleFit& start,
                                       bool harmonicFree) {
  const int unknowns = harmonicFree ? 5 : 3;
  if (points.size() < 8 || !(start.radius > 0.0)) {
    return std::nullopt;
  }
  // Parameters: centre x, y, radius, cos2, sin2; the harmonic is taken at each
  // point's angle about the current centre (y up, as the samplers count it).
  double p[5] = {start.centre.x, start.centre.y, start.radius, start.cos2, start.sin2};
  const size_t n = points.size();
  std::vector<double> residual(n), absResidual(n), c2(n), s2(n);
  const auto residuals = [&]() {
    for (size_t k = 0; k < n; ++k) {
      // dy is flipped to y up for the harmonic. The double angle follows without trigonometry: an
      // offset of (3, 4) gives c2 = -7/25 = -0.28 and s2 = 24/25 = 0.96.
      const double dx = points[k].position.x - p[0], dy = p[1] - points[k].position.y;
      const double d2 = std::max(dx * dx + dy * dy, 1e-18);
      c2[k] = (dx * dx - dy * dy) / d2;
      s2[k] = 2.0 * dx * dy / d2;
      residual[k] = std::sqrt(d2) - (p[2] + p[3] * c2[k] + p[4] * s2[k]);
      absResidual[k] = std::abs(residual[k]);
    }
  };
  double scale = 0.0;
  double lastStep = 0.0;
  for (int iter = 0; iter < 30; ++iter) {
    residuals();
    std::vector<double> tmp = absResidual;
    scale = std::max(1.4826 * median(tmp), 0.15);
    const double cut = 4.685 * scale;
    double a[5][5] = {};
    double b[5] = {};
    for (size_t k = 0; k < n; ++k) {
      const double u = residual[k] / cut;
      if (std::abs(u) >= 1.0) {
        continue;
      }
      const double w = (1.0 - u * u) * (1.0 - u * u);
      // Here dy is in image direction again, because the derivative is taken by the centre's image
      // y.
      const double dx = points[k].position.x - p[0], dy = points[k].position.y - p[1];
      const double d = std::max(std::sqrt(dx * dx + dy * dy), 1e-9);
      // The harmonic's own dependence on the centre is second order: left out.
      const double j[5] = {-dx / d, -dy / d, -1.0, -c2[k], -s2[k]};
      for (int i = 0; i < unknowns; ++i) {
        for (int m = 0; m < unknowns; ++m) {
          a[i][m] += w * j[i] * j[m];
        }
        b[i] -= w * j[i] * residual[k];
      }
    }
    double delta[5];
    if (!solveSmall(a, b, delta, unknowns)) {
      return std::nullopt;
    }
    lastStep = 0.0;
    for (int i = 0; i < unknowns; ++i) {
      p[i] += delta[i];
      lastStep += std::abs(delta[i]);
      if (!std::isfinite(p[i])) {
        return std::nullopt;
      }
    }
    if (!(p[2] > 0.0)) {
      return std::nullopt;
    }
    if (lastStep < 1e-4) {
      break;
    }
  }
  if (lastStep > 0.05) {
    return std::nullopt;
  }
  // The last pass moved the parameters after measuring, so the residuals are taken again for the
  // inlier count to match the returned outline.
  residuals();
  CircleFit fit;
  fit.centre = {p[0], p[1]};
  fit.radius = p[2];
  fit.cos2 = p[3];
  fit.sin2 = p[4];
  fit.scale = scale;
  const double tol = std::clamp(2.5 * scale, 0.75, 1.5);
  for (size_t k = 0; k < n; ++k) {
    fit.inliers += absResidual[k] < tol ? 1 : 0;
  }
  return fit;
}

namespace {

// A 64-bit linear congruential generator (Knuth's MMIX constants): the same
// draws everywhere, unlike rand() or the standard distributions.
class Draws {
 public:
  explicit Draws(uint64_t seed) : state_(seed) {}
  // Returns 0 to n - 1; n must not be 0. The upper bits are used because the low bits of such a
  // generator repeat after short periods.
  size_t below(size_t n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((state_ >> 33) % n);
  }

 private:
  uint64_t state_;
};

// The circle through a, b, c; false when they are (nearly) on a line.
bool circleThrough(cv::Point2d a, cv::Point2d b, cv::Point2d c, cv::Point2d& centre,
                   double& radius) {
  // Works relative to a; d is four times the signed area of the triangle, hence near zero for
  // points on a line. For (0, 0), (2, 0), (0, 2), d is 8, the centre (1, 1) and the radius 1.414.
  const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
  const double d = 2.0 * (bx * cy - by * cx);
  if (!(std::abs(d) > 1e-9)) {
    return false;
  }
  const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
  const double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
  centre = {a.x + ux, a.y + uy};
  radius = std::hypot(ux, uy);
  return std::isfinite(radius);
}

}  // namespace

// Tries circles through three points each and keeps the one with most points within tolPx. The
// points must be in order round the circle, since the triples are spread by index. The winner is
// returned as drawn, not refined, with tolPx as its scale; nothing is returned when each trial is
// rejected.
std::optional<CircleFit> fitCircleConsensus(const std::vector<EdgePoint>& points,
                                            cv::Point2d centre, double radius, double maxShiftPx,
                                            double tolPx, int trials) {
  const size_t n = points.size();
  if (n < 3 || !(radius > 0.0) || !(tolPx > 0.0) || trials < 1) {
    return std::nullopt;
  }
  // The seed depends only on the number of points, so the same input gives the same circle on
  // every run.
  Draws draws(0x9e3779b97f4a7c15ull ^ n);
  // 360 points are tested at every third one; fewer than 240 are all tested.
  const size_t stride = std::max<size_t>(1, n / 120);
  std::optional<CircleFit> best;
  for (int t = 0; t < trials; ++t) {
    // Points a third of the way round from each other span the circle best:
    // the first at random, the others about n/3 on, with some spread.
    const size_t i = draws.below(n);
    // With 300 points, the second lies 100 to 150 places after the first and the third 200 to 250.
    const size_t j = (i + n / 3 + draws.below(n / 6 + 1)) % n;
    const size_t k = (i + 2 * n / 3 + draws.below(n / 6 + 1)) % n;
    if (i == j || j == k || i == k) {
      continue;
    }
    cv::Point2d c;
    double r = 0.0;
    if (!circleThrough(points[i].position, points[j].position, points[k].position, c, r) ||
        cv::norm(c - centre) > maxShiftPx || std::abs(r - radius) > maxShiftPx) {
      continue;
    }
    // Candidates are told apart on about 120 evenly spread points; the winner
    // is counted on all of them.
    int inliers = 0;
    for (size_t m = 0; m < n; m += stride) {
      inliers += std::abs(cv::norm(points[m].position - c) - r) < tolPx ? 1 : 0;
    }
    // The strict comparison keeps the earliest of equally good circles.
    if (!best || inliers > best->inliers) {
      best = CircleFit{c, r, inliers, tolPx};
    }
  }
  if (best) {
    // The count so far covers only the sampled points, so it starts again from zero.
    best->inliers = 0;
    for (const EdgePoint& p : points) {
      best->inliers += std::abs(cv::norm(p.position - best->centre) - best->radius) < tolPx ? 1 : 0;
    }
  }
  return best;
}

}  // namespace hubvalve
