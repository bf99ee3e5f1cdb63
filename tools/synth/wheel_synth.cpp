#include "tools/synth/wheel_synth.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hubvalve::synth {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;

// Where the parts of a wheel lie, as fractions of the tyre radius.
constexpr double kRimGroove = 0.76;
constexpr double kRimGrooveHalf = 0.006;
constexpr double kLugCircle = 0.17;
constexpr double kLugRadius = 0.025;
constexpr int kLugCount = 5;
constexpr double kValveCollar = 1.3;  // rubber collar radius / cap radius

double wrapDeg(double a) {
  a = std::fmod(a, 360.0);
  return a < 0.0 ? a + 360.0 : a;
}

double spokePeriodDeg(const Wheel& w) {
  return 360.0 / w.spokeCount;
}

double spokeAngleDeg(const Wheel& w, int k) {
  return wrapDeg(w.firstSpokeDeg + k * spokePeriodDeg(w));
}

// 0 where the spokes leave the hub, 1 where they meet the rim.
double spanFraction(const Wheel& w, double r) {
  const double hub = WheelProportions::kHubOuter * w.tyreRadius;
  const double outer = WheelProportions::kWindowOuter * w.tyreRadius;
  return std::clamp((r - hub) / (outer - hub), 0.0, 1.0);
}

double taperedHalfWidth(const Wheel& w, double r) {
  return w.spokeHalfWidth * (1.5 - 0.9 * spanFraction(w, r));
}

// A twin spoke is one bar at the hub that splits into two arms towards the rim.
double twinArmOffset(const Wheel& w, double r) {
  return 2.2 * w.spokeHalfWidth * spanFraction(w, r);
}
double twinArmHalfWidth(const Wheel& w) {
  return 0.7 * w.spokeHalfWidth;
}

// How far spoke material reaches from the spoke's axis at radius r, pixels.
double spokeExtent(const Wheel& w, double r) {
  switch (w.spokeShape) {
    case SpokeShape::kTapered:
      return taperedHalfWidth(w, r);
    case SpokeShape::kTwin:
      return twinArmOffset(w, r) + twinArmHalfWidth(w);
    case SpokeShape::kStraight:
      break;
  }
  return w.spokeHalfWidth;
}

// signedDist: distance from the nearest spoke axis, perpendicular to it, pixels.
bool onSpoke(const Wheel& w, double r, double signedDist) {
  switch (w.spokeShape) {
    case SpokeShape::kTapered:
      return std::abs(signedDist) < taperedHalfWidth(w, r);
    case SpokeShape::kTwin: {
      const double off = twinArmOffset(w, r);
      const double hw = twinArmHalfWidth(w);
      return std::abs(signedDist - off) < hw || std::abs(signedDist + off) < hw;
    }
    case SpokeShape::kStraight:
      break;
  }
  return std::abs(signedDist) < w.spokeHalfWidth;
}

// Grey of the station floor and rollers, one row at a time (rows are what the
// rollers share; the floor's texture is separable).
class StationAlbedo {
 public:
  explicit StationAlbedo(const Station& s) : s_(s), textureX_(s.imageSize.width) {
    for (int x = 0; x < s.imageSize.width; ++x) {
      textureX_[x] = std::sin(x * 0.013 + 0.7);
    }
  }

  void startRow(int y) {
    const double h = s_.imageSize.height;
    const double rollerHalf = 0.03 * h;
    rollerValue_ = -1.0;
    for (int k = 0; k < s_.rollerCount; ++k) {
      const double t = (y - (k + 0.5) * h / s_.rollerCount) / rollerHalf;
      if (std::abs(t) < 1.0) {
        // A cylinder lit from the camera: brightest along its top line.
        rollerValue_ = s_.rollerLevel * (0.85 + 0.15 * std::cos(t * kPi / 2.0));
      }
    }
    textureY_ = 0.05 * std::sin(y * 0.011 + 1.9);
  }

  double at(int x) const {
    return rollerValue_ >= 0.0 ? rollerValue_ : s_.floorLevel * (1.0 + textureY_ * textureX_[x]);
  }

 private:
  const Station& s_;
  std::vector<double> textureX_;
  double rollerValue_ = -1.0;
  double textureY_ = 0.0;
};

// A linear slope across the image times a quadratic fall-off towards the corners.
class Illumination {
 public:
  explicit Illumination(const Station& s)
      : s_(s),
        hw_(0.5 * s.imageSize.width),
        hh_(0.5 * s.imageSize.height),
        halfDiag_(std::hypot(hw_, hh_)),
        cosA_(std::cos(s.lightAngleDeg * kDegToRad)),
        sinA_(std::sin(s.lightAngleDeg * kDegToRad)) {}

  double at(int x, int y) const {
    const double dx = x - hw_;
    const double dy = hh_ - y;
    const double along = (dx * cosA_ + dy * sinA_) / halfDiag_;  // -1..1
    const double rho2 = (dx * dx + dy * dy) / (halfDiag_ * halfDiag_);
    return (1.0 + s_.lightSlope * 0.5 * along) * (1.0 - s_.vignetting * rho2);
  }

 private:
  const Station& s_;
  double hw_, hh_, halfDiag_, cosA_, sinA_;
};

double hubAlbedo(const Wheel& w, double dx, double dy, double r) {
  const double R = w.tyreRadius;
  if (r < WheelProportions::kBore * R) {
    return 20.0;
  }
  for (int k = 0; k < kLugCount; ++k) {
    const double a = (w.firstSpokeDeg + 36.0 + k * 360.0 / kLugCount) * kDegToRad;
    const double lx = kLugCircle * R * std::cos(a);
    const double ly = kLugCircle * R * std::sin(a);
    if (std::hypot(dx - lx, dy - ly) < kLugRadius * R) {
      return 30.0;
    }
  }
  // A domed hub: a little darker towards its edge.
  return w.hubLevel * (1.0 - 0.12 * r / (WheelProportions::kHubOuter * R));
}

double spokeZoneAlbedo(const Wheel& w, double dx, double dy, double r) {
  const double period = spokePeriodDeg(w);
  const double theta = std::atan2(dy, dx) / kDegToRad;
  double phi = std::fmod(wrapDeg(theta - w.firstSpokeDeg) + 0.5 * period, period) - 0.5 * period;
  const double signedDist = r * std::sin(phi * kDegToRad);
  if (!onSpoke(w, r, signedDist)) {
    return w.windowLevel;
  }
  // Light catches the spoke's ridge.
  const double ridge = 1.0 - std::min(1.0, std::abs(signedDist) / spokeExtent(w, r));
  return w.spokeLevel + 25.0 * ridge;
}

double wheelAlbedo(const Wheel& w, double dx, double dy, double r) {
  const double R = w.tyreRadius;
  if (r >= WheelProportions::kTyreInner * R) {
    // Sidewall ribs.
    return w.tyreLevel + 6.0 * std::sin(r * 0.35);
  }
  if (r >= WheelProportions::kWindowOuter * R) {
    const bool groove = std::abs(r / R - kRimGroove) < kRimGrooveHalf;
    return groove ? 0.6 * w.rimLevel : w.rimLevel;
  }
  if (r >= WheelProportions::kHubOuter * R) {
    return spokeZoneAlbedo(w, dx, dy, r);
  }
  return hubAlbedo(w, dx, dy, r);
}

// Cap, a darker ring on its end face, and the rubber collar around it.
bool valveAlbedo(const Wheel& w, int x, int y, double& albedo) {
  const double dx = x - w.valveCentre.x;
  const double dy = y - w.valveCentre.y;
  const double outer = kValveCollar * w.valveRadius;
  if (dx * dx + dy * dy >= outer * outer) {
    return false;
  }
  const double dv = std::sqrt(dx * dx + dy * dy) / w.valveRadius;
  if (dv >= 1.0) {
    albedo = 70.0;
  } else if (dv >= 0.55 && dv < 0.7) {
    albedo = 0.65 * w.valveLevel;
  } else {
    albedo = w.valveLevel;
  }
  return true;
}

// Optics, then sensor: blur the lit scene, add noise, quantise.
cv::Mat expose(const Station& s, const cv::Mat& lit, uint32_t noiseSeed) {
  cv::Mat blurred;
  if (s.blurSigma > 0.0) {
    cv::GaussianBlur(lit, blurred, cv::Size(0, 0), s.blurSigma, s.blurSigma, cv::BORDER_REFLECT);
  } else {
    blurred = lit;
  }
  std::mt19937 gen(noiseSeed);
  cv::Mat out(lit.size(), CV_8UC1);
  // Box-Muller gives normals in pairs; each pair serves two pixels.
  double pending = 0.0;
  bool havePending = false;
  for (int y = 0; y < out.rows; ++y) {
    const float* src = blurred.ptr<float>(y);
    uchar* dst = out.ptr<uchar>(y);
    for (int x = 0; x < out.cols; ++x) {
      double n = 0.0;
      if (s.noiseSigma > 0.0) {
        if (!havePending) {
          normalPair(gen, n, pending);
        } else {
          n = pending;
        }
        havePending = !havePending;
      }
      dst[x] = cv::saturate_cast<uchar>(src[x] + s.noiseSigma * n);
    }
  }
  return out;
}

cv::Mat litScene(const Station& s, const Wheel* wheel) {
  cv::Mat lit(s.imageSize, CV_32FC1);
  StationAlbedo station(s);
  const Illumination light(s);
  for (int y = 0; y < lit.rows; ++y) {
    float* row = lit.ptr<float>(y);
    station.startRow(y);
    for (int x = 0; x < lit.cols; ++x) {
      double albedo = 0.0;
      if (wheel == nullptr || !valveAlbedo(*wheel, x, y, albedo)) {
        const double dx = wheel ? x - wheel->centre.x : 0.0;
        const double dy = wheel ? wheel->centre.y - y : 0.0;
        const double r = std::sqrt(dx * dx + dy * dy);
        albedo = (wheel && r <= wheel->tyreRadius) ? wheelAlbedo(*wheel, dx, dy, r) : station.at(x);
      }
      row[x] = static_cast<float>(albedo * light.at(x, y));
    }
  }
  return lit;
}

cv::Point snapped(cv::Point2d p) {
  return {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
}

cv::Point2d polarPoint(cv::Point centre, double angleDeg, double distance) {
  return {centre.x + distance * std::cos(angleDeg * kDegToRad),
          centre.y - distance * std::sin(angleDeg * kDegToRad)};
}

double angleOf(cv::Point centre, cv::Point p) {
  return wrapDeg(std::atan2(double(centre.y - p.y), double(p.x - centre.x)) / kDegToRad);
}

// Radius at which the spoke circle sits on its spoke: level with the valve.
double spokeRoiRadius(const Wheel& w) {
  return std::hypot(w.valveCentre.x - w.centre.x, w.valveCentre.y - w.centre.y);
}

// Least angle between a spoke axis and a valve at distance d for the valve's
// collar to stay clear of spoke material by two pixels at the plug-in's working
// scale (the image scaled to 416 columns).
double valveClearanceDeg(const Wheel& w, double d, double imageWidth) {
  const double collar = kValveCollar * w.valveRadius;
  const double clearPx = collar + 2.0 * imageWidth / 416.0;
  double spokeDeg = 0.0;
  for (double r : {d - collar, d, d + collar}) {
    spokeDeg = std::max(spokeDeg, std::asin(std::min(1.0, spokeExtent(w, r) / r)) / kDegToRad);
  }
  return spokeDeg + std::asin(std::min(1.0, clearPx / d)) / kDegToRad;
}

}  // namespace

double uniform01(std::mt19937& gen) {
  const uint32_t a = gen() >> 5;  // 27 bits
  const uint32_t b = gen() >> 6;  // 26 bits
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

double uniform(std::mt19937& gen, double lo, double hi) {
  return lo + (hi - lo) * uniform01(gen);
}

int uniformInt(std::mt19937& gen, int lo, int hi) {
  const int v = lo + static_cast<int>(uniform01(gen) * (hi - lo + 1));
  return std::min(v, hi);
}

void normalPair(std::mt19937& gen, double& a, double& b) {
  const double u1 = 1.0 - uniform01(gen);  // (0, 1]: log stays finite
  const double u2 = uniform01(gen);
  const double radius = std::sqrt(-2.0 * std::log(u1));
  a = radius * std::cos(2.0 * kPi * u2);
  b = radius * std::sin(2.0 * kPi * u2);
}

const char* spokeShapeName(SpokeShape shape) {
  switch (shape) {
    case SpokeShape::kTapered:
      return "tapered";
    case SpokeShape::kTwin:
      return "twin";
    case SpokeShape::kStraight:
      break;
  }
  return "straight";
}

Station randomStation(std::mt19937& gen, cv::Size imageSize) {
  Station s;
  s.imageSize = imageSize;
  s.floorLevel = uniform(gen, 30.0, 48.0);
  s.rollerLevel = s.floorLevel + uniform(gen, 5.0, 15.0);
  s.rollerCount = uniformInt(gen, 2, 4);
  s.lightSlope = uniform(gen, 0.0, 0.4);
  s.lightAngleDeg = uniform(gen, 0.0, 360.0);
  s.vignetting = uniform(gen, 0.0, 0.35);
  s.blurSigma = uniform(gen, 0.6, 1.4);
  s.noiseSigma = uniform(gen, 1.0, 4.0);
  return s;
}

WheelCase randomWheelCase(std::mt19937& gen, const Station& station, int spokeCount) {
  const double W = station.imageSize.width;
  const double H = station.imageSize.height;
  Wheel w;
  w.spokeCount = std::max(1, spokeCount);
  w.spokeShape = static_cast<SpokeShape>(uniformInt(gen, 0, 2));
  w.tyreRadius = uniform(gen, 0.30, 0.46) * std::min(W, H);
  const double room = 0.5 * std::min(W, H) - w.tyreRadius - 0.02 * std::min(W, H);
  const double shift = std::min(room, 0.06 * W);
  w.centre =
      snapped({0.5 * W + uniform(gen, -shift, shift), 0.5 * H + uniform(gen, -shift, shift)});

  const double R = w.tyreRadius;
  const double period = spokePeriodDeg(w);
  const double midSpan = 0.5 * (WheelProportions::kHubOuter + WheelProportions::kWindowOuter) * R;
  // Spokes cover 15 to 30 % of the circle at mid-span.
  const double coverDeg = std::min(uniform(gen, 0.15, 0.30) * period, 60.0);
  const double extentMid = midSpan * std::sin(0.5 * coverDeg * kDegToRad);
  // Extent at mid-span in half widths: a twin spoke's arms sit 1.1 apart there.
  const double extentScale = w.spokeShape == SpokeShape::kTwin ? 1.8 : 1.0;
  // Spoke material at least two pixels to either side at working scale, so
  // one-pixel misalignments of the plug-in's rotated copies still overlap.
  const double minHalfWidth = (w.spokeShape == SpokeShape::kTwin ? 3.0 : 2.0) * W / 416.0;
  w.spokeHalfWidth = std::max(extentMid / extentScale, minHalfWidth);
  w.firstSpokeDeg = uniform(gen, 0.0, 360.0);

  w.tyreLevel = uniform(gen, 125.0, 150.0);
  w.rimLevel = uniform(gen, 185.0, 215.0);
  w.spokeLevel = uniform(gen, 165.0, 200.0);
  w.hubLevel = uniform(gen, 170.0, 200.0);
  w.windowLevel = uniform(gen, 3.0, 8.0);
  w.valveLevel = uniform(gen, 225.0, 245.0);

  // Valve inside a window, clear of both spokes by a few pixels at working scale;
  // narrow windows get a smaller valve.
  const double d = uniform(gen, 0.48, 0.64) * R;
  w.valveRadius = uniform(gen, 0.028, 0.040) * R;
  double lo = valveClearanceDeg(w, d, W);
  while (lo > 0.4 * period && w.valveRadius > 0.012 * R) {
    w.valveRadius *= 0.9;
    lo = valveClearanceDeg(w, d, W);
  }
  const double hi = std::max(lo, period - lo);
  const int k = uniformInt(gen, 0, w.spokeCount - 1);
  const double valveDeg = spokeAngleDeg(w, k) + uniform(gen, lo, hi);

  WheelCase c;
  c.spokeRoiIndex = uniform01(gen) < 0.5 ? k : (k + 1) % w.spokeCount;
  // Whole-pixel spoke circle centre; the spokes turn so the circle's spoke passes through it.
  w.valveCentre = snapped(polarPoint(w.centre, valveDeg, d));
  const double roiSpokeDeg = spokeAngleDeg(w, c.spokeRoiIndex);
  c.spokeRoiCentre = snapped(polarPoint(w.centre, roiSpokeDeg, spokeRoiRadius(w)));
  w.firstSpokeDeg = wrapDeg(angleOf(w.centre, c.spokeRoiCentre) - c.spokeRoiIndex * period);
  c.wheel = w;
  return c;
}

cv::Point2d spokeMaterialPoint(const Wheel& w, int k, double radius) {
  const double axisDeg = spokeAngleDeg(w, k);
  const cv::Point2d onAxis = polarPoint(w.centre, axisDeg, radius);
  if (w.spokeShape != SpokeShape::kTwin) {
    return onAxis;
  }
  // Step sideways (perpendicular to the axis, counter-clockwise side) onto an arm.
  const double off = twinArmOffset(w, radius);
  const double side = (axisDeg + 90.0) * kDegToRad;
  return {onAxis.x + off * std::cos(side), onAxis.y - off * std::sin(side)};
}

WheelTruth wheelTruth(const WheelCase& c) {
  const Wheel& w = c.wheel;
  WheelTruth t;
  t.centre = w.centre;
  t.tyreRadius = w.tyreRadius;
  t.valveAngleDeg = angleOf(w.centre, w.valveCentre);
  t.valveDistance = spokeRoiRadius(w);
  for (int k = 0; k < w.spokeCount; ++k) {
    t.spokeAngleDeg.push_back(spokeAngleDeg(w, k));
  }
  const double period = spokePeriodDeg(w);
  const double fromFirst = wrapDeg(t.valveAngleDeg - w.firstSpokeDeg);
  t.precedingSpoke = std::min(w.spokeCount - 1, static_cast<int>(fromFirst / period));
  t.withinDeg = fromFirst - t.precedingSpoke * period;
  // Radii to a tenth of a pixel: they only size the templates.
  t.valveRoi = {double(w.valveCentre.x), double(w.valveCentre.y),
                std::round(11.0 * w.valveRadius) / 10.0};
  t.spokeRoiIndex = c.spokeRoiIndex;
  t.spokeRoi = {double(c.spokeRoiCentre.x), double(c.spokeRoiCentre.y),
                std::round(10.0 * spokeExtent(w, t.valveDistance)) / 10.0};
  return t;
}

cv::Mat renderBackground(const Station& station, uint32_t noiseSeed) {
  return expose(station, litScene(station, nullptr), noiseSeed);
}

cv::Mat renderWheel(const Station& station, const Wheel& wheel, uint32_t noiseSeed) {
  return expose(station, litScene(station, &wheel), noiseSeed);
}

}  // namespace hubvalve::synth
