/*
 * Describes the ring around a wheel's centre by the angular Fourier harmonics of several radii,
 * and compares two such descriptions over all rotations at once. makeWheelSignature reads a
 * model's base image at fixed fractions of its half height, while readRingSpectra reads a camera
 * image on the geometric ladder of radii that ladderFor spans over the models. matchSignature then
 * interpolates the ladder at each model radius, brings the grey values to the model's scale and
 * sums cross spectra, from which bestRotation takes score and angle. Radii are kept in camera
 * pixels throughout, so image spectra must be matched with the same ladder they were read with.
 */
#include "finder/wheel_signature.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace hubvalve {
namespace {

constexpr double kCellDeg = 360.0 / kRingCells;
constexpr int kTeachWorkingWidth = 416;     // width the teach run scales the camera image to
constexpr double kRingInnerOfRows = 0.178;  // the teach run's ring, in rows of baseImage
constexpr double kRingOuterOfRows = 0.425;
// Signature rows keep clear of the ring's edges, where the teach run's radial
// division mixes in bins without support.
constexpr double kFirstRowOfHalf = 0.38;
constexpr double kLastRowOfHalf = 0.83;
constexpr float kFlatLevel = 125.0f;  // level the teach run flattens each radius to
constexpr double kStandardMean = 127.0, kStandardDev = 20.0;
constexpr int kMaxSubSamples = 2;
constexpr float kSubSampleSpacingPx = 2.0f;  // camera pixels between the reads of a cell

using Complex = std::complex<float>;

// Cosines and sines of n sub-angles a cell, for n = 1 .. kMaxSubSamples: entry
// c * n + s lies at (c + (s + 0.5) / n - 0.5) cells.
struct SubAngleTables {
  // Indexed by n itself; entry 0 stays empty, as subSamples never returns less than 1.
  std::array<std::vector<float>, kMaxSubSamples + 1> cosine, sine;
  SubAngleTables() {
    for (int n = 1; n <= kMaxSubSamples; ++n) {
      cosine[n].resize(static_cast<size_t>(kRingCells) * n);
      sine[n].resize(cosine[n].size());
      for (int c = 0; c < kRingCells; ++c) {
        for (int s = 0; s < n; ++s) {
          // The sub-angles lie evenly about the cell's own angle: n = 1 gives c, n = 2 gives c -
          // 0.25 and c + 0.25, so a change of n between radii does not turn the row.
          const double a = (c + (s + 0.5) / n - 0.5) * kCellDeg * CV_PI / 180.0;
          cosine[n][c * n + s] = static_cast<float>(std::cos(a));
          sine[n][c * n + s] = static_cast<float>(std::sin(a));
        }
      }
    }
  }
};

// Built on the first call and only read afterwards; the language makes that first initialisation
// thread-safe.
const SubAngleTables& subAngles() {
  static const SubAngleTables tables;
  return tables;
}

// An extent of 2 px gives 1 read, 3 px gives ceil(1.5) = 2, and longer ones stay at
// kMaxSubSamples. The lower bound of 1 keeps the divisions by the count valid.
int subSamples(float extentPx) {
  return std::clamp(static_cast<int>(std::ceil(extentPx / kSubSampleSpacingPx)), 1, kMaxSubSamples);
}

// Keeps harmonics kFirstHarmonic.. of each row of `cells` (rows x kRingCells, CV_32F).
cv::Mat bandOf(const cv::Mat& cells) {
  cv::Mat full;
  cv::dft(cells, full, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
  // The clone lets the full spectrum be freed instead of being held by a view of a few columns.
  return full.colRange(kFirstHarmonic, kFirstHarmonic + kHarmonicCount).clone();
}

float bilinear(const cv::Mat& img, float x, float y) {
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto at = [&](int xx, int yy) {
    // Each neighbour is clamped by itself, so a read past the edge repeats the border pixel.
    xx = std::clamp(xx, 0, img.cols - 1);
    yy = std::clamp(yy, 0, img.rows - 1);
    return img.at<float>(yy, xx);
  };
  const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
  const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// The correlation of two band spectra over all rotations; best of them.
SignatureMatch bestRotation(const std::vector<std::complex<double>>& cross, double energyA,
                            double energyB) {
  SignatureMatch m;
  // Written as a negated comparison so that a NaN energy also ends here, before the division by
  // the root.
  if (!(energyA > 0) || !(energyB > 0)) {
    return m;
  }
  // Bins outside the band stay zero. The negative frequencies are left out too, so the transform
  // is complex and its real part is the correlation up to a constant factor that does not move the
  // peak.
  cv::Mat line(1, kRingCells, CV_64FC2, cv::Scalar::all(0));
  for (int k = 0; k < kHarmonicCount; ++k) {
    line.at<cv::Vec2d>(0, kFirstHarmonic + k) = {cross[k].real(), cross[k].imag()};
  }
  cv::Mat corr;
  // With cross = first * conj(second), the forward transform peaks at the number of cells by which
  // the second pattern is turned towards larger angles: a second pattern shifted by 3 cells peaks
  // at d = 3.
  cv::dft(line, corr);
  int best = 0;
  double bestValue = -1e300;
  for (int d = 0; d < kRingCells; ++d) {
    const double v = corr.at<cv::Vec2d>(0, d)[0];
    if (v > bestValue) {
      bestValue = v;
      best = d;
    }
  }
  // The neighbours wrap around the circle: the one before cell 0 is the last cell.
  const double left = corr.at<cv::Vec2d>(0, (best + kRingCells - 1) % kRingCells)[0];
  const double right = corr.at<cv::Vec2d>(0, (best + 1) % kRingCells)[0];
  const double bend = left - 2 * bestValue + right;
  // Vertex of the parabola through the peak and its neighbours: 6, 10, 8 give bend -6 and shift
  // 0.5 * (6 - 8) / -6 = 0.17 cells towards the larger side. Three equal values have no bend and
  // keep the whole cell.
  const double shift = bend < 0 ? 0.5 * (left - right) / bend : 0.0;
  m.score = std::clamp(bestValue / std::sqrt(energyA * energyB), -1.0, 1.0);
  // A peak at cell 0 can have a negative shift; adding 360 before the remainder keeps the angle
  // from going below zero.
  m.rotationDeg = std::fmod((best + shift) * kCellDeg + 360.0, 360.0);
  return m;
}

}  // namespace

float RingLadder::radius(int j) const {
  return firstRadiusPx * std::pow(ratio, static_cast<float>(j));
}

// Inverse of radius(), with a fraction between rows: the radius halfway in ratio between rows 2
// and 3 gives 2.5. The result is not limited to the ladder, so callers must check both ends.
float RingLadder::rowOf(float radiusPx) const {
  if (!(radiusPx > 0) || !(firstRadiusPx > 0)) {
    return -1.0f;
  }
  return std::log(radiusPx / firstRadiusPx) / std::log(ratio);
}

bool makeWheelSignature(const cv::Mat& baseImage, cv::Size teachImageSize,
                        WheelSignature& signature, std::string& why) {
  // Cleared first, so a failed call leaves nothing of an earlier signature; valid is set only
  // after the last check.
  signature = WheelSignature();
  if (baseImage.empty() || baseImage.type() != CV_32FC1) {
    why = "baseImage: no 32-bit float image";
    return false;
  }
  if (baseImage.rows < 32 || baseImage.cols < 32 || teachImageSize.width <= 0) {
    why = "baseImage: smaller than 32 x 32";
    return false;
  }
  // One NaN would spread through the transform to every harmonic of its row.
  if (!cv::checkRange(baseImage)) {
    why = "baseImage: values not finite";
    return false;
  }
  // Factor from working to camera pixels: a teach image 832 wide gives 2, so a radius of 50 here
  // is stored as 100.
  const float toCamera = static_cast<float>(teachImageSize.width) / kTeachWorkingWidth;
  const float half = 0.5f * baseImage.rows;
  // The cut-out's centre lies a quarter pixel before its middle on average
  // (the crop truncates both its corner and its size).
  const float cx = 0.5f * baseImage.cols - 0.25f, cy = 0.5f * baseImage.rows - 0.25f;
  const SubAngleTables& tables = subAngles();

  cv::Mat cells(kSignatureRows, kRingCells, CV_32F);
  signature.rows.radiusPx.resize(kSignatureRows);
  signature.rowWeight.resize(kSignatureRows);
  for (int i = 0; i < kSignatureRows; ++i) {
    // For a base image of 200 rows, half is 100 and the radii run evenly from 38 to 83 pixels.
    const double f =
        kFirstRowOfHalf + (kLastRowOfHalf - kFirstRowOfHalf) * i / (kSignatureRows - 1);
    const float r = static_cast<float>(f * half);
    const int n = subSamples(r * static_cast<float>(2 * CV_PI / kRingCells));
    float* row = cells.ptr<float>(i);
    for (int c = 0; c < kRingCells; ++c) {
      float sum = 0;
      for (int s = 0; s < n; ++s) {
        const size_t t = static_cast<size_t>(c) * n + s;
        // Image rows grow downwards, so the minus makes angles run counter-clockwise.
        // readRingSpectra must use the same sense, or the patterns would be mirrored.
        sum += bilinear(baseImage, cx + r * tables.cosine[n][t], cy - r * tables.sine[n][t]);
      }
      // Contrast relative to the flat level: 125 becomes 0 and 150 becomes 0.2. The gain in
      // matchSignature brings camera rows to this same scale.
      row[c] = sum / n / kFlatLevel - 1.0f;
    }
    signature.rows.radiusPx[i] = r * toCamera;
    // Weight grows with the radius, so outer rows with their longer circumference count for more.
    signature.rowWeight[i] = static_cast<float>(f);
  }
  signature.rows.spectrum = bandOf(cells);
  double energy = 0;
  for (int i = 0; i < kSignatureRows; ++i) {
    const Complex* s = signature.rows.spectrum.ptr<Complex>(i);
    for (int k = 0; k < kHarmonicCount; ++k) {
      // Weighted just as the matchers weight their sums; otherwise a signature matched with itself
      // would not score 1.
      energy += signature.rowWeight[i] * std::norm(s[k]);
    }
  }
  if (!(energy > 1e-9)) {
    why = "baseImage: no structure around the ring";
    return false;
  }
  signature.energy = energy;
  signature.wheelRadiusPx = half * toCamera;
  signature.ringInnerPx = static_cast<float>(kRingInnerOfRows * baseImage.rows) * toCamera;
  signature.ringOuterPx = static_cast<float>(kRingOuterOfRows * baseImage.rows) * toCamera;
  signature.valid = true;
  return true;
}

RingLadder ladderFor(const std::vector<const WheelSignature*>& signatures) {
  RingLadder ladder;
  float lo = 0, hi = 0;
  for (const WheelSignature* s : signatures) {
    if (s == nullptr || !s->valid) {
      continue;
    }
    // Zero stands for "none yet", so the first valid signature sets the lower end.
    lo = lo > 0 ? std::min(lo, s->ringInnerPx) : s->ringInnerPx;
    hi = std::max(hi, s->ringOuterPx);
  }
  if (!(lo > 0) || !(hi > lo)) {
    return ladder;
  }
  ladder.firstRadiusPx = lo;
  // Rounding up and adding one puts the last row at or beyond hi: with a ratio of 1.1 and hi / lo
  // = 2, ceil(7.27) + 1 = 9 rows end at 2.14 times lo.
  ladder.count = static_cast<int>(std::ceil(std::log(hi / lo) / std::log(ladder.ratio))) + 1;
  return ladder;
}

void readRingSpectra(const cv::Mat& gray, cv::Point2d centre, const RingLadder& ladder,
                     RingSpectra& out) {
  // Unusable input leaves this empty result, which matchSignature answers with a default match.
  out = RingSpectra();
  if (gray.empty() || gray.type() != CV_8UC1 || ladder.count <= 0 || !std::isfinite(centre.x) ||
      !std::isfinite(centre.y)) {
    return;
  }
  const SubAngleTables& tables = subAngles();
  const float cx = static_cast<float>(centre.x), cy = static_cast<float>(centre.y);
  // Each row covers the radii from r / halfStep to r * halfStep, so the bands of neighbouring rows
  // meet without a gap.
  const float halfStep = std::sqrt(ladder.ratio);
  cv::Mat cells(ladder.count, kRingCells, CV_32F);
  out.radiusPx.resize(ladder.count);
  out.meanGrey.resize(ladder.count);
  out.greyVariance.resize(ladder.count);
  const int maxX = gray.cols - 1, maxY = gray.rows - 1;
  for (int j = 0; j < ladder.count; ++j) {
    const float r = ladder.radius(j);
    const int na = subSamples(r * static_cast<float>(2 * CV_PI / kRingCells));
    const int nr = subSamples(r * (halfStep - 1.0f / halfStep));
    float radii[kMaxSubSamples];
    for (int t = 0; t < nr; ++t) {
      // One read lies at r itself; two lie at r * halfStep^-0.5 and r * halfStep^0.5.
      radii[t] = r * std::pow(halfStep, 2.0f * (t + 0.5f) / nr - 1.0f);
    }
    const float* cs = tables.cosine[na].data();
    const float* sn = tables.sine[na].data();
    float* row = cells.ptr<float>(j);
    double sum = 0, sumSq = 0;
    for (int c = 0; c < kRingCells; ++c) {
      int acc = 0;
      for (int s = 0; s < na; ++s) {
        const float co = cs[c * na + s], si = sn[c * na + s];
        for (int t = 0; t < nr; ++t) {
          // Nearest pixel: rounding of a non-negative coordinate after the clamp.
          const float x = std::clamp(cx + radii[t] * co, 0.0f, static_cast<float>(maxX));
          const float y = std::clamp(cy - radii[t] * si, 0.0f, static_cast<float>(maxY));
          acc += gray.ptr<uchar>(static_cast<int>(y + 0.5f))[static_cast<int>(x + 0.5f)];
        }
      }
      row[c] = static_cast<float>(acc) / static_cast<float>(na * nr);
      sum += row[c];
      sumSq += static_cast<double>(row[c]) * row[c];
    }
    const double mean = sum / kRingCells;
    out.radiusPx[j] = r;
    out.meanGrey[j] = static_cast<float>(mean);
    // Rounding can take the difference slightly below zero on an even ring, hence the floor.
    out.greyVariance[j] = static_cast<float>(std::max(0.0, sumSq / kRingCells - mean * mean));
  }
  out.spectrum = bandOf(cells);
}

SignatureMatch matchSignature(const WheelSignature& model, const RingSpectra& image,
                              const RingLadder& ladder) {
  if (!model.valid || image.spectrum.empty() || ladder.count != image.spectrum.rows) {
    return {};
  }
  // The teach run's standardisation over its ring, measured on the image's rows.
  double wSum = 0, mean = 0;
  for (int j = 0; j < ladder.count; ++j) {
    const float r = image.radiusPx[j];
    if (r >= model.ringInnerPx && r <= model.ringOuterPx) {
      wSum += r;
      mean += r * image.meanGrey[j];
    }
  }
  if (!(wSum > 0)) {
    return {};
  }
  mean /= wSum;
  double var = 0;
  for (int j = 0; j < ladder.count; ++j) {
    const float r = image.radiusPx[j];
    if (r >= model.ringInnerPx && r <= model.ringOuterPx) {
      const double d = image.meanGrey[j] - mean;
      // Variance within the row plus the squared distance of its mean from the ring's: two equally
      // weighted even rows of grey 90 and 110 give 100, so sd is 10.
      var += r * (image.greyVariance[j] + d * d);
    }
  }
  const double sd = std::sqrt(var / wSum);
  if (!(sd > 1e-6)) {
    return {};
  }
  std::vector<std::complex<double>> cross(kHarmonicCount);
  double imageEnergy = 0;
  for (int i = 0; i < model.rows.spectrum.rows; ++i) {
    const float t = ladder.rowOf(model.rows.radiusPx[i]);
    const int j0 = static_cast<int>(std::floor(t));
    // Interpolation needs the row above as well, so a radius on the ladder's last row is skipped
    // too.
    if (!(t >= 0) || j0 + 1 >= ladder.count) {
      continue;  // missing row: its model energy stays in the denominator
    }
    const float a = t - j0;
    const double rowMean = image.meanGrey[j0] * (1 - a) + image.meanGrey[j0 + 1] * a;
    // Standardised level of the row, which the teach run divided each radius by.
    const double level = std::max(kStandardMean + kStandardDev * (rowMean - mean) / sd, 10.0);
    const float gain = static_cast<float>(kStandardDev / sd / level);
    const Complex* lo = image.spectrum.ptr<Complex>(j0);
    const Complex* hi = image.spectrum.ptr<Complex>(j0 + 1);
    const Complex* m = model.rows.spectrum.ptr<Complex>(i);
    const double w = model.rowWeight[i];
    for (int k = 0; k < kHarmonicCount; ++k) {
      // Blending spectra equals blending the rows themselves, as the transform is linear and rows
      // start at the same angle.
      const Complex v = (lo[k] * (1 - a) + hi[k] * a) * gain;
      cross[k] += w * std::complex<double>(m[k] * std::conj(v));
      imageEnergy += w * std::norm(v);
    }
  }
  return bestRotation(cross, model.energy, imageEnergy);
}

namespace {

// a against b read at a's radii (linear in radius between b's rows).
SignatureMatch oneWay(const WheelSignature& a, const WheelSignature& b) {
  std::vector<std::complex<double>> cross(kHarmonicCount);
  double energyB = 0;
  const std::vector<float>& rb = b.rows.radiusPx;
  for (int i = 0; i < a.rows.spectrum.rows; ++i) {
    const float r = a.rows.radiusPx[i];
    // A row outside b's radii adds nothing to the sums, yet a.energy still counts it, so poor
    // overlap lowers the score.
    if (r < rb.front() || r > rb.back()) {
      continue;
    }
    // upper_bound finds the first larger radius, and the row before it is the lower neighbour.
    // When r equals the last radius, the limit picks the last pair and t becomes 1.
    const int j0 =
        std::min(static_cast<int>(std::upper_bound(rb.begin(), rb.end(), r) - rb.begin()) - 1,
                 static_cast<int>(rb.size()) - 2);
    const float t = (r - rb[j0]) / (rb[j0 + 1] - rb[j0]);
    const Complex* lo = b.rows.spectrum.ptr<Complex>(j0);
    const Complex* hi = b.rows.spectrum.ptr<Complex>(j0 + 1);
    const Complex* m = a.rows.spectrum.ptr<Complex>(i);
    const double w = a.rowWeight[i];
    for (int k = 0; k < kHarmonicCount; ++k) {
      const Complex v = lo[k] * (1 - t) + hi[k] * t;
      cross[k] += w * std::complex<double>(m[k] * std::conj(v));
      energyB += w * std::norm(v);
    }
  }
  return bestRotation(cross, a.energy, energyB);
}

}  // namespace

SignatureMatch matchSignatures(const WheelSignature& a, const WheelSignature& b) {
  if (!a.valid || !b.valid) {
    return {};
  }
  const SignatureMatch ab = oneWay(a, b);
  const SignatureMatch ba = oneWay(b, a);
  SignatureMatch m;
  // Each direction reads at its own radii and weights, so the two scores can differ; their mean
  // does not depend on the order of the arguments.
  m.score = 0.5 * (ab.score + ba.score);
  // Taken from one direction only, because the other measures the opposite turn: averaging 30 and
  // 330 would give 180.
  m.rotationDeg = ab.rotationDeg;
  return m;
}

}  // namespace hubvalve
