#include "finder/teach_suggestion.h"

#include "finder/radial_edges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace hubvalve {

namespace {

// Where spokes and valve are searched, as fractions of the tyre radius: out
// from the hub's edge to the inside of the rim flange.
constexpr double kZoneInner = 0.30;
constexpr double kZoneOuter = 0.78;
// Rings whose angular profiles count the spokes.
constexpr double kCountRings[] = {0.36, 0.44, 0.52, 0.60, 0.68};
constexpr int kRingSamples = 1024;
// Highest harmonic looked at, and the spoke counts considered.
constexpr int kMaxHarmonic = 96;
constexpr int kMinSpokes = 3;
constexpr int kMaxSpokes = 24;
// Strip pixels per tyre radius: a valve cap of 2 % of the radius spans 5 of them.
constexpr double kStripPerRadius = 250.0;
// Valve cap radii searched, as fractions of the tyre radius (the collar adds a third).
constexpr double kValveScales[] = {0.018, 0.027, 0.040};

double wrapDeg(double a) {
  a = std::fmod(a, 360.0);
  return a < 0.0 ? a + 360.0 : a;
}

cv::Point2d polarPoint(cv::Point2d centre, double angleDeg, double radius) {
  const double a = angleDeg * CV_PI / 180.0;
  return {centre.x + radius * std::cos(a), centre.y - radius * std::sin(a)};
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

// Spoke count from the rings' power spectra (shift-free, so spokes that sweep
// round with the radius still add up): the largest count whose harmonics hold
// nearly all the periodic energy.
int countSpokes(const EdgeSignal& image, cv::Point2d centre, double tyreRadius) {
  std::vector<double> cosTable(kRingSamples), sinTable(kRingSamples);
  for (int j = 0; j < kRingSamples; ++j) {
    cosTable[j] = std::cos(2.0 * CV_PI * j / kRingSamples);
    sinTable[j] = std::sin(2.0 * CV_PI * j / kRingSamples);
  }
  std::vector<double> power(kMaxHarmonic + 1, 0.0);
  for (double ring : kCountRings) {
    const std::vector<double> f = ringProfile(image, centre, ring * tyreRadius, kRingSamples);
    for (int k = 1; k <= kMaxHarmonic; ++k) {
      double re = 0.0, im = 0.0;
      for (int j = 0; j < kRingSamples; ++j) {
        const int phase = (k * j) % kRingSamples;
        re += f[j] * cosTable[phase];
        im -= f[j] * sinTable[phase];
      }
      power[k] += re * re + im * im;
    }
  }
  std::vector<double> energy(kMaxSpokes + 1, 0.0);
  double best = 0.0;
  for (int n = kMinSpokes; n <= kMaxSpokes; ++n) {
    for (int k = n; k <= kMaxHarmonic; k += n) {
      energy[n] += power[k];
    }
    best = std::max(best, energy[n]);
  }
  if (!(best > 0.0)) {
    return 0;
  }
  // A count's multiples share its harmonics but not its fundamental: the
  // largest count within 10 % of the best is the one whose period is real.
  for (int n = kMaxSpokes; n >= kMinSpokes; --n) {
    if (energy[n] >= 0.9 * best) {
      return n;
    }
  }
  return 0;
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

Strip unwrap(const EdgeSignal& image, cv::Point2d centre, double rIn, double rOut, double step,
             int cols) {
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
        const double v = in / inArea - (all - in) / outArea;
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
cv::Point2d blobCentre(const Strip& s, const cv::Mat& asym, const Blob& b, cv::Point2d centre) {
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
  return polarPoint(centre, s.angleOf(col), s.radiusOf(row));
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
  const std::optional<WheelCircle> wheel = guess ? refineWheelCentre(gray, *guess, background, 0.0)
                                                 : findWheelCentre(gray, background, 0.0);
  if (!wheel) {
    why = guess ? "no wheel circle within 8 pixels of the given centre" : "no wheel circle found";
    return false;
  }
  out.wheel = *wheel;
  out.centreSource = guess ? CentreSource::kRefined : CentreSource::kFound;
  const cv::Point2d centre = wheel->centre;
  const double R = wheel->tyreRadiusPx;
  const EdgeSignal image(gray, nullptr);

  out.spokeCount = countSpokes(image, centre, R);
  if (out.spokeCount == 0) {
    why = "no spoke period found";
    return false;
  }
  const int n = out.spokeCount;
  const double step = std::max(1.0, R / kStripPerRadius);
  const int period = static_cast<int>(std::ceil(2.0 * CV_PI * 0.54 * R / step / n));
  const Strip strip =
      unwrap(image, centre, kZoneInner * R, kZoneOuter * R, step, std::max(1, period) * n);
  const cv::Mat asym = asymmetry(strip, n);
  const std::vector<Blob> blobs = compactFeatures(strip, asym, R);
  for (const Blob& b : blobs) {
    ValveCandidate v;
    v.circle.centre = blobCentre(strip, asym, b, centre);
    v.circle.radiusPx = 1.1 * b.scale;
    const cv::Point2d d = v.circle.centre - centre;
    v.distancePx = std::hypot(d.x, d.y);
    v.angleDeg = wrapDeg(std::atan2(-d.y, d.x) * 180.0 / CV_PI);
    v.score = b.score;
    out.valves.push_back(v);
  }
  if (out.valves.empty()) {
    why = "no valve candidate found";
    return false;
  }
  const ValveCandidate& valve = out.valves.front();
  out.roi = valve.circle;

  std::vector<double> profile;
  const double valveHalfDeg =
      std::asin(std::min(1.0, 1.6 * valve.circle.radiusPx / valve.distancePx)) * 180.0 / CV_PI;
  out.spokeAnglesDeg =
      spokeAngles(image, centre, valve.distancePx, n, profile, valve.angleDeg, valveHalfDeg);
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
  out.barRoi.centre = polarPoint(centre, axisDeg, valve.distancePx);
  out.barRoi.radiusPx = std::max(2.0, valve.distancePx * halfWidthDeg * CV_PI / 180.0);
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
  // On a valve: within reach of one of the first three candidates.
  check.valveLooksRight = false;
  for (size_t k = 0; k < s.valves.size() && k < 3 && finiteCircle(valve); ++k) {
    const double reach = std::max(valve.radiusPx, s.valves[k].circle.radiusPx);
    if (cv::norm(valve.centre - s.valves[k].circle.centre) <= reach) {
      check.valveLooksRight = true;
    }
  }
  // On a spoke: the ring through the circle's centre is spoke-bright there.
  check.spokeLooksRight = false;
  const cv::Point2d d = spoke.centre - s.wheel.centre;
  const double radius = std::hypot(d.x, d.y);
  if (finiteCircle(spoke) && radius > 2.0 && radius < s.wheel.tyreRadiusPx) {
    const EdgeSignal image(gray, nullptr);
    std::vector<double> profile;
    const std::vector<double> axes =
        spokeAngles(image, s.wheel.centre, radius, s.spokeCount, profile);
    const double angle = wrapDeg(std::atan2(-d.y, d.x) * 180.0 / CV_PI);
    for (double axis : axes) {
      double axisDeg = 0.0, halfWidthDeg = 0.0;
      spokeExtent(profile, axis, s.spokeCount, axisDeg, halfWidthDeg);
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
  if (spokeCount != s.spokeCount) {
    message += std::string(message.empty() ? "" : "; ") + "barNum " + std::to_string(spokeCount) +
               " but " + std::to_string(s.spokeCount) + " spokes seen";
  }
  check.message = message;
  return check;
}

}  // namespace hubvalve
