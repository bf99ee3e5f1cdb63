#include "finder/recognise/ring_appearance.h"

#include "finder/recognise/wheel_signature.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace hubvalve {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTeachWorkingWidth = 416;  // width the teach run scales the camera image to
constexpr double kFirstRowOfRadius = 0.40;
constexpr double kLastRowOfRadius = 0.80;
constexpr int kSearchColumns = 4;  // the signature's rotation is good to well within 2 degrees
constexpr int kFootprint = 3;      // image samples a cell, each way, over one baseImage pixel

// Unit vectors of the columns' angles, computed once: the same cos and sin a
// sample would compute, so every sample position is bit for bit what it was.
struct ColumnDirections {
  double cos[kAppearanceColumns];
  double sin[kAppearanceColumns];
  ColumnDirections() {
    for (int c = 0; c < kAppearanceColumns; ++c) {
      const double a = 2 * kPi * c / kAppearanceColumns;
      cos[c] = std::cos(a);
      sin[c] = std::sin(a);
    }
  }
};

const ColumnDirections& columnDirections() {
  static const ColumnDirections directions;
  return directions;
}

double rowFraction(int i) {
  return kFirstRowOfRadius + (kLastRowOfRadius - kFirstRowOfRadius) * i / (kAppearanceRows - 1);
}

template <typename T>
float bilinear(const cv::Mat& img, double x, double y) {
  x = std::clamp(x, 0.0, img.cols - 1.0);
  y = std::clamp(y, 0.0, img.rows - 1.0);
  const int x0 = std::min(static_cast<int>(x), img.cols - 1);
  const int y0 = std::min(static_cast<int>(y), img.rows - 1);
  const int x1 = std::min(x0 + 1, img.cols - 1), y1 = std::min(y0 + 1, img.rows - 1);
  const double fx = x - x0, fy = y - y0;
  const double top = img.at<T>(y0, x0) * (1 - fx) + img.at<T>(y0, x1) * fx;
  const double bottom = img.at<T>(y1, x0) * (1 - fx) + img.at<T>(y1, x1) * fx;
  return static_cast<float>(top * (1 - fy) + bottom * fy);
}

// bilinear() for a point known to lie at least a pixel inside the image: the
// clamps would change nothing, so the value is the same.
float bilinearInside(const cv::Mat& img, double x, double y) {
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double fx = x - x0, fy = y - y0;
  const uchar* r0 = img.ptr<uchar>(y0) + x0;
  const uchar* r1 = img.ptr<uchar>(y0 + 1) + x0;
  const double top = r0[0] * (1 - fx) + r0[1] * fx;
  const double bottom = r1[0] * (1 - fx) + r1[1] * fx;
  return static_cast<float>(top * (1 - fy) + bottom * fy);
}

// Every row divided by its mean (gain and the light's fall-off with the radius
// do not count), then harmonics below kFirstHarmonic removed (the mean, the
// light's slope across the wheel, a centre a pixel off). Rows keep their
// contrast against each other, so the rows with structure decide a score.
// False when no row is left with structure.
bool standardise(cv::Mat& rows) {
  for (int i = 0; i < rows.rows; ++i) {
    cv::Mat row = rows.row(i);
    const double mean = cv::mean(row)[0];
    if (mean > 1e-3) {
      row /= mean;
    } else {
      row = 0.0f;
    }
  }
  cv::Mat spectrum;
  cv::dft(rows, spectrum, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
  for (int i = 0; i < spectrum.rows; ++i) {
    auto* s = spectrum.ptr<cv::Vec2f>(i);
    for (int k = 0; k < kFirstHarmonic; ++k) {
      s[k] = cv::Vec2f(0, 0);
      if (k > 0) {
        s[spectrum.cols - k] = cv::Vec2f(0, 0);
      }
    }
  }
  cv::dft(spectrum, rows, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
  return rows.dot(rows) > 1e-9;
}

}  // namespace

RingAppearance makeRingAppearance(const cv::Mat& baseImage, cv::Size teachImageSize) {
  RingAppearance out;
  if (baseImage.empty() || baseImage.type() != CV_32FC1 || baseImage.rows < 32 ||
      baseImage.cols < 32 || teachImageSize.width <= 0 || !cv::checkRange(baseImage)) {
    return out;
  }
  const double half = 0.5 * baseImage.rows;
  const double cx = 0.5 * baseImage.cols - 0.25, cy = 0.5 * baseImage.rows - 0.25;
  out.rows.create(kAppearanceRows, kAppearanceColumns, CV_32F);
  const ColumnDirections& dir = columnDirections();
  for (int i = 0; i < kAppearanceRows; ++i) {
    const double r = rowFraction(i) * half;
    float* row = out.rows.ptr<float>(i);
    for (int c = 0; c < kAppearanceColumns; ++c) {
      row[c] = bilinear<float>(baseImage, cx + r * dir.cos[c], cy - r * dir.sin[c]);
    }
  }
  out.toCamera = static_cast<float>(teachImageSize.width) / kTeachWorkingWidth;
  out.wheelRadiusPx = static_cast<float>(half) * out.toCamera;
  out.valid = standardise(out.rows);
  return out;
}

double appearanceScore(const RingAppearance& model, const cv::Mat& gray, cv::Point2d centre,
                       double rotationDeg) {
  if (!model.valid || gray.empty() || gray.type() != CV_8UC1 || !std::isfinite(centre.x) ||
      !std::isfinite(centre.y) || !std::isfinite(rotationDeg)) {
    return -1.0;
  }
  cv::Mat image(kAppearanceRows, kAppearanceColumns, CV_32F);
  const double step = model.toCamera / kFootprint;
  const ColumnDirections& dir = columnDirections();
  for (int i = 0; i < kAppearanceRows; ++i) {
    const double r = rowFraction(i) * model.wheelRadiusPx;
    float* row = image.ptr<float>(i);
    // The row's whole footprint a pixel and more inside the image: no clamps needed.
    const double reach = r + 2 * kFootprint * step + 2;
    const bool inside = centre.x - reach >= 0 && centre.y - reach >= 0 &&
                        centre.x + reach <= gray.cols - 2 && centre.y + reach <= gray.rows - 2;
    for (int c = 0; c < kAppearanceColumns; ++c) {
      const double ux = dir.cos[c], uy = -dir.sin[c];  // outward, image axes
      double sum = 0;
      for (int p = 0; p < kFootprint; ++p) {
        const double dr = (p - 0.5 * (kFootprint - 1)) * step;
        for (int q = 0; q < kFootprint; ++q) {
          const double dt = (q - 0.5 * (kFootprint - 1)) * step;
          const double x = centre.x + (r + dr) * ux - dt * uy;
          const double y = centre.y + (r + dr) * uy + dt * ux;
          sum += inside ? bilinearInside(gray, x, y) : bilinear<uchar>(gray, x, y);
        }
      }
      row[c] = static_cast<float>(sum / (kFootprint * kFootprint));
    }
  }
  if (!standardise(image)) {
    return -1.0;
  }
  double modelEnergy = 0, imageEnergy = 0;
  for (int i = 0; i < kAppearanceRows; ++i) {
    modelEnergy += model.rows.row(i).dot(model.rows.row(i));
    imageEnergy += image.row(i).dot(image.row(i));
  }
  if (!(modelEnergy > 0) || !(imageEnergy > 0)) {
    return -1.0;
  }
  // Image column c shows model column c - shift.
  const int n = kAppearanceColumns;
  double wrapped = std::fmod(rotationDeg / 360.0 * n, n);
  const int centreShift = static_cast<int>(std::lround(wrapped < 0 ? wrapped + n : wrapped));
  double best = -1.0;
  for (int d = -kSearchColumns; d <= kSearchColumns; ++d) {
    const int shift = ((centreShift + d) % n + n) % n;
    double sum = 0;
    for (int i = 0; i < kAppearanceRows; ++i) {
      const float* m = model.rows.ptr<float>(i);
      const float* x = image.ptr<float>(i);
      // In column order as (c + shift) % n would read, without the division.
      for (int c = 0; c < n - shift; ++c) {
        sum += static_cast<double>(m[c]) * x[c + shift];
      }
      for (int c = n - shift; c < n; ++c) {
        sum += static_cast<double>(m[c]) * x[c + shift - n];
      }
    }
    best = std::max(best, sum / std::sqrt(modelEnergy * imageEnergy));
  }
  return best;
}

}  // namespace hubvalve
