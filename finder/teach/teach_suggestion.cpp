#include "finder/teach/teach_suggestion.h"

#include "finder/geometry/point_symmetry.h"
#include "finder/geometry/radial_edges.h"
#include "finder/teach/spoke_period.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace hubvalve {

namespace {

// Where the valve is searched, as fractions of the tyre radius: out from the
// hub's edge over the spokes' windows and the rim well to the tyre's bead.
constexpr double kZoneInner = 0.30;
constexpr double kZoneOuter = 0.95;
// Samples round a ring that measures the spokes' reach.
constexpr int kRingSamples = 1024;
// Strip pixels per tyre radius: a valve cap of 2 % of the radius spans 5 of them.
constexpr double kStripPerRadius = 250.0;
// The spoke circle's radius, as a fraction of the tyre radius, for a valve past the spokes.
constexpr double kSpokeSpanFallback = 0.6;
// Where a black tyre's edge is looked for outside the circle found, as
// multiples of its radius (tyres stand 15 to 40 % beyond the rim lip).
constexpr double kTyreSearchInner = 1.08;
constexpr double kTyreSearchOuter = 1.4;
// Valve cap radii searched, as fractions of the tyre radius (the collar adds a third).
constexpr double kValveScales[] = {0.016, 0.024, 0.034, 0.046};
// The largest cap radius a valve has, as a fraction of the tyre radius.
constexpr double kMaxCapRadius = 0.05;
// The disc about which a cap's top is looked for, over the feature's cap
// radius, and how far from the feature's centre a top must lie to be taken.
constexpr double kCapTopShare = 0.7;
constexpr double kCapTopLeastMovePx = 2.0;
// Least cosine between that move and the way out from the image centre.
constexpr double kCapTopOutwardCos = 0.7;

double wrapDeg(double a) {
  a = std::fmod(a, 360.0);
  return a < 0.0 ? a + 360.0 : a;
}

cv::Point2d polarPoint(cv::Point2d centre, double angleDeg, double radius) {
  const double a = angleDeg * CV_PI / 180.0;
  return {centre.x + radius * std::cos(a), centre.y - radius * std::sin(a)};
}

double angleAbout(cv::Point2d centre, cv::Point2d p) {
  return wrapDeg(std::atan2(centre.y - p.y, p.x - centre.x) * 180.0 / CV_PI);
}

// Mean of the image over a thin ring (three radii a pixel apart), at n angles.
std::vector<double> ringProfile(const EdgeSignal& image, cv::Point2d centre, double radius, int n) {
  std::vector<double> f(n, 0.0);
  for (int j = 0; j < n; ++j) {
    const double a = 2.0 * CV_PI * j / n;
    const double c = std::cos(a), s = std::sin(a);
    double sum = 0.0;
    int count = 0;
    for (double r = radius - 1.0; r <= radius + 1.0; r += 1.0) {
      const double x = centre.x + r * c, y = centre.y - r * s;
      if (image.inside(x, y)) {
        sum += image.nearest(x, y);
        ++count;
      }
    }
    f[j] = count > 0 ? sum / count : 0.0;
  }
  return f;
}

std::complex<double> harmonic(const std::vector<double>& f, int k) {
  std::complex<double> sum = 0.0;
  const double w = -2.0 * CV_PI * k / f.size();
  for (size_t j = 0; j < f.size(); ++j) {
    sum += f[j] * std::polar(1.0, w * j);
  }
  return sum;
}

// A black tyre on a dark floor hardly shows: the circle found is then the rim
// lip, and the tyre's own edge a fainter circle about the same centre outside
// it. Taken when most rays out to kTyreSearchOuter times the radius find it.
void outerTyre(const EdgeSignal& edges, WheelCircle& wheel) {
  constexpr int kRays = 180;
  const double r = wheel.tyreRadiusPx;
  // Where the mean over all rays steps (a floor's rollers do not lie on a
  // circle and average out), then the edge on each ray near there.
  const RadialProfile profile = meanRadialProfile(edges, wheel.centre, kTyreSearchInner * r,
                                                  kTyreSearchOuter * r, 1.0, kRays);
  const std::vector<double> slope = profileSlope(profile, 2);
  size_t best = 0;
  for (size_t i = 0; i < slope.size(); ++i) {
    if (std::abs(slope[i]) > std::abs(slope[best])) {
      best = i;
    }
  }
  if (slope.size() < 8 || best < 3 || best + 3 >= slope.size()) {
    return;
  }
  const double guess = profile.radiusAt(profile.subpixelPeak(slope, best));
  // A camera off square (the circle found an ellipse): the tyre's edge strays
  // from any circle by half the axes' difference, and is fitted as an ellipse.
  const double spread = 0.5 * (1.0 - wheel.axisRatio) * guess;
  const RayEdges found =
      strongestEdgeOnRays(edges, wheel.centre, guess - 4.0 - spread, guess + 4.0 + spread, kRays);
  if (found.points.size() < kRays / 4) {
    return;
  }
  std::optional<CircleFit> fit = fitCircleRobust(found.points, wheel.centre, guess);
  if (fit && wheel.axisRatio < 1.0) {
    const std::optional<CircleFit> oval = fitOvalRobust(found.points, *fit);
    if (oval && oval->axisRatio() >= kMinWheelAxisRatio && oval->inliers > fit->inliers) {
      fit = oval;
    }
  }
  if (fit && cv::norm(fit->centre - wheel.centre) < 0.02 * r &&
      fit->inliers >= 0.7 * static_cast<double>(found.points.size()) &&
      fit->inliers >= 0.35 * kRays && fit->scale < 1.5 && fit->radius > kTyreSearchInner * r &&
      found.polarityShare >= 0.8) {
    wheel.rimRadiusPx = r;
    wheel.tyreRadiusPx = fit->radius;
  }
}

// The image unwrapped around the centre: row i at radius rIn + i * step, column j
// at angle j * 360 / cols; CV_32FC1, nearest pixels (0 off the image).
struct Strip {
  cv::Mat values;
  double rIn = 0, step = 1;
  int cols = 0;
  double radiusOf(double row) const { return rIn + row * step; }
  double angleOf(double col) const { return col * 360.0 / cols; }
};

// The centres the wheel's rings are seen about: a camera beside the wheel's
// axis sees the hub face with the spokes, the rim lip and the tyre each about
// its own point, so each ring is unwrapped about its layer's centre and the
// rim's circles cancel as the spokes do. Radii in image pixels.
struct LayerCentres {
  cv::Point2d hub, rim, tyre;
  double rimFromPx = std::numeric_limits<double>::infinity();   // past the spokes' ends
  double tyreFromPx = std::numeric_limits<double>::infinity();  // past the rim's circle
  cv::Point2d at(double radiusPx) const {
    return radiusPx >= tyreFromPx ? tyre : radiusPx >= rimFromPx ? rim : hub;
  }
};

Strip unwrap(const EdgeSignal& image, const LayerCentres& layers, double rIn, double rOut,
             double step, int cols) {
  Strip s;
  s.rIn = rIn;
  s.step = step;
  s.cols = cols;
  const int rows = static_cast<int>((rOut - rIn) / step) + 1;
  s.values.create(rows, cols, CV_32FC1);
  std::vector<double> c(cols), sn(cols);
  for (int j = 0; j < cols; ++j) {
    c[j] = std::cos(2.0 * CV_PI * j / cols);
    sn[j] = std::sin(2.0 * CV_PI * j / cols);
  }
  for (int i = 0; i < rows; ++i) {
    float* row = s.values.ptr<float>(i);
    const double r = s.radiusOf(i);
    const cv::Point2d centre = layers.at(r);
    for (int j = 0; j < cols; ++j) {
      const double x = centre.x + r * c[j], y = centre.y - r * sn[j];
      row[j] = image.inside(x, y) ? image.nearest(x, y) : 0.0f;
    }
  }
  return s;
}

// |strip - its n-fold symmetric part|, the symmetric part being the median of
// the n copies turned by whole periods (cols is a multiple of n).
cv::Mat asymmetry(const Strip& s, int n) {
  const int period = s.cols / n;
  cv::Mat out(s.values.size(), CV_32FC1);
  std::vector<float> copies(n);
  for (int i = 0; i < s.values.rows; ++i) {
    const float* row = s.values.ptr<float>(i);
    float* dst = out.ptr<float>(i);
    for (int j = 0; j < period; ++j) {
      for (int k = 0; k < n; ++k) {
        copies[k] = row[j + k * period];
      }
      std::vector<float> sorted = copies;
      std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
      const float median = sorted[n / 2];
      for (int k = 0; k < n; ++k) {
        dst[j + k * period] = std::abs(copies[k] - median);
      }
    }
  }
  return out;
}

struct Blob {
  int row = 0, col = 0;
  double scale = 0;  // cap radius, image pixels
  double score = 0;
};

// Box sum of the integral image over rows r0..r1 and columns c0..c1 (inclusive),
// columns wrapping round the strip.
double boxSum(const cv::Mat& integral, int r0, int r1, int c0, int c1, int cols) {
  auto sumCols = [&](int a, int b) {
    return integral.at<double>(r1 + 1, b + 1) - integral.at<double>(r0, b + 1) -
           integral.at<double>(r1 + 1, a) + integral.at<double>(r0, a);
  };
  if (c0 < 0) {
    return sumCols(c0 + cols, cols - 1) + sumCols(0, c1);
  }
  if (c1 >= cols) {
    return sumCols(c0, cols - 1) + sumCols(0, c1 - cols);
  }
  return sumCols(c0, c1);
}

// Mean over rows r0..r1 clamped to the strip (0 when none is left) and
// columns c0..c1 wrapping round it.
double rowClampedMean(const cv::Mat& integral, int r0, int r1, int c0, int c1, int cols) {
  r0 = std::max(r0, 0);
  r1 = std::min(r1, integral.rows - 2);
  if (r1 < r0) {
    return 0.0;
  }
  return boxSum(integral, r0, r1, c0, c1, cols) / (double(r1 - r0 + 1) * (c1 - c0 + 1));
}

// Compact features of the asymmetry: mean in a box about the cap's size minus
// the mean in the box twice as large round it, best scale per place; then the
// strongest places at least a feature apart.
std::vector<Blob> compactFeatures(const Strip& s, const cv::Mat& asym, double tyreRadius) {
  cv::Mat integral;
  cv::integral(asym, integral, CV_64F);
  const int rows = asym.rows, cols = asym.cols;
  cv::Mat best(rows, cols, CV_32FC1, cv::Scalar(0));
  cv::Mat bestScale(rows, cols, CV_32FC1, cv::Scalar(0));
  for (double scale : kValveScales) {
    const double featurePx = 1.3 * scale * tyreRadius;  // cap and collar
    const int hr = std::max(1, static_cast<int>(std::lround(featurePx / s.step)));
    for (int i = 2 * hr; i + 2 * hr < rows; ++i) {
      // Columns are narrower in image pixels near the hub than near the rim.
      const double colPx = s.radiusOf(i) * 2.0 * CV_PI / cols;
      const int hc = std::max(1, static_cast<int>(std::lround(featurePx / colPx)));
      const double inArea = double(2 * hr + 1) * (2 * hc + 1);
      const double outArea = double(4 * hr + 1) * (4 * hc + 1) - inArea;
      float* dst = best.ptr<float>(i);
      float* dstScale = bestScale.ptr<float>(i);
      for (int j = 0; j < cols; ++j) {
        const double in = boxSum(integral, i - hr, i + hr, j - hc, j + hc, cols);
        const double all = boxSum(integral, i - 2 * hr, i + 2 * hr, j - 2 * hc, j + 2 * hc, cols);
        // Compact in every direction: an arc (a rim's edge seen about
        // another centre, a crescent between two layers) is as strong beside
        // it along the ring, a radial edge (a spoke's end) above or below it.
        const double side =
            std::max({rowClampedMean(integral, i - 3 * hr - 1, i - hr - 1, j - hc, j + hc, cols),
                      rowClampedMean(integral, i + hr + 1, i + 3 * hr + 1, j - hc, j + hc, cols),
                      boxSum(integral, i - hr, i + hr, j - 3 * hc - 1, j - hc - 1, cols) / inArea,
                      boxSum(integral, i - hr, i + hr, j + hc + 1, j + 3 * hc + 1, cols) / inArea});
        const double v = in / inArea - std::max((all - in) / outArea, side);
        if (v > dst[j]) {
          dst[j] = static_cast<float>(v);
          dstScale[j] = static_cast<float>(scale * tyreRadius);
        }
      }
    }
  }
  // Local maxima only (3 x 3, columns wrapping): the sort stays short.
  std::vector<Blob> peaks;
  for (int i = 1; i + 1 < rows; ++i) {
    const float* up = best.ptr<float>(i - 1);
    const float* row = best.ptr<float>(i);
    const float* down = best.ptr<float>(i + 1);
    for (int j = 0; j < cols; ++j) {
      const int l = j > 0 ? j - 1 : cols - 1, r = j + 1 < cols ? j + 1 : 0;
      const float v = row[j];
      if (v > 0.0f && v >= row[l] && v > row[r] && v >= up[l] && v >= up[j] && v >= up[r] &&
          v > down[l] && v > down[j] && v > down[r]) {
        peaks.push_back({i, j, bestScale.at<float>(i, j), v});
      }
    }
  }
  std::sort(peaks.begin(), peaks.end(),
            [](const Blob& a, const Blob& b) { return a.score > b.score; });
  std::vector<Blob> kept;
  for (const Blob& p : peaks) {
    if (kept.size() >= static_cast<size_t>(kMaxValveCandidates)) {
      break;
    }
    bool apart = true;
    for (const Blob& k : kept) {
      const double dr = (p.row - k.row) * s.step;
      const double rho = s.radiusOf(p.row);
      int dc = std::abs(p.col - k.col);
      dc = std::min(dc, cols - dc);
      const double da = rho * 2.0 * CV_PI * dc / cols;
      const double sep = 2.6 * std::max(p.scale, k.scale);
      if (dr * dr + da * da < sep * sep) {
        apart = false;
        break;
      }
    }
    if (apart) {
      kept.push_back(p);
    }
  }
  return kept;
}

// Weighted centroid of the asymmetry round a blob, in image pixels.
cv::Point2d blobCentre(const Strip& s, const cv::Mat& asym, const Blob& b,
                       const LayerCentres& layers) {
  const int hr = std::max(1, static_cast<int>(std::lround(1.3 * b.scale / s.step)));
  const double colPx = s.radiusOf(b.row) * 2.0 * CV_PI / s.cols;
  const int hc = std::max(1, static_cast<int>(std::lround(1.3 * b.scale / colPx)));
  double sw = 0.0, sr = 0.0, sc = 0.0;
  for (int i = std::max(0, b.row - hr); i <= std::min(asym.rows - 1, b.row + hr); ++i) {
    for (int dj = -hc; dj <= hc; ++dj) {
      const int j = (b.col + dj + s.cols) % s.cols;
      const double w = asym.at<float>(i, j);
      sw += w;
      sr += w * i;
      sc += w * (b.col + dj);
    }
  }
  const double row = sw > 0.0 ? sr / sw : b.row;
  const double col = sw > 0.0 ? sc / sw : b.col;
  return polarPoint(layers.at(s.radiusOf(b.row)), s.angleOf(col), s.radiusOf(row));
}

// A valve place measured in the image: the compact asymmetric feature (cap and
// collar or nut) round a candidate, its centre and the cap's radius.
struct ValveFit {
  cv::Point2d centre;
  double capRadiusPx = 0;
  double contrast = 0;        // mean |image - symmetric part| over the feature, grey levels
  double unevenShare = 1;     // of its mass that its half turn about the centre misses, [0, 1]
  double brightShare = 0.5;   // of its mass brighter than the symmetric part, [0, 1]
  bool besideShadow = false;  // the cap found as the bright blob beside a darker one
  bool found = false;
};

// The image round `guess` less its n-fold symmetric part (the median of the n-1
// copies turned by whole spoke periods): spokes, windows, rim and tyre cancel and
// the valve stays, whatever its look. Each copy is scaled to the patch first
// (the median ratio of their bright pixels): light falling across the wheel
// lights the copies differently. Sampled every `step` pixels over a square of
// half size `half` pixels; CV_32FC1, NaN off the image.
cv::Mat localAsymmetry(const cv::Mat& gray, cv::Point2d wheelCentre, int n, cv::Point2d guess,
                       double half, double step) {
  const int size = 2 * static_cast<int>(std::ceil(half / step)) + 1;
  const int mid = size / 2;
  const EdgeSignal image(gray, nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int copies = n - 1;
  // values[p * n]: the patch, then its copies.
  std::vector<float> values(static_cast<size_t>(size) * size * n, nan);
  std::vector<std::vector<float>> ratios(copies);
  std::vector<double> turnCos(n), turnSin(n);
  for (int k = 0; k < n; ++k) {
    turnCos[k] = std::cos(2.0 * CV_PI * k / n);
    turnSin[k] = std::sin(2.0 * CV_PI * k / n);
  }
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const double x = guess.x + (j - mid) * step, y = guess.y + (i - mid) * step;
      if (!image.inside(x, y)) {
        continue;
      }
      float* v = &values[(static_cast<size_t>(i) * size + j) * n];
      v[0] = image.at(x, y);
      const double dx = x - wheelCentre.x, dy = y - wheelCentre.y;
      for (int k = 1; k < n; ++k) {
        const double tx = wheelCentre.x + dx * turnCos[k] - dy * turnSin[k];
        const double ty = wheelCentre.y + dx * turnSin[k] + dy * turnCos[k];
        if (image.inside(tx, ty)) {
          v[k] = image.at(tx, ty);
          if (v[k] > 24.0f && v[0] > 24.0f) {
            ratios[k - 1].push_back(v[0] / v[k]);
          }
        }
      }
    }
  }
  std::vector<float> gain(n, 1.0f);
  for (int k = 1; k < n; ++k) {
    std::vector<float>& r = ratios[k - 1];
    if (r.size() >= 8) {
      std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
      gain[k] = std::clamp(r[r.size() / 2], 0.5f, 2.0f);
    }
  }
  cv::Mat out(size, size, CV_32FC1, cv::Scalar(nan));
  std::vector<float> others;
  for (int p = 0; p < size * size; ++p) {
    const float* v = &values[static_cast<size_t>(p) * n];
    if (!std::isfinite(v[0])) {
      continue;
    }
    others.clear();
    for (int k = 1; k < n; ++k) {
      if (std::isfinite(v[k])) {
        others.push_back(gain[k] * v[k]);
      }
    }
    if (!others.empty()) {
      std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
      out.at<float>(p / size, p % size) = v[0] - others[others.size() / 2];
    }
  }
  return out;
}

// Bilinear value of a CV_32FC1 map at (x, y), NaN off it or next to a NaN.
float mapAt(const cv::Mat& m, double x, double y) {
  if (!(x >= 0.0 && y >= 0.0 && x <= m.cols - 1.0 && y <= m.rows - 1.0)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  const int x0 = std::min(static_cast<int>(x), m.cols - 2),
            y0 = std::min(static_cast<int>(y), m.rows - 2);
  const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
  const float* r0 = m.ptr<float>(y0) + x0;
  const float* r1 = m.ptr<float>(y0 + 1) + x0;
  const float top = r0[0] + fx * (r0[1] - r0[0]);
  const float bottom = r1[0] + fx * (r1[1] - r1[0]);
  return top + fy * (bottom - top);
}

// Mean |D(c + q) - D(c - q)| over the disc |q| <= radius: 0 for a feature
// symmetric about c. A cap and its collar are round whatever their look; a
// shadow to one side, an edge the feature touches or a neighbour are not.
double pointAsymmetry(const cv::Mat& d, cv::Point2d c, double radius, double* share = nullptr) {
  double sum = 0.0, mass = 0.0;
  int count = 0;
  const int reach = static_cast<int>(radius);
  for (int qy = 0; qy <= reach; ++qy) {
    for (int qx = -reach; qx <= reach; ++qx) {
      if ((qy == 0 && qx <= 0) || qx * qx + qy * qy > radius * radius) {
        continue;
      }
      const float a = mapAt(d, c.x + qx, c.y + qy), b = mapAt(d, c.x - qx, c.y - qy);
      if (std::isfinite(a) && std::isfinite(b)) {
        sum += std::abs(a - b);
        mass += std::abs(a) + std::abs(b);
        ++count;
      }
    }
  }
  if (share) {
    // The part of the feature's mass its turned copy does not cover: 0 for a
    // round feature, about 1 for one on one side only.
    *share = mass > 0.0 ? sum / mass : 1.0;
  }
  return count > 0 ? sum / count : std::numeric_limits<double>::infinity();
}

// The centre near `start` about which the feature is most point-symmetric:
// a search on a grid that halves its spacing each round.
cv::Point2d symmetryCentre(const cv::Mat& d, cv::Point2d start, double radius, double range) {
  cv::Point2d best = start;
  double bestCost = pointAsymmetry(d, start, radius);
  for (double spacing = std::max(0.25, range / 2.0); spacing >= 0.124; spacing *= 0.5) {
    const cv::Point2d around = best;
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        const cv::Point2d c = around + cv::Point2d(dx * spacing, dy * spacing);
        if (cv::norm(c - start) > range) {
          continue;
        }
        const double cost = pointAsymmetry(d, c, radius);
        if (cost < bestCost) {
          bestCost = cost;
          best = c;
        }
      }
    }
  }
  return best;
}

// The valve round `guess` (a feature of about `scalePx` cap radius): the
// connected part of |asymmetry| above half its peak that holds the peak next to
// the guess, its weighted centroid; then the cap's edge, the strongest ring
// edge of the image inside the feature's outline (the collar or nut round a cap
// is part of the feature but not of the cap), or the outline itself for a bare
// stem. Fails when nothing stands out of the noise.
ValveFit fitValve(const cv::Mat& gray, cv::Point2d wheelCentre, int n, cv::Point2d guess,
                  double scalePx, double tyreRadius) {
  ValveFit fit;
  const double step = std::max(1.0, tyreRadius / kStripPerRadius);
  const double half = std::max(6.0 * step, 3.2 * scalePx);
  const cv::Mat asym = localAsymmetry(gray, wheelCentre, n, guess, half, step);
  const int size = asym.rows, mid = size / 2;
  cv::Mat mag(asym.size(), CV_32FC1, cv::Scalar(0));
  std::vector<float> all;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const float v = asym.at<float>(i, j);
      if (std::isfinite(v)) {
        mag.at<float>(i, j) = std::abs(v);
        all.push_back(std::abs(v));
      }
    }
  }
  if (all.size() < 9) {
    return fit;
  }
  // Edges a pixel out of step between the copies (a sharp camera's jagged
  // circles) leave lone pixels; the valve is a patch of them.
  cv::GaussianBlur(mag, mag, cv::Size(3, 3), 0.0, 0.0, cv::BORDER_REPLICATE);
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  const double noise = all[all.size() / 2];
  // The seed: the strongest asymmetry within the feature's size of the guess.
  const int seedReach = std::max(1, static_cast<int>(std::lround(1.3 * scalePx / step)));
  int si = mid, sj = mid;
  for (int i = std::max(0, mid - seedReach); i <= std::min(size - 1, mid + seedReach); ++i) {
    for (int j = std::max(0, mid - seedReach); j <= std::min(size - 1, mid + seedReach); ++j) {
      if ((i - mid) * (i - mid) + (j - mid) * (j - mid) <= seedReach * seedReach &&
          mag.at<float>(i, j) > mag.at<float>(si, sj)) {
        si = i;
        sj = j;
      }
    }
  }
  const double peak = mag.at<float>(si, sj);
  if (!(peak > 4.0 * noise + 2.0)) {
    return fit;
  }
  // Flood from the seed over pixels above half the peak (and clear of the noise).
  float level = static_cast<float>(std::max(0.5 * peak, 3.0 * noise + 1.0));
  // No further than a collar can reach: the flood must not run along an edge.
  const double floodReach = 2.4 * scalePx / step;
  cv::Mat inside(asym.size(), CV_8UC1, cv::Scalar(0));
  double sw = 0.0, sx = 0.0, sy = 0.0;
  int area = 0;
  // sign 0: either side of the symmetric part; +1: brighter only.
  // The reach is measured from the guess, or from a cap's own peak beside its shadow.
  int reachI = mid, reachJ = mid;
  auto flood = [&](int sign, int seedI, int seedJ) {
    inside.setTo(0);
    sw = sx = sy = 0.0;
    area = 0;
    std::vector<cv::Point> stack{{seedJ, seedI}};
    inside.at<uchar>(seedI, seedJ) = 1;
    while (!stack.empty()) {
      const cv::Point p = stack.back();
      stack.pop_back();
      const double w = mag.at<float>(p.y, p.x);
      sw += w;
      sx += w * p.x;
      sy += w * p.y;
      ++area;
      const cv::Point next[] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
      for (const cv::Point& q : next) {
        if (q.x >= 0 && q.y >= 0 && q.x < size && q.y < size && !inside.at<uchar>(q.y, q.x) &&
            mag.at<float>(q.y, q.x) >= level && (sign == 0 || asym.at<float>(q.y, q.x) > 0.0f) &&
            (q.x - reachJ) * (q.x - reachJ) + (q.y - reachI) * (q.y - reachI) <=
                floodReach * floodReach) {
          inside.at<uchar>(q.y, q.x) = 1;
          stack.push_back(q);
        }
      }
    }
  };
  flood(0, si, sj);
  // A bright cap casts its shadow beside it, often the stronger of the two: a
  // dark feature with a bright one of its size next to it is a shadow and the
  // bright one the cap. (A dark cap has no bright neighbour; a nut or collar
  // round a cap is part of the cap's feature.)
  double dark = 0.0, featureMass = 0.0, cx = 0.0, cy = 0.0, dx = 0.0, dy = 0.0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const float v = asym.at<float>(i, j);
      if (inside.at<uchar>(i, j) && std::isfinite(v)) {
        featureMass += std::abs(v);
        cx += std::abs(v) * j;
        cy += std::abs(v) * i;
        if (v < 0.0f) {
          dark -= v;
          dx -= v * j;
          dy -= v * i;
        }
      }
    }
  }
  const double bright = featureMass - dark;
  // Dark beside bright (not round it): the centroids of the two parts apart.
  const bool sideBySide =
      dark > 0.25 * featureMass && bright > 0.25 * featureMass &&
      std::hypot(dx / dark - (cx - dx) / bright, dy / dark - (cy - dy) / bright) >
          0.5 * std::sqrt(area / CV_PI);
  bool capBesideShadow = false;
  if (featureMass > 0.0 && (dark > 0.6 * featureMass || sideBySide)) {
    cx /= featureMass;
    cy /= featureMass;
    const double near = 2.2 * std::sqrt(area / CV_PI) + 1.0;
    int bi = -1, bj = -1;
    float brightPeak = 0.0f;
    for (int i = 0; i < size; ++i) {
      for (int j = 0; j < size; ++j) {
        const float v = asym.at<float>(i, j);
        if (std::isfinite(v) && v > 0.0f && mag.at<float>(i, j) > brightPeak &&
            std::hypot(j - cx, i - cy) <= near) {
          brightPeak = mag.at<float>(i, j);
          bi = i;
          bj = j;
        }
      }
    }
    if (bi >= 0 && brightPeak >= 0.15 * peak && brightPeak > 2.0 * noise + 2.0) {
      const int darkArea = area;
      const float darkLevel = level;
      level = static_cast<float>(0.5 * brightPeak);
      reachI = bi;
      reachJ = bj;
      flood(1, bi, bj);
      capBesideShadow = area >= 0.3 * darkArea;
      if (!capBesideShadow) {
        reachI = reachJ = mid;
        level = darkLevel;
        flood(0, si, sj);
      }
    }
  }
  // The outline's radius from the far part of the feature (a nut or collar
  // brighter or darker than the cap leaves the cap out of it: a ring).
  std::vector<double> reach;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      if (inside.at<uchar>(i, j)) {
        reach.push_back(std::hypot(j - sx / sw, i - sy / sw));
      }
    }
  }
  const size_t far = reach.size() * 95 / 100;
  std::nth_element(reach.begin(), reach.begin() + far, reach.end());
  const double outlinePatch = (reach[far] + 0.5) / 0.975;
  // The centre: where the feature is point-symmetric, from its weighted centroid.
  cv::Mat smooth;
  cv::GaussianBlur(asym, smooth, cv::Size(3, 3), 0.0, 0.0, cv::BORDER_REPLICATE);
  // Started from the centroid and from the strip's place (a flood that ran on
  // along an edge pulls the centroid): the more symmetric wins.
  const double range = std::clamp(0.3 * outlinePatch, 1.0, 2.5);
  cv::Point2d symmetric = symmetryCentre(smooth, {sx / sw, sy / sw}, outlinePatch + 1.0, range);
  const cv::Point2d fromGuess =
      symmetryCentre(smooth, {double(mid), double(mid)}, outlinePatch + 1.0, range);
  if (!capBesideShadow && pointAsymmetry(smooth, fromGuess, outlinePatch + 1.0) <
                              pointAsymmetry(smooth, symmetric, outlinePatch + 1.0)) {
    symmetric = fromGuess;
  }
  const cv::Point2d centre(guess.x + (symmetric.x - mid) * step,
                           guess.y + (symmetric.y - mid) * step);
  const double outline = step * outlinePatch;
  pointAsymmetry(smooth, symmetric, outlinePatch + 1.0, &fit.unevenShare);
  // Mean radial profile of the image about the centre, a quarter step apart.
  const EdgeSignal image(gray, nullptr);
  const double dr = 0.25 * step;
  const int rings = static_cast<int>(1.3 * outline / dr) + 3;
  std::vector<double> profile(rings, 0.0);
  constexpr int kRays = 48;
  for (int i = 0; i < rings; ++i) {
    int count = 0;
    for (int k = 0; k < kRays; ++k) {
      const double a = 2.0 * CV_PI * k / kRays;
      const double x = centre.x + i * dr * std::cos(a), y = centre.y - i * dr * std::sin(a);
      if (image.inside(x, y)) {
        profile[i] += image.at(x, y);
        ++count;
      }
    }
    profile[i] = count > 0 ? profile[i] / count : 0.0;
  }
  // Slope over a step either side; the outline's edge and the strongest inside it.
  const int h = 4;
  auto slope = [&](int i) {
    return i >= h && i + h < rings ? std::abs(profile[i + h] - profile[i - h]) : 0.0;
  };
  double outer = 0.0;
  const int outlineIndex = static_cast<int>(outline / dr);
  for (int i = static_cast<int>(0.8 * outlineIndex); i < rings; ++i) {
    outer = std::max(outer, slope(i));
  }
  double inner = 0.0;
  int innerIndex = -1;
  for (int i = static_cast<int>(0.45 * outlineIndex); i <= static_cast<int>(0.92 * outlineIndex);
       ++i) {
    if (slope(i) > inner) {
      inner = slope(i);
      innerIndex = i;
    }
  }
  fit.centre = centre;
  double capIndex = innerIndex;
  if (innerIndex > 0) {
    // The slope's peak to a fraction of a sample (a parabola through three).
    const double a = slope(innerIndex - 1), c = slope(innerIndex + 1);
    const double curve = a - 2.0 * inner + c;
    if (curve < 0.0) {
      capIndex += std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
    }
  }
  // A cap found beside its shadow is the bright blob itself, collar and all.
  fit.capRadiusPx =
      !capBesideShadow && innerIndex > 0 && inner >= 0.4 * outer ? capIndex * dr : outline;
  fit.contrast = sw / area;
  double brightMass = 0.0, mass = 0.0;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      const float v = asym.at<float>(i, j);
      if (inside.at<uchar>(i, j) && std::isfinite(v)) {
        mass += std::abs(v);
        brightMass += std::max(0.0f, v);
      }
    }
  }
  fit.brightShare = mass > 0.0 ? brightMass / mass : 0.5;
  fit.besideShadow = capBesideShadow;
  fit.found = true;
  // A nut or collar round the cap is part of the feature, and a camera above
  // images the cap's top, which the circle marks, farther from its principal
  // point (the image centre) than the nut's centre below it, by up to a cap
  // radius: the most point-symmetric disc of the cap's inner part, found
  // outward of the feature's centre, is the top. A disc that moves a couple of
  // pixels at most is the same round cap, and one that moves inward or across
  // wandered: the feature's centre stays.
  cv::Point2d capTop;
  if (!capBesideShadow && refineSymmetricCentre(gray, centre, kCapTopShare * fit.capRadiusPx,
                                                std::min(16.0, 0.5 * fit.capRadiusPx), capTop)) {
    const cv::Point2d move = capTop - centre;
    const cv::Point2d outward = centre - cv::Point2d((gray.cols - 1) / 2.0, (gray.rows - 1) / 2.0);
    if (cv::norm(move) > kCapTopLeastMovePx &&
        move.dot(outward) >= kCapTopOutwardCos * cv::norm(move) * cv::norm(outward)) {
      fit.centre = capTop;
      fit.capRadiusPx *= kCapTopShare / 0.9;
    }
  }
  return fit;
}

// Spoke axes at `radius`: the phase of the spoke harmonic of a ring there.
// The valve, bright or dark in its window, would pull the phase of few-spoke
// wheels: the samples within maskHalfDeg of maskDeg take the median of the
// other periods' samples first (maskHalfDeg <= 0: none).
std::vector<double> spokeAngles(const EdgeSignal& image, cv::Point2d centre, double radius, int n,
                                std::vector<double>& profile, double maskDeg = 0.0,
                                double maskHalfDeg = 0.0) {
  profile = ringProfile(image, centre, radius, 3600);
  const int size = static_cast<int>(profile.size());
  const int period = size / n;
  const int maskHalf = static_cast<int>(maskHalfDeg * size / 360.0);
  const int maskAt = static_cast<int>(std::lround(maskDeg * size / 360.0));
  for (int d = -maskHalf; d <= maskHalf && maskHalfDeg > 0.0 && n > 1; ++d) {
    const int j = ((maskAt + d) % size + size) % size;
    std::vector<double> others;
    for (int k = 1; k < n; ++k) {
      others.push_back(profile[(j + k * period) % size]);
    }
    std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
    profile[j] = others[others.size() / 2];
  }
  const double first = wrapDeg(-std::arg(harmonic(profile, n)) * 180.0 / CV_PI / n);
  std::vector<double> angles;
  for (int k = 0; k < n; ++k) {
    angles.push_back(wrapDeg(first + k * 360.0 / n));
  }
  std::sort(angles.begin(), angles.end());
  return angles;
}

// Where the spoke circle goes: level with the valve where the spokes reach
// that far, else on the spokes' span at kSpokeSpanFallback of the tyre radius
// (a valve on the rim or the tyre lies past the spokes). Spokes reach a radius
// when the ring there shows their period with half the contrast it has in the
// middle of their span.
double spokeRingRadius(const EdgeSignal& image, cv::Point2d centre, double tyreRadius, int n,
                       double valveDistance) {
  // The contrast of the ring folded onto one spoke period (narrow spokes keep
  // their full contrast where their harmonic fades).
  auto strength = [&](double radius) {
    const int bins = std::max(4, kRingSamples / n);
    const std::vector<double> f = ringProfile(image, centre, radius, bins * n);
    std::vector<double> folded(bins, 0.0);
    for (size_t j = 0; j < f.size(); ++j) {
      folded[j % bins] += f[j] / n;
    }
    const auto [lo, hi] = std::minmax_element(folded.begin(), folded.end());
    return *hi - *lo;
  };
  const double reference = strength(0.5 * tyreRadius);
  if (!(reference > 0.0) || strength(valveDistance) >= 0.5 * reference) {
    return valveDistance;
  }
  return std::min(valveDistance, kSpokeSpanFallback * tyreRadius);
}

// The spoke's extent about its axis on a 0.1-degree profile: walking out from
// the axis on each side, the last sample above the level halfway between spoke
// and window before the window starts (a run of samples below it). A twin
// spoke's dark gap at the axis is walked through; the valve in the window
// beyond is never reached. Gives the centre angle and half width.
void spokeExtent(const std::vector<double>& profile, double axisDeg, int n, double& centreDeg,
                 double& halfWidthDeg) {
  const int size = static_cast<int>(profile.size());
  const int half = size / (2 * n);
  const int windowRun = std::max(3, size / (50 * n));
  const int axis = static_cast<int>(std::lround(axisDeg * size / 360.0));
  auto at = [&](int j) { return profile[((j % size) + size) % size]; };
  double peak = at(axis), trough = at(axis);
  for (int d = -half; d <= half; ++d) {
    peak = std::max(peak, at(axis + d));
    trough = std::min(trough, at(axis + d));
  }
  const double mid = 0.5 * (peak + trough);
  int edge[2] = {0, 0};
  for (int side = 0; side < 2; ++side) {
    const int dir = side == 0 ? -1 : 1;
    bool seen = false;
    int below = 0;
    for (int d = 0; d <= half; ++d) {
      if (at(axis + dir * d) >= mid) {
        seen = true;
        below = 0;
        edge[side] = d;
      } else if (seen && ++below >= windowRun) {
        break;
      }
    }
  }
  centreDeg = wrapDeg((axis + 0.5 * (edge[1] - edge[0])) * 360.0 / size);
  halfWidthDeg = 0.5 * (edge[0] + edge[1] + 1) * 360.0 / size;
}

// Where the spokes end: outward from the ring where the spokes' n-fold
// modulation is strongest, the first ring where it has fallen below a quarter
// of that. Image pixels from `centre`; the zone's outer edge when it never falls.
double spokesEndPx(const EdgeSignal& image, cv::Point2d centre, double tyreRadius, int n) {
  constexpr double kFirst = 0.40, kLast = 0.90, kStep = 0.01;
  std::vector<double> amplitude;
  for (double f = kFirst; f <= kLast + 1e-9; f += kStep) {
    const std::vector<double> ring = ringProfile(image, centre, f * tyreRadius, kRingSamples);
    amplitude.push_back(std::abs(harmonic(ring, n)) / kRingSamples);
  }
  const size_t peak =
      static_cast<size_t>(std::max_element(amplitude.begin(), amplitude.end()) - amplitude.begin());
  for (size_t k = peak; k < amplitude.size(); ++k) {
    if (amplitude[k] < 0.25 * amplitude[peak]) {
      return (kFirst + kStep * static_cast<double>(k)) * tyreRadius;
    }
  }
  return kLast * tyreRadius;
}

LayerCentres layerCentres(const EdgeSignal& image, const WheelCircle& wheel, int n) {
  LayerCentres layers;
  layers.hub = wheel.centre;
  layers.rim = wheel.rimRadiusPx > 0.0 ? wheel.rimCentre : wheel.tyreCentre;
  layers.tyre = wheel.tyreCentre;
  // A rim or tyre centre far from the hub's is not a layer seen at a slant.
  const double farPx = kMaxHubOffset * wheel.tyreRadiusPx;
  if (cv::norm(layers.rim - layers.hub) > farPx) {
    layers.rim = layers.hub;
  }
  if (cv::norm(layers.tyre - layers.hub) > farPx) {
    layers.tyre = layers.rim;
  }
  layers.rimFromPx = spokesEndPx(image, wheel.centre, wheel.tyreRadiusPx, n);
  if (wheel.rimRadiusPx > layers.rimFromPx) {
    layers.tyreFromPx = wheel.rimRadiusPx;
  }
  return layers;
}

bool usableImage(const cv::Mat& gray) {
  return !gray.empty() && gray.type() == CV_8UC1 && gray.dims == 2 &&
         gray.rows >= kMinWheelImageSide && gray.cols >= kMinWheelImageSide;
}

bool suggest(const cv::Mat& gray, const cv::Mat& background, const cv::Point2d* guess,
             TeachSuggestion& out, std::string& why) {
  out = TeachSuggestion();
  if (!usableImage(gray)) {
    why = "image: not an 8-bit one-channel image of at least 32 x 32 pixels";
    return false;
  }
  // From the hub outline's centre: a camera beside the wheel's axis sees the
  // rim lip about another point, 1 to 10 px from the hub's.
  const std::optional<WheelCircle> wheel =
      guess ? refineWheelCentre(gray, *guess, background, 0.0, 8.0, CentreCircle::kHub)
            : findWheelCentre(gray, background, 0.0, CentreCircle::kHub);
  if (!wheel) {
    why = guess ? "no wheel circle within 8 pixels of the given centre" : "no wheel circle found";
    return false;
  }
  out.wheel = *wheel;
  out.centreSource = guess ? CentreSource::kRefined : CentreSource::kFound;
  const bool withBackground = background.size() == gray.size() && background.type() == CV_8UC1;
  const EdgeSignal edges(gray, withBackground ? &background : nullptr);
  outerTyre(edges, out.wheel);
  const double R = out.wheel.tyreRadiusPx;
  const EdgeSignal image(gray, nullptr);

  const SpokePeriod spokes = findSpokePeriod(image, wheel->centre, R);
  out.spokeCount = spokes.count;
  if (out.spokeCount == 0) {
    why = "no spoke period found";
    return false;
  }
  const int n = out.spokeCount;
  out.wheel.centre = spokeCentre(image, wheel->centre, spokes.centre, R, n);
  const cv::Point2d centre = out.wheel.centre;
  const double step = std::max(1.0, R / kStripPerRadius);
  const int period = static_cast<int>(std::ceil(2.0 * CV_PI * 0.54 * R / step / n));
  const LayerCentres layers = layerCentres(image, out.wheel, n);
  const Strip strip =
      unwrap(image, layers, kZoneInner * R, kZoneOuter * R, step, std::max(1, period) * n);
  const cv::Mat asym = asymmetry(strip, n);
  const std::vector<Blob> blobs = compactFeatures(strip, asym, R);
  std::vector<double> brightShares;
  for (const Blob& b : blobs) {
    ValveCandidate v;
    v.circle.centre = blobCentre(strip, asym, b, layers);
    v.circle.radiusPx = 1.1 * b.scale;
    // Drawn as a teach run's valve circle is drawn: on the cap's centre, a
    // tenth wider than the cap.
    const ValveFit fit = fitValve(gray, layers.at(cv::norm(v.circle.centre - centre)), n,
                                  v.circle.centre, b.scale, R);
    // A fit that ends farther from the strip's feature than its own cap is
    // wide has run off it along an edge beside it (a rim's groove, a nut),
    // unless it went from a shadow to the cap that casts it.
    const double moved = cv::norm(fit.centre - v.circle.centre);
    if (fit.found && moved < 2.8 * b.scale &&
        (fit.besideShadow || moved < std::max(1.5, 1.2 * fit.capRadiusPx))) {
      v.circle.centre = fit.centre;
      v.circle.radiusPx = 1.1 * fit.capRadiusPx;
    }
    // A cap is round: texture seen through a window or a highlight is not.
    v.score = b.score * (fit.found ? 1.0 - 0.8 * fit.unevenShare : 0.2);
    // Nor is a valve larger than any cap (a highlight on a machined face).
    if (fit.found && fit.capRadiusPx > kMaxCapRadius * R) {
      v.score *= 0.25;
    }
    const cv::Point2d d = v.circle.centre - centre;
    v.distancePx = std::hypot(d.x, d.y);
    v.angleDeg = angleAbout(centre, v.circle.centre);
    out.valves.push_back(v);
    brightShares.push_back(fit.found ? fit.brightShare : 0.5);
  }
  // A cap and its shadow beside it found as two candidates, the dark one
  // ranked first: the bright one is the cap and takes its rank.
  std::vector<bool> dropped(out.valves.size(), false);
  for (size_t a = 0; a < out.valves.size(); ++a) {
    for (size_t b = 0; b < out.valves.size() && !dropped[a]; ++b) {
      ValveCandidate& dark = out.valves[a];
      const ValveCandidate& cap = out.valves[b];
      if (b == a || dropped[b] || dark.score < cap.score || brightShares[a] >= 0.4 ||
          brightShares[b] <= 0.6 ||
          cv::norm(dark.circle.centre - cap.circle.centre) >
              2.0 * (dark.circle.radiusPx + cap.circle.radiusPx)) {
        continue;
      }
      const double score = dark.score;
      dark = cap;
      dark.score = score;
      brightShares[a] = brightShares[b];
      dropped[b] = true;
    }
  }
  for (size_t k = out.valves.size(); k-- > 0;) {
    if (dropped[k]) {
      out.valves.erase(out.valves.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  std::stable_sort(
      out.valves.begin(), out.valves.end(),
      [](const ValveCandidate& a, const ValveCandidate& b) { return a.score > b.score; });
  if (out.valves.empty()) {
    why = "no valve candidate found";
    return false;
  }
  const ValveCandidate& valve = out.valves.front();
  out.roi = valve.circle;

  std::vector<double> profile;
  const double barRadius = spokeRingRadius(image, centre, R, n, valve.distancePx);
  const double valveHalfDeg =
      std::asin(std::min(1.0, 1.6 * valve.circle.radiusPx / valve.distancePx)) * 180.0 / CV_PI;
  out.spokeAnglesDeg =
      spokeAngles(image, centre, barRadius, n, profile, valve.angleDeg, valveHalfDeg);
  // The spoke on the valve's wider side: its template stays clear of the valve.
  int before = 0;
  for (int k = 0; k < n; ++k) {
    if (wrapDeg(valve.angleDeg - out.spokeAnglesDeg[k]) <
        wrapDeg(valve.angleDeg - out.spokeAnglesDeg[before])) {
      before = k;
    }
  }
  const int after = (before + 1) % n;
  const double gapBefore = wrapDeg(valve.angleDeg - out.spokeAnglesDeg[before]);
  const double gapAfter = wrapDeg(out.spokeAnglesDeg[after] - valve.angleDeg);
  out.barRoiSpoke = gapBefore >= gapAfter ? before : after;
  double axisDeg = 0.0, halfWidthDeg = 0.0;
  spokeExtent(profile, out.spokeAnglesDeg[out.barRoiSpoke], n, axisDeg, halfWidthDeg);
  out.barRoi.centre = polarPoint(centre, axisDeg, barRadius);
  out.barRoi.radiusPx = std::max(2.0, barRadius * halfWidthDeg * CV_PI / 180.0);
  // The spokes lie deeper than the hub face, so a camera off the wheel's axis
  // sees them about a point 2 to 4 px beside the hub's: where the hub's own
  // outline gave a circle, its centre is the one suggested (the valve's angle
  // is measured about it), the spokes' only where none did.
  if (wheel->centreFrom == CentreCircle::kHub) {
    out.wheel.centre = wheel->centre;
    for (ValveCandidate& v : out.valves) {
      v.distancePx = cv::norm(v.circle.centre - out.wheel.centre);
      v.angleDeg = angleAbout(out.wheel.centre, v.circle.centre);
    }
  }
  return true;
}

}  // namespace

bool suggestTeach(const cv::Mat& gray, const cv::Mat& background, TeachSuggestion& out,
                  std::string& why) {
  return suggest(gray, background, nullptr, out, why);
}

bool suggestTeach(const cv::Mat& gray, const cv::Mat& background, cv::Point2d centreGuess,
                  TeachSuggestion& out, std::string& why) {
  return suggest(gray, background, &centreGuess, out, why);
}

}  // namespace hubvalve

namespace hubvalve {

namespace {

std::string circleText(const SuggestedCircle& c) {
  char text[96];
  std::snprintf(text, sizeof text, "[%.0f, %.0f, %.1f]", c.centre.x, c.centre.y, c.radiusPx);
  return text;
}

bool finiteCircle(const SuggestedCircle& c) {
  return std::isfinite(c.centre.x) && std::isfinite(c.centre.y) && std::isfinite(c.radiusPx);
}

}  // namespace

CircleCheck checkTeachCircles(const cv::Mat& gray, const cv::Mat& background, cv::Point2d centre,
                              const SuggestedCircle& valve, const SuggestedCircle& spoke,
                              int spokeCount) {
  CircleCheck check;
  TeachSuggestion s;
  std::string why;
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) ||
      !suggest(gray, background, &centre, s, why)) {
    // Nothing to compare with: say so, and claim nothing about the circles.
    check.message = "circles not checked: " + (why.empty() ? std::string("bad centre") : why);
    return check;
  }
  const double R = s.wheel.tyreRadiusPx;
  const int n = s.spokeCount;
  // On a valve: within reach of one of the first three candidates, or on a
  // compact feature that breaks the spokes' symmetry as strongly as the best
  // candidate's, clear of the hub.
  check.valveLooksRight = false;
  for (size_t k = 0; k < s.valves.size() && k < 3 && finiteCircle(valve); ++k) {
    const double reach = std::max(valve.radiusPx, s.valves[k].circle.radiusPx);
    if (cv::norm(valve.centre - s.valves[k].circle.centre) <= reach) {
      check.valveLooksRight = true;
    }
  }
  const double valveDistance = finiteCircle(valve) ? cv::norm(valve.centre - s.wheel.centre) : 0.0;
  if (!check.valveLooksRight && finiteCircle(valve) && valve.radiusPx > 0.0 &&
      valveDistance >= kZoneInner * R && valveDistance <= kZoneOuter * R) {
    const double scale = std::clamp(valve.radiusPx / 1.1, kValveScales[0] * R, kValveScales[3] * R);
    const ValveFit given = fitValve(gray, s.wheel.centre, n, valve.centre, scale, R);
    const ValveCandidate& best = s.valves.front();
    const ValveFit top = fitValve(gray, s.wheel.centre, n, best.circle.centre,
                                  std::max(1.0, best.circle.radiusPx / 1.1), R);
    // Valve-like as the candidates are ranked: strong, round, no larger than a cap.
    auto likeness = [&](const ValveFit& f) {
      return f.found && f.capRadiusPx <= kMaxCapRadius * R
                 ? f.contrast * (1.0 - 0.8 * f.unevenShare)
                 : 0.0;
    };
    check.valveLooksRight = given.found &&
                            cv::norm(given.centre - valve.centre) <=
                                std::max({valve.radiusPx, given.capRadiusPx, 2.0}) &&
                            likeness(given) > 0.0 &&
                            (!top.found || likeness(given) >= 0.35 * likeness(top));
  }
  // On a spoke: within the extent of a spoke on the ring through the circle's
  // centre, the valve's window masked as the suggestion masks it. The
  // suggestion's own spoke circle is on a spoke by definition.
  check.spokeLooksRight = false;
  const cv::Point2d d = spoke.centre - s.wheel.centre;
  const double radius = std::hypot(d.x, d.y);
  if (finiteCircle(spoke) && cv::norm(spoke.centre - s.barRoi.centre) <= 1.0) {
    check.spokeLooksRight = true;
  } else if (finiteCircle(spoke) && radius > 2.0 && radius < R) {
    const EdgeSignal image(gray, nullptr);
    const SuggestedCircle& mask = check.valveLooksRight ? valve : s.roi;
    const double maskDistance = std::max(1.0, cv::norm(mask.centre - s.wheel.centre));
    const double maskHalfDeg =
        std::asin(std::min(1.0, 1.6 * mask.radiusPx / maskDistance)) * 180.0 / CV_PI;
    std::vector<double> profile;
    const std::vector<double> axes =
        spokeAngles(image, s.wheel.centre, radius, n, profile,
                    angleAbout(s.wheel.centre, mask.centre), maskHalfDeg);
    const double angle = angleAbout(s.wheel.centre, spoke.centre);
    for (double axis : axes) {
      double axisDeg = 0.0, halfWidthDeg = 0.0;
      spokeExtent(profile, axis, n, axisDeg, halfWidthDeg);
      const double off = std::abs(wrapDeg(angle - axisDeg + 180.0) - 180.0);
      if (off <= halfWidthDeg + 0.5) {
        check.spokeLooksRight = true;
      }
    }
  }
  std::string message;
  if (!check.valveLooksRight) {
    message += "valve circle " + circleText(valve) + " sits on nothing valve-like (suggested roi " +
               circleText(s.roi) + ")";
  }
  if (!check.spokeLooksRight) {
    message += std::string(message.empty() ? "" : "; ") + "spoke circle " + circleText(spoke) +
               " sits on no spoke (suggested barRoi " + circleText(s.barRoi) + ")";
  }
  if (spokeCount != n) {
    message += std::string(message.empty() ? "" : "; ") + "barNum " + std::to_string(spokeCount) +
               " but " + std::to_string(n) + " spokes seen";
  }
  check.message = message;
  return check;
}

}  // namespace hubvalve
