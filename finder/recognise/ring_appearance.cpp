#include "finder/recognise/ring_appearance.h"

#include "finder/recognise/wheel_frame.h"
#include "finder/recognise/wheel_signature.h"
#include "finder/store/taught_model.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace hubvalve {
namespace {

constexpr double kPi = 3.14159265358979323846;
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
  // Never freed: a floors derivation may still read it while the process exits.
  static const ColumnDirections& directions = *new ColumnDirections;
  return directions;
}

double rowFraction(int i) {
  return kFirstRowOfRadius + (kLastRowOfRadius - kFirstRowOfRadius) * i / (kAppearanceRows - 1);
}

// Bilinear sample, and in `brightest` the brightest of the four pixels it
// reads (the saturation test looks at what went into a cell, not the blend).
template <typename T>
float bilinear(const cv::Mat& img, double x, double y, float& brightest) {
  x = std::clamp(x, 0.0, img.cols - 1.0);
  y = std::clamp(y, 0.0, img.rows - 1.0);
  const int x0 = std::min(static_cast<int>(x), img.cols - 1);
  const int y0 = std::min(static_cast<int>(y), img.rows - 1);
  const int x1 = std::min(x0 + 1, img.cols - 1), y1 = std::min(y0 + 1, img.rows - 1);
  const double fx = x - x0, fy = y - y0;
  const T a = img.at<T>(y0, x0), b = img.at<T>(y0, x1);
  const T c = img.at<T>(y1, x0), d = img.at<T>(y1, x1);
  brightest = static_cast<float>(std::max(std::max(a, b), std::max(c, d)));
  const double top = a * (1 - fx) + b * fx;
  const double bottom = c * (1 - fx) + d * fx;
  return static_cast<float>(top * (1 - fy) + bottom * fy);
}

// bilinear() for a point known to lie at least a pixel inside the image: the
// clamps would change nothing, so the value is the same.
float bilinearInside(const cv::Mat& img, double x, double y, float& brightest) {
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double fx = x - x0, fy = y - y0;
  const uchar* r0 = img.ptr<uchar>(y0) + x0;
  const uchar* r1 = img.ptr<uchar>(y0 + 1) + x0;
  brightest = static_cast<float>(std::max(std::max(r0[0], r0[1]), std::max(r1[0], r1[1])));
  const double top = r0[0] * (1 - fx) + r0[1] * fx;
  const double bottom = r1[0] * (1 - fx) + r1[1] * fx;
  return static_cast<float>(top * (1 - fy) + bottom * fy);
}

// One row divided by its mean over the usable cells (gain and the light's
// fall-off with the radius do not count), then in the wheel's own frame.
void wheelFrameRow(float* row, const uchar* usable, int n, double period) {
  double sum = 0;
  int count = 0;
  for (int c = 0; c < n; ++c) {
    if (usable[c]) {
      sum += row[c];
      ++count;
    }
  }
  const double mean = count > 0 ? sum / count : 0.0;
  if (!(mean > 1e-3)) {
    std::fill(row, row + n, 0.0f);
    return;
  }
  for (int c = 0; c < n; ++c) {
    row[c] = usable[c] ? static_cast<float>(row[c] / mean) : 0.0f;
  }
  toWheelFrame(row, usable, n, period);
}

// Every row in the wheel's own terms (wheelFrameRow over the period of
// `spokeCount` spokes), then harmonics below kFirstHarmonic removed (what is
// left of the light's slope across the wheel, a centre a pixel off) and the
// unusable cells set back to 0. Rows keep their contrast against each other,
// so the rows with structure decide a score. False when no row is left with structure.
bool standardise(cv::Mat& rows, const cv::Mat& usable, int spokeCount) {
  const double period = static_cast<double>(rows.cols) / std::max(1, spokeCount);
  for (int i = 0; i < rows.rows; ++i) {
    wheelFrameRow(rows.ptr<float>(i), usable.ptr<uchar>(i), rows.cols, period);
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
  rows.setTo(0.0f, usable == 0);
  return rows.dot(rows) > 1e-9;
}

// Cells of the taught rows above halfway between their row's 10th and 90th
// percentiles, widened by the rotation search either way round the turn.
cv::Mat brightCells(const cv::Mat& rows) {
  cv::Mat out(rows.size(), CV_8UC1, cv::Scalar(0));
  const int n = rows.cols;
  std::vector<float> sorted(static_cast<size_t>(n));
  for (int i = 0; i < rows.rows; ++i) {
    const float* row = rows.ptr<float>(i);
    std::copy(row, row + n, sorted.begin());
    std::nth_element(sorted.begin(), sorted.begin() + n / 10, sorted.end());
    const float dark = sorted[static_cast<size_t>(n / 10)];
    std::nth_element(sorted.begin(), sorted.begin() + (n - 1 - n / 10), sorted.end());
    const float level = 0.5f * (dark + sorted[static_cast<size_t>(n - 1 - n / 10)]);
    uchar* bright = out.ptr<uchar>(i);
    for (int c = 0; c < n; ++c) {
      if (row[c] < level) {
        continue;
      }
      for (int d = -kSearchColumns; d <= kSearchColumns; ++d) {
        bright[((c + d) % n + n) % n] = 1;
      }
    }
  }
  return out;
}

}  // namespace

RingAppearance makeRingAppearance(const cv::Mat& baseImage, cv::Size teachImageSize,
                                  int spokeCount) {
  RingAppearance out;
  if (baseImage.empty() || baseImage.type() != CV_32FC1 || baseImage.rows < 32 ||
      baseImage.cols < 32 || teachImageSize.width <= 0 || !cv::checkRange(baseImage)) {
    return out;
  }
  const double half = 0.5 * baseImage.rows;
  const double cx = 0.5 * baseImage.cols - 0.25, cy = 0.5 * baseImage.rows - 0.25;
  out.rows.create(kAppearanceRows, kAppearanceColumns, CV_32F);
  const ColumnDirections& dir = columnDirections();
  float unused = 0;
  for (int i = 0; i < kAppearanceRows; ++i) {
    const double r = rowFraction(i) * half;
    float* row = out.rows.ptr<float>(i);
    for (int c = 0; c < kAppearanceColumns; ++c) {
      row[c] = bilinear<float>(baseImage, cx + r * dir.cos[c], cy - r * dir.sin[c], unused);
    }
  }
  out.bright = brightCells(out.rows);
  out.toCamera = static_cast<float>(teachImageSize.width) / kTeachRunWorkingWidth;
  out.wheelRadiusPx = static_cast<float>(half) * out.toCamera;
  out.spokeCount = std::max(1, spokeCount);
  const cv::Mat everyCell(out.rows.size(), CV_8UC1, cv::Scalar(1));
  out.valid = standardise(out.rows, everyCell, out.spokeCount);
  return out;
}

double appearanceScore(const RingAppearance& model, const cv::Mat& gray, cv::Point2d centre,
                       double rotationDeg, double scale) {
  if (!model.valid || gray.empty() || gray.type() != CV_8UC1 || !std::isfinite(centre.x) ||
      !std::isfinite(centre.y) || !std::isfinite(rotationDeg) || !std::isfinite(scale) ||
      !(scale > 0)) {
    return -1.0;
  }
  cv::Mat image(kAppearanceRows, kAppearanceColumns, CV_32F);
  cv::Mat usable(kAppearanceRows, kAppearanceColumns, CV_8UC1);
  const double step = model.toCamera * scale / kFootprint;
  const ColumnDirections& dir = columnDirections();
  // Image column c shows model column c - shift.
  const int n = kAppearanceColumns;
  double wrapped = std::fmod(rotationDeg / 360.0 * n, n);
  const int centreShift = static_cast<int>(std::lround(wrapped < 0 ? wrapped + n : wrapped));
  int usableCells = 0;
  for (int i = 0; i < kAppearanceRows; ++i) {
    const uchar* bright = model.bright.ptr<uchar>(i);
    const double r = rowFraction(i) * model.wheelRadiusPx * scale;
    float* row = image.ptr<float>(i);
    uchar* ok = usable.ptr<uchar>(i);
    // The row's whole footprint a pixel and more inside the image: no clamps needed.
    const double reach = r + 2 * kFootprint * step + 2;
    const bool inside = centre.x - reach >= 0 && centre.y - reach >= 0 &&
                        centre.x + reach <= gray.cols - 2 && centre.y + reach <= gray.rows - 2;
    for (int c = 0; c < kAppearanceColumns; ++c) {
      const double ux = dir.cos[c], uy = -dir.sin[c];  // outward, image axes
      double sum = 0;
      float brightest = 0;
      for (int p = 0; p < kFootprint; ++p) {
        const double dr = (p - 0.5 * (kFootprint - 1)) * step;
        for (int q = 0; q < kFootprint; ++q) {
          const double dt = (q - 0.5 * (kFootprint - 1)) * step;
          const double x = centre.x + (r + dr) * ux - dt * uy;
          const double y = centre.y + (r + dr) * uy + dt * ux;
          float read = 0;
          sum += inside ? bilinearInside(gray, x, y, read) : bilinear<uchar>(gray, x, y, read);
          brightest = std::max(brightest, read);
        }
      }
      row[c] = static_cast<float>(sum / (kFootprint * kFootprint));
      ok[c] = brightest < kSaturatedGrey || bright[(c - centreShift + n) % n] ? 1 : 0;
      usableCells += ok[c];
    }
  }
  // A ring mostly glare is no evidence either way.
  if (2 * usableCells < kAppearanceRows * kAppearanceColumns ||
      !standardise(image, usable, model.spokeCount)) {
    return -1.0;
  }
  double imageEnergy = 0;
  for (int i = 0; i < kAppearanceRows; ++i) {
    imageEnergy += image.row(i).dot(image.row(i));
  }
  if (!(imageEnergy > 0)) {
    return -1.0;
  }
  double best = -1.0;
  for (int d = -kSearchColumns; d <= kSearchColumns; ++d) {
    const int shift = ((centreShift + d) % n + n) % n;
    double sum = 0, modelEnergy = 0;
    for (int i = 0; i < kAppearanceRows; ++i) {
      const float* m = model.rows.ptr<float>(i);
      const float* x = image.ptr<float>(i);
      const uchar* ok = usable.ptr<uchar>(i);
      // In column order as (c + shift) % n would read, without the division;
      // the model's energy only where the image's cells count.
      for (int c = 0; c < n - shift; ++c) {
        sum += static_cast<double>(m[c]) * x[c + shift];
        modelEnergy += ok[c + shift] ? static_cast<double>(m[c]) * m[c] : 0.0;
      }
      for (int c = n - shift; c < n; ++c) {
        sum += static_cast<double>(m[c]) * x[c + shift - n];
        modelEnergy += ok[c + shift - n] ? static_cast<double>(m[c]) * m[c] : 0.0;
      }
    }
    if (modelEnergy > 0) {
      best = std::max(best, std::clamp(sum / std::sqrt(modelEnergy * imageEnergy), -1.0, 1.0));
    }
  }
  return best;
}

}  // namespace hubvalve
