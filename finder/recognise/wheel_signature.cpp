#include "finder/recognise/wheel_signature.h"

#include "finder/recognise/wheel_frame.h"
#include "finder/store/taught_model.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numeric>

namespace hubvalve {
namespace {

constexpr double kCellDeg = 360.0 / kRingCells;
constexpr double kRingInnerOfRows = 0.178;  // the teach run's ring, in rows of baseImage
constexpr double kRingOuterOfRows = 0.425;
// Signature rows keep clear of the ring's edges, where the teach run's radial
// division mixes in bins without support.
constexpr double kFirstRowOfHalf = 0.38;
constexpr double kLastRowOfHalf = 0.83;
constexpr float kFlatLevel = 125.0f;  // level the teach run flattens each radius to
constexpr double kStandardMean = 127.0, kStandardDev = 20.0;
constexpr int kMaxSubSamples = 2;
// Bright shares a row's width is read from (either level at least this share of the turn).
constexpr float kMinBrightShare = 0.08f;
// Least spread of a row over its cells' noise for its bright share to count.
constexpr float kMinSpreadToNoise = 8.0f;
constexpr float kSubSampleSpacingPx = 2.0f;  // camera pixels between the reads of a cell

using Complex = std::complex<float>;

// Cosines and sines of n sub-angles a cell, for n = 1 .. kMaxSubSamples: entry
// c * n + s lies at (c + (s + 0.5) / n - 0.5) cells.
struct SubAngleTables {
  std::array<std::vector<float>, kMaxSubSamples + 1> cosine, sine;
  SubAngleTables() {
    for (int n = 1; n <= kMaxSubSamples; ++n) {
      cosine[n].resize(static_cast<size_t>(kRingCells) * n);
      sine[n].resize(cosine[n].size());
      for (int c = 0; c < kRingCells; ++c) {
        for (int s = 0; s < n; ++s) {
          const double a = (c + (s + 0.5) / n - 0.5) * kCellDeg * CV_PI / 180.0;
          cosine[n][c * n + s] = static_cast<float>(std::cos(a));
          sine[n][c * n + s] = static_cast<float>(std::sin(a));
        }
      }
    }
  }
};

const SubAngleTables& subAngles() {
  // Never freed: a floors derivation may still read it while the process exits.
  static const SubAngleTables& tables = *new SubAngleTables;
  return tables;
}

int subSamples(float extentPx) {
  return std::clamp(static_cast<int>(std::ceil(extentPx / kSubSampleSpacingPx)), 1, kMaxSubSamples);
}

// Keeps harmonics kFirstHarmonic.. of each row of `cells` (rows x kRingCells, CV_32F).
cv::Mat bandOf(const cv::Mat& cells) {
  cv::Mat full;
  cv::dft(cells, full, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
  return full.colRange(kFirstHarmonic, kFirstHarmonic + kHarmonicCount).clone();
}

// The row's bright share and spread (RingSpectra::brightShare), once the
// harmonics below kFirstHarmonic are taken out (the light's slope across the
// wheel would otherwise set the percentiles of a low-contrast row). Between
// cell centres the row is taken as linear, so the share moves smoothly with the edges.
void brightShareOf(const float* raw, float& share, float& spread, float& runs) {
  const SubAngleTables& tables = subAngles();
  std::array<float, kRingCells> row;
  std::copy(raw, raw + kRingCells, row.begin());
  for (int h = 1; h < kFirstHarmonic; ++h) {
    double re = 0, im = 0;
    for (int c = 0; c < kRingCells; ++c) {
      const size_t t = static_cast<size_t>(h * c % kRingCells);
      re += raw[c] * tables.cosine[1][t];
      im += raw[c] * tables.sine[1][t];
    }
    const float a = static_cast<float>(2 * re / kRingCells),
                b = static_cast<float>(2 * im / kRingCells);
    for (int c = 0; c < kRingCells; ++c) {
      const size_t t = static_cast<size_t>(h * c % kRingCells);
      row[static_cast<size_t>(c)] -= a * tables.cosine[1][t] + b * tables.sine[1][t];
    }
  }
  const float* cells = row.data();
  std::array<float, kRingCells> v = row;
  const auto lo = v.begin() + kRingCells / 10;
  const auto hi = v.begin() + kRingCells - 1 - kRingCells / 10;
  std::nth_element(v.begin(), lo, v.end());
  const float dark = *lo;
  std::nth_element(v.begin(), hi, v.end());
  const float bright = *hi;
  spread = bright - dark;
  share = 0;
  runs = 0;
  // The cells' own noise, from neighbour differences (median |a - b| of two
  // independent normal cells is 0.954 sigma): a row whose spread is not well
  // above it holds no spoke edges to measure.
  std::array<float, kRingCells> step;
  for (int k = 0; k < kRingCells; ++k) {
    step[static_cast<size_t>(k)] = std::abs(cells[(k + 1) % kRingCells] - cells[k]);
  }
  std::nth_element(step.begin(), step.begin() + kRingCells / 2, step.end());
  const float noise = step[kRingCells / 2] / 0.954f;
  if (!(spread > 0) || spread < kMinSpreadToNoise * noise) {
    spread = 0;
    return;
  }
  const float level = 0.5f * (dark + bright);
  double sum = 0;
  for (int k = 0; k < kRingCells; ++k) {
    const float a = cells[k], b = cells[(k + 1) % kRingCells];
    runs += a < level && b >= level ? 1.0f : 0.0f;
    if (a >= level && b >= level) {
      sum += 1;
    } else if (a >= level || b >= level) {
      const double t = (level - a) / (b - a);
      sum += a >= level ? t : 1 - t;
    }
  }
  share = static_cast<float>(sum / kRingCells);
}

float bilinear(const cv::Mat& img, float x, float y) {
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto at = [&](int xx, int yy) {
    xx = std::clamp(xx, 0, img.cols - 1);
    yy = std::clamp(yy, 0, img.rows - 1);
    return img.at<float>(yy, xx);
  };
  const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
  const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// The forward transform of one line of kRingCells cells (cv::dft's sign:
// X_d = sum_k x_k e^(-2 pi i k d / N)), radix 2 with its twiddles and order
// made once: cv::dft builds its plan and buffers on every call, which was
// most of the time a library's models took to match. Double throughout.
class LineTransform {
 public:
  static_assert((kRingCells & (kRingCells - 1)) == 0, "a power of two");
  LineTransform() {
    int bits = 0;
    while ((1 << bits) < kRingCells) {
      ++bits;
    }
    for (int i = 0; i < kRingCells; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) {
        r |= ((i >> b) & 1) << (bits - 1 - b);
      }
      reversed_[i] = r;
    }
    for (int m = 0; m < kRingCells / 2; ++m) {
      const double a = -2.0 * CV_PI * m / kRingCells;
      cos_[m] = std::cos(a);
      sin_[m] = std::sin(a);
    }
  }
  // In place; re and im hold kRingCells values each.
  void forward(std::array<double, kRingCells>& re, std::array<double, kRingCells>& im) const {
    for (int i = 0; i < kRingCells; ++i) {
      const int j = reversed_[i];
      if (j > i) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    for (int len = 2; len <= kRingCells; len <<= 1) {
      const int half = len / 2;
      const int step = kRingCells / len;
      for (int i = 0; i < kRingCells; i += len) {
        for (int j = 0; j < half; ++j) {
          const double wr = cos_[j * step], wi = sin_[j * step];
          const int a = i + j, b = a + half;
          const double vr = re[b] * wr - im[b] * wi;
          const double vi = re[b] * wi + im[b] * wr;
          re[b] = re[a] - vr;
          im[b] = im[a] - vi;
          re[a] += vr;
          im[a] += vi;
        }
      }
    }
  }

 private:
  std::array<int, kRingCells> reversed_{};
  std::array<double, kRingCells / 2> cos_{}, sin_{};
};

const LineTransform& lineTransform() {
  // Never freed, as the sub-angle tables.
  static const LineTransform& transform = *new LineTransform;
  return transform;
}

// The correlation of two band spectra over all rotations; best of them.
SignatureMatch bestRotation(const std::array<double, kHarmonicCount>& crossRe,
                            const std::array<double, kHarmonicCount>& crossIm, double energyA,
                            double energyB) {
  SignatureMatch m;
  if (!(energyA > 0) || !(energyB > 0)) {
    return m;
  }
  std::array<double, kRingCells> corr{}, im{};
  for (int k = 0; k < kHarmonicCount; ++k) {
    corr[kFirstHarmonic + k] = crossRe[k];
    im[kFirstHarmonic + k] = crossIm[k];
  }
  lineTransform().forward(corr, im);
  int best = 0;
  double bestValue = -1e300;
  for (int d = 0; d < kRingCells; ++d) {
    if (corr[d] > bestValue) {
      bestValue = corr[d];
      best = d;
    }
  }
  const double left = corr[(best + kRingCells - 1) % kRingCells];
  const double right = corr[(best + 1) % kRingCells];
  const double bend = left - 2 * bestValue + right;
  const double shift = bend < 0 ? 0.5 * (left - right) / bend : 0.0;
  m.score = std::clamp(bestValue / std::sqrt(energyA * energyB), -1.0, 1.0);
  m.rotationDeg = std::fmod((best + shift) * kCellDeg + 360.0, 360.0);
  return m;
}

}  // namespace

float RingLadder::radius(int j) const {
  return firstRadiusPx * std::pow(ratio, static_cast<float>(j));
}

float RingLadder::rowOf(float radiusPx) const {
  if (!(radiusPx > 0) || !(firstRadiusPx > 0)) {
    return -1.0f;
  }
  return std::log(radiusPx / firstRadiusPx) / std::log(ratio);
}

bool makeWheelSignature(const cv::Mat& baseImage, cv::Size teachImageSize,
                        WheelSignature& signature, std::string& why, int spokeCount) {
  signature = WheelSignature();
  if (baseImage.empty() || baseImage.type() != CV_32FC1) {
    why = "baseImage: no 32-bit float image";
    return false;
  }
  if (baseImage.rows < 32 || baseImage.cols < 32 || teachImageSize.width <= 0) {
    why = "baseImage: smaller than 32 x 32";
    return false;
  }
  if (!cv::checkRange(baseImage)) {
    why = "baseImage: values not finite";
    return false;
  }
  const float toCamera = static_cast<float>(teachImageSize.width) / kTeachRunWorkingWidth;
  const float half = 0.5f * baseImage.rows;
  // The cut-out's centre lies a quarter pixel before its middle on average
  // (the crop truncates both its corner and its size).
  const float cx = 0.5f * baseImage.cols - 0.25f, cy = 0.5f * baseImage.rows - 0.25f;
  const SubAngleTables& tables = subAngles();

  cv::Mat cells(kSignatureRows, kRingCells, CV_32F);
  signature.rows.radiusPx.resize(kSignatureRows);
  signature.rows.brightShare.resize(kSignatureRows);
  signature.rows.brightSpread.resize(kSignatureRows);
  signature.rows.brightRuns.resize(kSignatureRows);
  signature.rowWeight.resize(kSignatureRows);
  for (int i = 0; i < kSignatureRows; ++i) {
    const double f =
        kFirstRowOfHalf + (kLastRowOfHalf - kFirstRowOfHalf) * i / (kSignatureRows - 1);
    const float r = static_cast<float>(f * half);
    const int n = subSamples(r * static_cast<float>(2 * CV_PI / kRingCells));
    float* row = cells.ptr<float>(i);
    for (int c = 0; c < kRingCells; ++c) {
      float sum = 0;
      for (int s = 0; s < n; ++s) {
        const size_t t = static_cast<size_t>(c) * n + s;
        sum += bilinear(baseImage, cx + r * tables.cosine[n][t], cy - r * tables.sine[n][t]);
      }
      row[c] = sum / n / kFlatLevel - 1.0f;
    }
    // Spoke widths from the rows as read, as the image's (spokeWidthDistance).
    brightShareOf(row, signature.rows.brightShare[i], signature.rows.brightSpread[i],
                  signature.rows.brightRuns[i]);
    if (spokeCount > 0) {
      toWheelFrame(row, nullptr, kRingCells, static_cast<double>(kRingCells) / spokeCount);
    }
    signature.rows.radiusPx[i] = r * toCamera;
    signature.rowWeight[i] = static_cast<float>(f);
  }
  signature.rows.spectrum = bandOf(cells);
  double energy = 0;
  for (int i = 0; i < kSignatureRows; ++i) {
    const Complex* s = signature.rows.spectrum.ptr<Complex>(i);
    for (int k = 0; k < kHarmonicCount; ++k) {
      energy += signature.rowWeight[i] * std::norm(s[k]);
    }
  }
  if (!(energy > 1e-9)) {
    why = "baseImage: no structure around the ring";
    return false;
  }
  signature.energy = energy;
  signature.spokeCount = std::max(0, spokeCount);
  signature.wheelRadiusPx = half * toCamera;
  signature.cameraPerTeachPx = toCamera;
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
    lo = lo > 0 ? std::min(lo, s->ringInnerPx) : s->ringInnerPx;
    hi = std::max(hi, s->ringOuterPx);
  }
  if (!(lo > 0) || !(hi > lo)) {
    return ladder;
  }
  ladder.firstRadiusPx = lo;
  ladder.count = static_cast<int>(std::ceil(std::log(hi / lo) / std::log(ladder.ratio))) + 1;
  return ladder;
}

void readRingSpectra(const cv::Mat& gray, cv::Point2d centre, const RingLadder& ladder,
                     RingSpectra& out) {
  out = RingSpectra();
  if (gray.empty() || gray.type() != CV_8UC1 || ladder.count <= 0 || !std::isfinite(centre.x) ||
      !std::isfinite(centre.y)) {
    return;
  }
  const SubAngleTables& tables = subAngles();
  const float cx = static_cast<float>(centre.x), cy = static_cast<float>(centre.y);
  const float halfStep = std::sqrt(ladder.ratio);
  cv::Mat cells(ladder.count, kRingCells, CV_32F);
  out.radiusPx.resize(ladder.count);
  out.meanGrey.resize(ladder.count);
  out.greyVariance.resize(ladder.count);
  out.brightShare.resize(ladder.count);
  out.brightSpread.resize(ladder.count);
  out.brightRuns.resize(ladder.count);
  const int maxX = gray.cols - 1, maxY = gray.rows - 1;
  for (int j = 0; j < ladder.count; ++j) {
    const float r = ladder.radius(j);
    const int na = subSamples(r * static_cast<float>(2 * CV_PI / kRingCells));
    const int nr = subSamples(r * (halfStep - 1.0f / halfStep));
    float radii[kMaxSubSamples];
    for (int t = 0; t < nr; ++t) {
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
    out.greyVariance[j] = static_cast<float>(std::max(0.0, sumSq / kRingCells - mean * mean));
    brightShareOf(row, out.brightShare[j], out.brightSpread[j], out.brightRuns[j]);
  }
  out.spectrum = bandOf(cells);
  out.cells = cells;
}

RingSpectra ringInWheelFrame(const RingSpectra& ring, int spokeCount) {
  RingSpectra out = ring;
  if (spokeCount <= 0 || ring.cells.empty() || ring.cells.cols != kRingCells) {
    return out;
  }
  cv::Mat cells = ring.cells.clone();
  for (int j = 0; j < cells.rows; ++j) {
    float* row = cells.ptr<float>(j);
    toWheelFrame(row, nullptr, kRingCells, static_cast<double>(kRingCells) / spokeCount);
  }
  out.spectrum = bandOf(cells);
  out.cells = cells;
  return out;
}

RingFrames::Frame& RingFrames::frameFor(const WheelSignature& model) {
  if (model.spokeCount <= 0 || raw_.ring.cells.empty()) {
    return raw_;
  }
  for (Frame& frame : frames_) {
    if (frame.spokeCount == model.spokeCount) {
      return frame;
    }
  }
  Frame& frame = frames_.emplace_back();
  frame.spokeCount = model.spokeCount;
  frame.ring = ringInWheelFrame(raw_.ring, model.spokeCount);
  return frame;
}

const BoundRing& RingFrames::boundFor(const WheelSignature& model) {
  Frame& frame = frameFor(model);
  if (!frame.bound) {
    frame.bound = std::make_unique<BoundRing>(makeBoundRing(frame.ring));
  }
  return *frame.bound;
}

SignatureMatch matchSignature(const WheelSignature& model, const RingSpectra& image,
                              const RingLadder& ladder) {
  return matchSignatureAt(model, image, ladder, 1.0);
}

namespace {

// The cross spectrum of `model` drawn `scale` times as large against the ring,
// and the ring's weighted energy over the compared harmonics; false when the
// ring cannot be compared at that scale.
struct CrossSpectrum {
  std::array<double, kHarmonicCount> re{}, im{};
  double imageEnergy = 0;
};

bool crossAt(const WheelSignature& model, const RingSpectra& image, const RingLadder& ladder,
             double scale, CrossSpectrum& out) {
  if (!model.valid || image.spectrum.empty() || ladder.count != image.spectrum.rows ||
      !(scale > 0) || !std::isfinite(scale)) {
    return false;
  }
  const float s = static_cast<float>(scale);
  const float ringInner = model.ringInnerPx * s, ringOuter = model.ringOuterPx * s;
  // The teach run's standardisation over its ring, measured on the image's rows.
  double wSum = 0, mean = 0;
  for (int j = 0; j < ladder.count; ++j) {
    const float r = image.radiusPx[j];
    if (r >= ringInner && r <= ringOuter) {
      wSum += r;
      mean += r * image.meanGrey[j];
    }
  }
  if (!(wSum > 0)) {
    return false;
  }
  mean /= wSum;
  double var = 0;
  for (int j = 0; j < ladder.count; ++j) {
    const float r = image.radiusPx[j];
    if (r >= ringInner && r <= ringOuter) {
      const double d = image.meanGrey[j] - mean;
      var += r * (image.greyVariance[j] + d * d);
    }
  }
  const double sd = std::sqrt(var / wSum);
  if (!(sd > 1e-6)) {
    return false;
  }
  std::array<double, kHarmonicCount>& crossRe = out.re;
  std::array<double, kHarmonicCount>& crossIm = out.im;
  double& imageEnergy = out.imageEnergy;
  for (int i = 0; i < model.rows.spectrum.rows; ++i) {
    const float t = ladder.rowOf(model.rows.radiusPx[i] * s);
    const int j0 = static_cast<int>(std::floor(t));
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
    const float b = 1 - a;
    // The complex products written out term by term, in the order std::complex
    // takes them, without its check for infinities (the spectra are finite):
    // the same sums, several times as fast over a library's models and scales.
    for (int k = 0; k < kHarmonicCount; ++k) {
      const float vr = (lo[k].real() * b + hi[k].real() * a) * gain;
      const float vi = (lo[k].imag() * b + hi[k].imag() * a) * gain;
      const float mr = m[k].real(), mi = m[k].imag();
      const float nvi = -vi;
      crossRe[k] += w * static_cast<double>(mr * vr - mi * nvi);
      crossIm[k] += w * static_cast<double>(mr * nvi + mi * vr);
      imageEnergy += w * static_cast<double>(vr * vr + vi * vi);
    }
  }
  return true;
}

}  // namespace

SignatureMatch matchSignatureAt(const WheelSignature& model, const RingSpectra& image,
                                const RingLadder& ladder, double scale) {
  CrossSpectrum cross;
  return crossAt(model, image, ladder, scale, cross)
             ? bestRotation(cross.re, cross.im, model.energy, cross.imageEnergy)
             : SignatureMatch();
}

double signatureScoreBound(const WheelSignature& model, const RingSpectra& image,
                           const RingLadder& ladder) {
  return signatureScoreBound(makeBoundPlan(model, ladder), makeBoundRing(image));
}

BoundPlan makeBoundPlan(const WheelSignature& model, const RingLadder& ladder) {
  BoundPlan plan;
  const cv::Mat& spectrum = model.rows.spectrum;
  const int rows = spectrum.rows;
  if (!model.valid || ladder.count <= 0 || spectrum.type() != CV_32FC2 ||
      spectrum.cols != kHarmonicCount || rows > kSignatureRows ||
      model.rows.radiusPx.size() != static_cast<size_t>(rows) ||
      model.rowWeight.size() != static_cast<size_t>(rows)) {
    return plan;
  }
  plan.valid = true;
  plan.ladderRows = ladder.count;
  plan.energy = model.energy;
  plan.weight = model.rowWeight;
  plan.re.assign(static_cast<size_t>(rows) * kBoundLanes, 0.0f);
  plan.im.assign(plan.re.size(), 0.0f);
  for (int i = 0; i < rows; ++i) {
    const Complex* m = spectrum.ptr<Complex>(i);
    for (int h = 0; h < kHarmonicCount; ++h) {
      plan.re[static_cast<size_t>(i) * kBoundLanes + h] = m[h].real();
      plan.im[static_cast<size_t>(i) * kBoundLanes + h] = m[h].imag();
    }
  }
  // The leading harmonics, by the model's weighted energy at each.
  std::array<double, kHarmonicCount> byHarmonic{};
  for (int i = 0; i < rows; ++i) {
    const Complex* m = spectrum.ptr<Complex>(i);
    for (int h = 0; h < kHarmonicCount; ++h) {
      byHarmonic[h] += model.rowWeight[i] * std::norm(std::complex<double>(m[h]));
    }
  }
  std::array<int, kHarmonicCount> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return byHarmonic[a] > byHarmonic[b]; });
  const double total = std::accumulate(byHarmonic.begin(), byHarmonic.end(), 0.0);
  double held = 0;
  for (int h : order) {
    if (held >= kLeadingEnergyShare * total ||
        static_cast<int>(plan.leading.size()) == kMostLeadingHarmonics) {
      plan.offLeadEnergy += byHarmonic[h];
    } else {
      plan.leading.push_back(h);
      held += byHarmonic[h];
    }
  }
  const size_t lead = plan.leading.size();
  plan.leadRe.resize(static_cast<size_t>(rows) * lead);
  plan.leadIm.resize(plan.leadRe.size());
  for (int i = 0; i < rows; ++i) {
    const Complex* m = spectrum.ptr<Complex>(i);
    for (size_t l = 0; l < lead; ++l) {
      plan.leadRe[i * lead + l] = m[plan.leading[l]].real();
      plan.leadIm[i * lead + l] = m[plan.leading[l]].imag();
    }
  }
  // The rows and ring as crossAt places them at each scale of the search.
  for (int k = -kScaleSearchSteps; k <= kScaleSearchSteps; ++k) {
    BoundPlan::AtScale at;
    at.scale = static_cast<float>(std::pow(static_cast<double>(ladder.ratio), k));
    const float ringInner = model.ringInnerPx * at.scale, ringOuter = model.ringOuterPx * at.scale;
    at.ringFirst = 0;
    while (at.ringFirst < ladder.count && !(ladder.radius(at.ringFirst) >= ringInner)) {
      ++at.ringFirst;
    }
    at.ringLast = at.ringFirst - 1;
    while (at.ringLast + 1 < ladder.count && ladder.radius(at.ringLast + 1) <= ringOuter) {
      ++at.ringLast;
    }
    at.row.assign(static_cast<size_t>(rows), -1);
    at.fraction.assign(static_cast<size_t>(rows), 0.0f);
    for (int i = 0; i < rows; ++i) {
      const float t = ladder.rowOf(model.rows.radiusPx[i] * at.scale);
      const int j0 = static_cast<int>(std::floor(t));
      if (t >= 0 && j0 + 1 < ladder.count) {
        at.row[i] = j0;
        at.fraction[i] = t - j0;
      }
    }
    plan.scales.push_back(std::move(at));
  }
  return plan;
}

BoundRing makeBoundRing(const RingSpectra& ring) {
  BoundRing out;
  const cv::Mat& spectrum = ring.spectrum;
  const size_t rows = static_cast<size_t>(spectrum.rows);
  if (spectrum.empty() || spectrum.type() != CV_32FC2 || spectrum.cols != kHarmonicCount ||
      ring.radiusPx.size() != rows || ring.meanGrey.size() != rows ||
      ring.greyVariance.size() != rows) {
    return out;
  }
  out.rows = spectrum.rows;
  out.meanGrey = ring.meanGrey;
  out.ringSums.assign(rows + 1, {0.0, 0.0, 0.0});
  for (size_t j = 0; j < rows; ++j) {
    const double r = ring.radiusPx[j], grey = ring.meanGrey[j];
    out.ringSums[j + 1] = {out.ringSums[j][0] + r, out.ringSums[j][1] + r * grey,
                           out.ringSums[j][2] + r * (ring.greyVariance[j] + grey * grey)};
  }
  out.re.assign(rows * kBoundLanes, 0.0f);
  out.im.assign(out.re.size(), 0.0f);
  out.energy.assign(rows, 0.0);
  out.nextEnergy.assign(rows, 0.0);
  for (int j = 0; j < out.rows; ++j) {
    const Complex* v = spectrum.ptr<Complex>(j);
    const Complex* next = j + 1 < out.rows ? spectrum.ptr<Complex>(j + 1) : nullptr;
    for (int h = 0; h < kHarmonicCount; ++h) {
      out.re[static_cast<size_t>(j) * kBoundLanes + h] = v[h].real();
      out.im[static_cast<size_t>(j) * kBoundLanes + h] = v[h].imag();
      out.energy[j] += std::norm(std::complex<double>(v[h]));
      if (next != nullptr) {
        out.nextEnergy[j] +=
            (std::complex<double>(v[h]) * std::conj(std::complex<double>(next[h]))).real();
      }
    }
  }
  return out;
}

namespace {

// The model's rows at one scale of the search as the bound compares them:
// where each lies in the ring's and the model's arrays, and its shares of the
// ladder rows below and above with the row's weight and gain in them.
struct RowsAtScale {
  std::array<size_t, kSignatureRows> imageAt, modelRow;
  std::array<float, kSignatureRows> lower, upper;
  std::array<float, kSignatureRows> inverseWeight;  // 0 for a row that weighs nothing
  int used = 0;
  double imageEnergy = 0;  // the interpolated rows' weighted energy, from the ring's row energies
};

// false when the ring cannot be compared at this scale.
bool rowsAtScale(const BoundPlan& model, const BoundRing& ring, const BoundPlan::AtScale& at,
                 RowsAtScale& out) {
  // The ring's mean grey and spread from the running sums (ringLevel's
  // figures to rounding), and the standardising gain a row with one division.
  if (at.ringLast < at.ringFirst) {
    return false;
  }
  const std::array<double, 3>& below = ring.ringSums[static_cast<size_t>(at.ringFirst)];
  const std::array<double, 3>& above = ring.ringSums[static_cast<size_t>(at.ringLast) + 1];
  const double wSum = above[0] - below[0];
  if (!(wSum > 0)) {
    return false;
  }
  const double mean = (above[1] - below[1]) / wSum;
  const double sd = std::sqrt(std::max(0.0, (above[2] - below[2]) / wSum - mean * mean));
  if (!(sd > 1e-6)) {
    return false;
  }
  const double toLevel = kStandardDev / sd;
  out.used = 0;
  out.imageEnergy = 0;
  const int rows = static_cast<int>(model.weight.size());
  for (int i = 0; i < rows; ++i) {
    const int j0 = at.row[i];
    if (j0 < 0) {
      continue;  // missing row: its model energy stays in the denominator
    }
    const float a = at.fraction[i], b = 1 - a;
    const double rowMean = ring.meanGrey[j0] * b + ring.meanGrey[j0 + 1] * a;
    const float gain =
        static_cast<float>(toLevel / std::max(kStandardMean + toLevel * (rowMean - mean), 10.0));
    const double w = model.weight[i];
    const int u = out.used++;
    out.imageAt[u] = static_cast<size_t>(j0) * kBoundLanes;
    out.modelRow[u] = static_cast<size_t>(i);
    out.inverseWeight[u] = model.weight[i] > 0 ? 1.0f / model.weight[i] : 0.0f;
    out.lower[u] = static_cast<float>(w) * gain * b;
    out.upper[u] = static_cast<float>(w) * gain * a;
    out.imageEnergy +=
        w * gain * gain *
        (static_cast<double>(b) * b * ring.energy[j0] +
         static_cast<double>(a) * a * ring.energy[j0 + 1] + 2.0 * a * b * ring.nextEnergy[j0]);
  }
  return out.imageEnergy > 0;
}

// Harmonics a block of the bound's compare: two SSE registers a sum.
constexpr int kBoundBlock = 8;
static_assert(kBoundLanes % kBoundBlock == 0, "whole blocks");

// sum_k |C_k| over every harmonic: |sum_k C_k e^(-i k d)| <= sum_k |C_k| at
// every rotation d. A block of harmonics at a time over the rows, its sums
// held in registers; the padding's lanes add 0.
double crossMagnitudes(const BoundPlan& model, const BoundRing& ring, const RowsAtScale& r) {
  double magnitudes = 0;
  for (int block = 0; block < kBoundLanes; block += kBoundBlock) {
    std::array<float, kBoundBlock> crossRe{}, crossIm{};
    for (int u = 0; u < r.used; ++u) {
      const float* loRe = ring.re.data() + r.imageAt[u] + block;
      const float* loIm = ring.im.data() + r.imageAt[u] + block;
      const float* hiRe = loRe + kBoundLanes;
      const float* hiIm = loIm + kBoundLanes;
      const float* mRe = model.re.data() + r.modelRow[u] * kBoundLanes + block;
      const float* mIm = model.im.data() + r.modelRow[u] * kBoundLanes + block;
      const float lo = r.lower[u], hi = r.upper[u];
      for (int h = 0; h < kBoundBlock; ++h) {
        const float vr = loRe[h] * lo + hiRe[h] * hi;
        const float vi = loIm[h] * lo + hiIm[h] * hi;
        crossRe[h] += mRe[h] * vr + mIm[h] * vi;
        crossIm[h] += mIm[h] * vr - mRe[h] * vi;
      }
    }
    for (int h = 0; h < kBoundBlock; ++h) {
      const double re = crossRe[h], im = crossIm[h];
      magnitudes += std::sqrt(re * re + im * im);
    }
  }
  return magnitudes;
}

// The same at the leading harmonics, plus at most sqrt(model energy x image
// energy) at the others.
double leadingMagnitudes(const BoundPlan& model, const BoundRing& ring, const RowsAtScale& r) {
  const size_t lead = model.leading.size();
  std::array<float, kMostLeadingHarmonics> crossRe{}, crossIm{};
  double leadEnergy = 0;
  for (int u = 0; u < r.used; ++u) {
    const float* loRe = ring.re.data() + r.imageAt[u];
    const float* loIm = ring.im.data() + r.imageAt[u];
    const float* mRe = model.leadRe.data() + r.modelRow[u] * lead;
    const float* mIm = model.leadIm.data() + r.modelRow[u] * lead;
    const float lo = r.lower[u], hi = r.upper[u];
    float rowEnergy = 0;
    for (size_t l = 0; l < lead; ++l) {
      const int h = model.leading[l];
      const float vr = loRe[h] * lo + loRe[h + kBoundLanes] * hi;
      const float vi = loIm[h] * lo + loIm[h + kBoundLanes] * hi;
      crossRe[l] += mRe[l] * vr + mIm[l] * vi;
      crossIm[l] += mIm[l] * vr - mRe[l] * vi;
      rowEnergy += vr * vr + vi * vi;
    }
    // The shares hold the row's weight once, its energy twice.
    leadEnergy += rowEnergy * r.inverseWeight[u];
  }
  double magnitudes = 0;
  for (size_t l = 0; l < lead; ++l) {
    const double re = crossRe[l], im = crossIm[l];
    magnitudes += std::sqrt(re * re + im * im);
  }
  return magnitudes + std::sqrt(model.offLeadEnergy * std::max(0.0, r.imageEnergy - leadEnergy));
}

template <typename Magnitudes>
double boundOverScales(const BoundPlan& model, const BoundRing& ring, Magnitudes magnitudesOf) {
  if (!model.valid || ring.rows != model.ladderRows || !(model.energy > 0)) {
    return -1.0;
  }
  double bound = -1.0;
  RowsAtScale rows;
  for (const BoundPlan::AtScale& at : model.scales) {
    if (rowsAtScale(model, ring, at, rows)) {
      bound = std::max(
          bound, magnitudesOf(model, ring, rows) / std::sqrt(model.energy * rows.imageEnergy));
    }
  }
  return bound <= -1.0 ? -1.0 : std::min(1.0, bound + kScaleRefinementSlack);
}

}  // namespace

double signatureScoreBound(const BoundPlan& model, const BoundRing& ring) {
  return boundOverScales(model, ring, crossMagnitudes);
}

double quickScoreBound(const BoundPlan& model, const BoundRing& ring) {
  return boundOverScales(model, ring, leadingMagnitudes);
}

ScaledMatch matchSignatureScaled(const WheelSignature& model, const RingSpectra& image,
                                 const RingLadder& ladder) {
  constexpr int n = 2 * kScaleSearchSteps + 1;
  std::array<double, n> score;
  for (int k = 0; k < n; ++k) {
    const double s = std::pow(static_cast<double>(ladder.ratio), k - kScaleSearchSteps);
    score[k] = matchSignatureAt(model, image, ladder, s).score;
  }
  // Every scale scored before any is compared (the taught size's score was
  // once compared before it was made); ties keep the taught size, then the smaller.
  int best = kScaleSearchSteps;
  for (int k = 0; k < n; ++k) {
    if (score[k] > score[best]) {
      best = k;
    }
  }
  double at = best;
  if (best > 0 && best < n - 1) {
    const double bend = score[best - 1] - 2 * score[best] + score[best + 1];
    if (bend < 0) {
      at += std::clamp(0.5 * (score[best - 1] - score[best + 1]) / bend, -0.5, 0.5);
    }
  }
  ScaledMatch m;
  m.scale = std::pow(static_cast<double>(ladder.ratio), at - kScaleSearchSteps);
  m.match = matchSignatureAt(model, image, ladder, m.scale);
  return m;
}

double spokeWidthDistance(const WheelSignature& model, const RingSpectra& image,
                          const RingLadder& ladder, double scale) {
  const RingSpectra& m = model.rows;
  if (!model.valid || image.brightShare.size() != static_cast<size_t>(ladder.count) ||
      m.brightShare.size() != m.radiusPx.size() || m.brightRuns.size() != m.radiusPx.size() ||
      !(scale > 0)) {
    return -1;
  }
  // The image's rows at the model's radii, linear between ladder rows.
  const size_t rows = m.radiusPx.size();
  std::vector<float> share(rows, -1.f), spread(rows, 0.f);
  float modelMax = 0, imageMax = 0;
  for (size_t i = 0; i < rows; ++i) {
    modelMax = std::max(modelMax, m.brightSpread[i]);
    const float t = ladder.rowOf(m.radiusPx[i] * static_cast<float>(scale));
    const int j0 = static_cast<int>(std::floor(t));
    if (!(t >= 0) || j0 + 1 >= ladder.count) {
      continue;
    }
    const float a = t - j0;
    share[i] = image.brightShare[j0] * (1 - a) + image.brightShare[j0 + 1] * a;
    spread[i] = image.brightSpread[j0] * (1 - a) + image.brightSpread[j0 + 1] * a;
    imageMax = std::max(imageMax, spread[i]);
  }
  std::vector<double> off;
  for (size_t i = 0; i < rows; ++i) {
    // The narrower of a bright and a dark stretch at this row, baseImage pixels.
    const double narrowest = std::min(m.brightShare[i], 1.0f - m.brightShare[i]) * 2 * CV_PI *
                             m.radiusPx[i] / model.cameraPerTeachPx /
                             std::max(1.0f, m.brightRuns[i]);
    // Outside [kMinBrightShare, 1 - kMinBrightShare] the 10th and 90th
    // percentiles may both fall on one of the two levels: no width to read.
    const auto readable = [](float v) { return v >= kMinBrightShare && v <= 1 - kMinBrightShare; };
    if (!readable(share[i]) || !readable(m.brightShare[i]) || narrowest < kMinResolvedTeachPx ||
        spread[i] < kMinSpreadShare * imageMax || m.brightSpread[i] < kMinSpreadShare * modelMax) {
      continue;
    }
    const double d = std::abs(std::log(share[i] / m.brightShare[i]));
    off.push_back(d);
  }
  if (off.size() < 3) {
    return -1.0;
  }
  // The median: a row or two where the spokes end or the valve sits do not decide.
  std::nth_element(off.begin(), off.begin() + off.size() / 2, off.end());
  return off[off.size() / 2];
}

RingLadder scaleSearchLadder(const std::vector<const WheelSignature*>& signatures) {
  return widenedLadder(ladderFor(signatures), std::pow(1.03, kScaleSearchSteps) - 1.0 + 0.01);
}

RingLadder widenedLadder(const RingLadder& ladder, double margin) {
  RingLadder out = ladder;
  if (ladder.count <= 0 || !(margin > 0) || !(margin < 1)) {
    return out;
  }
  const float hi = ladder.radius(ladder.count - 1) * static_cast<float>(1 + margin);
  out.firstRadiusPx = ladder.firstRadiusPx * static_cast<float>(1 - margin);
  out.count =
      static_cast<int>(std::ceil(std::log(hi / out.firstRadiusPx) / std::log(out.ratio))) + 1;
  return out;
}

namespace {

// a against b read at a's radii (linear in radius between b's rows).
SignatureMatch oneWay(const WheelSignature& a, const WheelSignature& b) {
  std::vector<std::complex<double>> cross(kHarmonicCount);
  double energyB = 0;
  const std::vector<float>& rb = b.rows.radiusPx;
  for (int i = 0; i < a.rows.spectrum.rows; ++i) {
    const float r = a.rows.radiusPx[i];
    if (r < rb.front() || r > rb.back()) {
      continue;
    }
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
  std::array<double, kHarmonicCount> crossRe{}, crossIm{};
  for (int k = 0; k < kHarmonicCount; ++k) {
    crossRe[k] = cross[k].real();
    crossIm[k] = cross[k].imag();
  }
  return bestRotation(crossRe, crossIm, a.energy, energyB);
}

}  // namespace

SignatureMatch matchSignatures(const WheelSignature& a, const WheelSignature& b) {
  if (!a.valid || !b.valid) {
    return {};
  }
  const SignatureMatch ab = oneWay(a, b);
  const SignatureMatch ba = oneWay(b, a);
  SignatureMatch m;
  m.score = 0.5 * (ab.score + ba.score);
  m.rotationDeg = ab.rotationDeg;
  return m;
}

}  // namespace hubvalve
