#include "finder/geometry/point_symmetry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace hubvalve {
namespace {

constexpr double kMaxRadiusPx = 64.0;
constexpr double kMaxShiftPx = 16.0;
// Pairs are taken on a grid of this many steps across the disc's radius at
// least: enough to average noise, few enough to stay cheap on large caps.
constexpr int kOffsetsAcrossRadius = 8;

// The pixel offsets of one half of the disc (the other half is their negation),
// as byte offsets into the image.
std::vector<std::ptrdiff_t> halfDisc(double radius, size_t step) {
  std::vector<std::ptrdiff_t> v;
  const int r = static_cast<int>(radius);
  const int stride = std::max(1, r / kOffsetsAcrossRadius);
  for (int dy = 0; dy <= r; dy += stride) {
    for (int dx = -(r / stride) * stride; dx <= r; dx += stride) {
      if ((dy > 0 || dx > 0) && dx * dx + dy * dy <= radius * radius) {
        v.push_back(static_cast<std::ptrdiff_t>(dy) * static_cast<std::ptrdiff_t>(step) + dx);
      }
    }
  }
  return v;
}

// Sum of squared differences between the samples at p + v and p - v. Both
// share p's fractional part (v is whole pixels), so one set of bilinear
// weights serves every pair.
class Asymmetry {
 public:
  Asymmetry(const cv::Mat& gray, double radius)
      : gray_(gray), step_(gray.step[0]), offsets_(halfDisc(radius, gray.step[0])) {}

  double at(cv::Point2d p) const {
    const int ix = static_cast<int>(std::floor(p.x));
    const int iy = static_cast<int>(std::floor(p.y));
    const float fx = static_cast<float>(p.x - ix);
    const float fy = static_cast<float>(p.y - iy);
    const float w00 = (1 - fx) * (1 - fy), w01 = fx * (1 - fy), w10 = (1 - fx) * fy, w11 = fx * fy;
    const uchar* base = gray_.ptr<uchar>(iy) + ix;
    const auto sample = [&](const uchar* q) {
      return w00 * q[0] + w01 * q[1] + w10 * q[step_] + w11 * q[step_ + 1];
    };
    double sum = 0;
    for (const std::ptrdiff_t off : offsets_) {
      const float d = sample(base + off) - sample(base - off);
      sum += static_cast<double>(d) * d;
    }
    return sum;
  }

  // No contrast in the disc about p: every point would be equally symmetric.
  bool flat(cv::Point2d p) const {
    const uchar* base = gray_.ptr<uchar>(static_cast<int>(p.y)) + static_cast<int>(p.x);
    int lo = 255, hi = 0;
    for (const std::ptrdiff_t off : offsets_) {
      for (const uchar v : {base[off], base[-off]}) {
        lo = std::min<int>(lo, v);
        hi = std::max<int>(hi, v);
      }
    }
    return hi - lo < 2;
  }

 private:
  const cv::Mat& gray_;
  size_t step_;
  std::vector<std::ptrdiff_t> offsets_;
};

// Best point of a (2n+1)^2 grid of spacing `step` about `at`; fills the 3 x 3
// costs around it (edge cells repeat the border).
cv::Point2d bestOnGrid(const Asymmetry& cost, cv::Point2d at, double step, int n,
                       double around[3][3]) {
  const int side = 2 * n + 1;
  std::vector<double> c(static_cast<size_t>(side * side));
  size_t best = 0;
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const size_t k = static_cast<size_t>(j * side + i);
      c[k] = cost.at({at.x + (i - n) * step, at.y + (j - n) * step});
      if (c[k] < c[best]) {
        best = k;
      }
    }
  }
  const int bi = static_cast<int>(best) % side;
  const int bj = static_cast<int>(best) / side;
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      const int ii = std::clamp(bi + i, 0, side - 1);
      const int jj = std::clamp(bj + j, 0, side - 1);
      around[j + 1][i + 1] = c[static_cast<size_t>(jj * side + ii)];
    }
  }
  return {at.x + (bi - n) * step, at.y + (bj - n) * step};
}

// Vertex of the parabola through (-1, a), (0, b), (1, c), clamped to half a cell.
double vertex(double a, double b, double c) {
  const double curvature = a - 2 * b + c;
  if (!(curvature > 0)) {
    return 0;
  }
  return std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
}

}  // namespace

bool refineSymmetricCentre(const cv::Mat& gray, cv::Point2d guess, double radiusPx,
                           double maxShiftPx, cv::Point2d& centre) {
  if (gray.type() != CV_8UC1 || gray.dims != 2 || gray.cols < 2 || gray.rows < 2 ||
      !(radiusPx >= 1.0 && radiusPx <= kMaxRadiusPx) ||
      !(maxShiftPx > 0.0 && maxShiftPx <= kMaxShiftPx) || !std::isfinite(guess.x) ||
      !std::isfinite(guess.y)) {
    return false;
  }
  // Every sample's 2 x 2 neighbourhood stays on the image.
  const double reach = radiusPx + maxShiftPx + 2.0;
  if (guess.x - reach < 0 || guess.y - reach < 0 || guess.x + reach > gray.cols - 1 ||
      guess.y + reach > gray.rows - 1) {
    return false;
  }
  const Asymmetry cost(gray, radiusPx);
  if (cost.flat(guess)) {
    return false;
  }
  double around[3][3];
  // A grid over the whole search at a quarter of the disc's radius (the dip of
  // the cost is about a radius wide), then 5 x 5 grids of half the spacing each
  // about the best so far, down to a sixteenth of a pixel, then the parabola
  // through the best cell.
  double step = std::max(1.0, std::floor(radiusPx / 4.0));
  cv::Point2d p =
      bestOnGrid(cost, guess, step, static_cast<int>(std::ceil(maxShiftPx / step)), around);
  const double fine = 0.0625;
  while (step > fine) {
    step /= 2;
    p = bestOnGrid(cost, p, step, 2, around);
  }
  p.x += step * vertex(around[1][0], around[1][1], around[1][2]);
  p.y += step * vertex(around[0][1], around[1][1], around[2][1]);
  if (std::abs(p.x - guess.x) > maxShiftPx + 0.5 || std::abs(p.y - guess.y) > maxShiftPx + 0.5) {
    return false;
  }
  centre = p;
  return true;
}

}  // namespace hubvalve
