#include "tools/synth/wheel_synth.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hubvalve::synth {

namespace {

constexpr double kDegToRad = CV_PI / 180.0;

// Where the parts of a wheel lie, as fractions of the tyre radius.
constexpr double kRimGroove = 0.76;
constexpr double kRimGrooveHalf = 0.006;
constexpr double kLugCircle = 0.17;
constexpr double kLugRadius = 0.025;
constexpr int kLugCount = 5;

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

double petalHalfWidth(const Wheel& w, double r) {
  return w.spokeHalfWidth * (0.5 + std::sin(CV_PI * spanFraction(w, r)));
}

// A twin spoke is one bar at the hub that splits into two arms towards the rim;
// a Y-split one keeps one bar to kYSplitAt of its span, then forks.
constexpr double kYSplitAt = 0.4;
double twinArmOffset(const Wheel& w, double r) {
  if (w.spokeShape == SpokeShape::kYSplit) {
    const double f = spanFraction(w, r);
    return f <= kYSplitAt ? 0.0 : 2.4 * w.spokeHalfWidth * (f - kYSplitAt) / (1.0 - kYSplitAt);
  }
  return 2.2 * w.spokeHalfWidth * spanFraction(w, r);
}
double twinArmHalfWidth(const Wheel& w) {
  return (w.spokeShape == SpokeShape::kYSplit ? 0.6 : 0.7) * w.spokeHalfWidth;
}
bool forked(const Wheel& w) {
  return w.spokeShape == SpokeShape::kTwin || w.spokeShape == SpokeShape::kYSplit;
}

// Where a swept spoke's axis lies at radius r, degrees from where it leaves the hub.
double axisTurnDeg(const Wheel& w, double r) {
  const double f = spanFraction(w, r);
  return w.spokeShape == SpokeShape::kSwept ? w.sweepDeg * f * f : 0.0;
}

// How far spoke material reaches from the spoke's axis at radius r, pixels.
double spokeExtent(const Wheel& w, double r) {
  switch (w.spokeShape) {
    case SpokeShape::kTapered:
      return taperedHalfWidth(w, r);
    case SpokeShape::kPetal:
      return petalHalfWidth(w, r);
    case SpokeShape::kTwin:
    case SpokeShape::kYSplit:
      return std::max(twinArmOffset(w, r) + twinArmHalfWidth(w),
                      w.spokeShape == SpokeShape::kYSplit ? w.spokeHalfWidth : 0.0);
    case SpokeShape::kStraight:
    case SpokeShape::kThin:
    case SpokeShape::kSwept:
      break;
  }
  return w.spokeHalfWidth;
}

// signedDist: distance from the nearest spoke axis, perpendicular to it, pixels.
bool onSpoke(const Wheel& w, double r, double signedDist) {
  switch (w.spokeShape) {
    case SpokeShape::kTapered:
      return std::abs(signedDist) < taperedHalfWidth(w, r);
    case SpokeShape::kPetal:
      return std::abs(signedDist) < petalHalfWidth(w, r);
    case SpokeShape::kTwin:
    case SpokeShape::kYSplit: {
      const double off = twinArmOffset(w, r);
      const double hw = twinArmHalfWidth(w);
      if (w.spokeShape == SpokeShape::kYSplit) {
        // The bar narrows to nothing over a short stretch past the fork.
        const double past = (spanFraction(w, r) - kYSplitAt) / 0.12;
        if (std::abs(signedDist) < w.spokeHalfWidth * std::clamp(1.0 - past, 0.0, 1.0)) {
          return true;
        }
      }
      return std::abs(signedDist - off) < hw || std::abs(signedDist + off) < hw;
    }
    case SpokeShape::kStraight:
    case SpokeShape::kThin:
    case SpokeShape::kSwept:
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
    const double rollerHalf = s_.rollerHalfHeight * h;
    rollerValue_ = -1.0;
    for (int k = 0; k < s_.rollerCount; ++k) {
      const double t = (y - (k + 0.5) * h / s_.rollerCount) / rollerHalf;
      if (std::abs(t) < 1.0) {
        // A cylinder lit from the camera: brightest along its top line.
        rollerValue_ = s_.rollerLevel * (0.85 + 0.15 * std::cos(t * CV_PI / 2.0));
      }
    }
    textureY_ = s_.floorTexture * std::sin(y * 0.011 + 1.9);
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

// Light from one side (the station's lightAngleDeg) on the wheel's relief: the
// flanks of spokes and the cap's dome turned towards it are brighter. It stays
// put in the image while the wheel turns. lx, ly: unit vector, image angle
// convention (y up).
struct Relief {
  double strength = 0.0;
  double lx = 1.0, ly = 0.0;
};

double spokeZoneAlbedo(const Wheel& w, double dx, double dy, double r, const Relief& light) {
  const double period = spokePeriodDeg(w);
  const double theta = std::atan2(dy, dx) / kDegToRad;
  const double axis0 = w.firstSpokeDeg + axisTurnDeg(w, r);
  double phi = std::fmod(wrapDeg(theta - axis0) + 0.5 * period, period) - 0.5 * period;
  const double signedDist = r * std::sin(phi * kDegToRad);
  if (!onSpoke(w, r, signedDist)) {
    return w.windowLevel;
  }
  // Light catches the spoke's ridge.
  const double ridge = 1.0 - std::min(1.0, std::abs(signedDist) / spokeExtent(w, r));
  if (light.strength == 0.0) {
    return w.spokeLevel + 25.0 * ridge;
  }
  // The flank on the counter-clockwise side faces the axis's normal.
  const double axisRad = (theta - phi) * kDegToRad;
  const double facing = -std::sin(axisRad) * light.lx + std::cos(axisRad) * light.ly;
  const double flank = signedDist > 0.0 ? facing : -facing;
  return w.spokeLevel + 25.0 * ridge + 0.4 * light.strength * w.spokeLevel * flank;
}

double wheelAlbedo(const Wheel& w, double dx, double dy, double r, const Relief& light) {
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
    return spokeZoneAlbedo(w, dx, dy, r, light);
  }
  return hubAlbedo(w, dx, dy, r);
}

// Grey of the cap and its collar at (dx, dy) from the cap centre, or false
// outside the collar. The ringed cap is the look the plug-in's suite was built on.
bool valveAlbedoAt(const Wheel& w, double dx, double dy, const Relief& light, double& albedo) {
  const double outer = w.collarScale * w.valveRadius;
  if (dx * dx + dy * dy >= outer * outer) {
    return false;
  }
  const double dv = std::sqrt(dx * dx + dy * dy) / w.valveRadius;
  if (dv >= 1.0) {
    albedo = w.collarLevel;
    return true;
  }
  switch (w.valveLook) {
    case ValveCapLook::kPlainMetal:
      albedo = w.valveLevel * (1.0 - 0.2 * dv * dv);
      break;
    case ValveCapLook::kDarkRubber:
      // A faint sheen towards the middle of the rubber.
      albedo = w.valveLevel * (1.0 + 0.25 * (1.0 - dv));
      break;
    case ValveCapLook::kRingedMetal:
      albedo = (dv >= 0.55 && dv < 0.7) ? 0.65 * w.valveLevel : w.valveLevel;
      break;
  }
  if (light.strength != 0.0) {
    // dx, dy are image offsets (y down); the dome's side towards the light is brighter.
    const double towards = (dx * light.lx - dy * light.ly) / w.valveRadius;
    const double gloss = w.valveLook == ValveCapLook::kDarkRubber ? 0.3 : 0.5;
    albedo *= 1.0 + gloss * light.strength * towards;
  }
  return true;
}

double wheelAlbedoAt(const Wheel& w, double x, double y, const Relief& light) {
  const double dx = x - w.centre.x;
  const double dy = w.centre.y - y;
  return wheelAlbedo(w, dx, dy, std::sqrt(dx * dx + dy * dy), light);
}

// The valve's pixel: at the pixel centre, or the mean of n x n samples over the
// pixel (whole-wheel albedo at each, so the collar's edge blends into the wheel).
bool valveAlbedo(const Wheel& w, int x, int y, const Relief& light, double& albedo) {
  const double reach = w.collarScale * w.valveRadius + 1.0;
  const double dx = x - w.valveCentre.x;
  const double dy = y - w.valveCentre.y;
  if (w.valveSupersample <= 1) {
    return valveAlbedoAt(w, dx, dy, light, albedo);
  }
  if (dx * dx + dy * dy >= reach * reach) {
    return false;
  }
  const int n = w.valveSupersample;
  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double sx = x - 0.5 + (i + 0.5) / n;
      const double sy = y - 0.5 + (j + 0.5) / n;
      double a = 0.0;
      if (!valveAlbedoAt(w, sx - w.valveCentre.x, sy - w.valveCentre.y, light, a)) {
        a = wheelAlbedoAt(w, sx, sy, light);
      }
      sum += a;
    }
  }
  albedo = sum / (n * n);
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
  const double sigma = s.noiseSigma > 0.0 ? s.noiseSigma : 0.0;
  // Four uniforms on [0, 256) sum to a variance of 4 * 256^2 / 12.
  const double fourScale = sigma / (256.0 / std::sqrt(3.0));
  // Box-Muller gives normals in pairs; each pair serves two pixels.
  double pending = 0.0;
  bool havePending = false;
  for (int y = 0; y < out.rows; ++y) {
    const float* src = blurred.ptr<float>(y);
    uchar* dst = out.ptr<uchar>(y);
    for (int x = 0; x < out.cols; ++x) {
      double n = 0.0;
      if (sigma > 0.0 && s.noiseDraw == NoiseDraw::kFourUniforms) {
        const uint32_t u = gen();
        const int sum = int(u & 255u) + int((u >> 8) & 255u) + int((u >> 16) & 255u) + int(u >> 24);
        dst[x] = cv::saturate_cast<uchar>(s.gain * src[x] + s.offset + fourScale * (sum - 510.0));
        continue;
      }
      if (sigma > 0.0) {
        if (!havePending) {
          normalPair(gen, n, pending);
        } else {
          n = pending;
        }
        havePending = !havePending;
      }
      dst[x] = cv::saturate_cast<uchar>(s.gain * src[x] + s.offset + s.noiseSigma * n);
    }
  }
  return out;
}

cv::Mat litScene(const Station& s, const Wheel* wheel) {
  cv::Mat lit(s.imageSize, CV_32FC1);
  StationAlbedo station(s);
  const Illumination light(s);
  const Relief relief{s.reliefLight, std::cos(s.lightAngleDeg * kDegToRad),
                      std::sin(s.lightAngleDeg * kDegToRad)};
  for (int y = 0; y < lit.rows; ++y) {
    float* row = lit.ptr<float>(y);
    station.startRow(y);
    for (int x = 0; x < lit.cols; ++x) {
      double albedo = 0.0;
      if (wheel == nullptr || !valveAlbedo(*wheel, x, y, relief, albedo)) {
        const double dx = wheel ? x - wheel->centre.x : 0.0;
        const double dy = wheel ? wheel->centre.y - y : 0.0;
        const double r = std::sqrt(dx * dx + dy * dy);
        albedo = (wheel && r <= wheel->tyreRadius) ? wheelAlbedo(*wheel, dx, dy, r, relief)
                                                   : station.at(x);
      }
      row[x] = static_cast<float>(albedo * light.at(x, y));
    }
  }
  return lit;
}

cv::Point snapped(cv::Point2d p) {
  return {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
}

cv::Point2d polarPoint(cv::Point2d centre, double angleDeg, double distance) {
  return {centre.x + distance * std::cos(angleDeg * kDegToRad),
          centre.y - distance * std::sin(angleDeg * kDegToRad)};
}

double angleOf(cv::Point2d centre, cv::Point2d p) {
  return wrapDeg(std::atan2(centre.y - p.y, p.x - centre.x) / kDegToRad);
}

// An offset in image axes turned counter-clockwise on screen.
cv::Point2d turned(cv::Point2d offset, double angleDeg) {
  const double c = std::cos(angleDeg * kDegToRad);
  const double s = std::sin(angleDeg * kDegToRad);
  return {offset.x * c + offset.y * s, -offset.x * s + offset.y * c};
}

// Radius at which the spoke circle sits on its spoke: level with the valve.
double spokeRoiRadius(const Wheel& w) {
  return std::hypot(w.valveCentre.x - w.centre.x, w.valveCentre.y - w.centre.y);
}

// Least angle between a spoke axis and a valve at distance d for the valve's
// collar to stay clear of spoke material by two pixels at the plug-in's working
// scale (the image scaled to 416 columns).
double valveClearanceDeg(const Wheel& w, double d, double imageWidth) {
  const double collar = w.collarScale * w.valveRadius;
  const double clearPx = collar + 2.0 * imageWidth / 416.0;
  double spokeDeg = 0.0;
  for (double r : {d - collar, d, d + collar}) {
    // A swept axis leans across the collar's radial span.
    const double lean = std::abs(axisTurnDeg(w, r) - axisTurnDeg(w, d));
    spokeDeg =
        std::max(spokeDeg, lean + std::asin(std::min(1.0, spokeExtent(w, r) / r)) / kDegToRad);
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
  a = radius * std::cos(2.0 * CV_PI * u2);
  b = radius * std::sin(2.0 * CV_PI * u2);
}

const char* spokeShapeName(SpokeShape shape) {
  switch (shape) {
    case SpokeShape::kTapered:
      return "tapered";
    case SpokeShape::kTwin:
      return "twin";
    case SpokeShape::kYSplit:
      return "y-split";
    case SpokeShape::kPetal:
      return "petal";
    case SpokeShape::kThin:
      return "thin";
    case SpokeShape::kSwept:
      return "swept";
    case SpokeShape::kStraight:
      break;
  }
  return "straight";
}

const char* valveCapLookName(ValveCapLook look) {
  switch (look) {
    case ValveCapLook::kPlainMetal:
      return "metal";
    case ValveCapLook::kDarkRubber:
      return "rubber";
    case ValveCapLook::kRingedMetal:
      break;
  }
  return "ringed";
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

Station randomVariedStation(std::mt19937& gen, cv::Size imageSize) {
  Station s;
  s.imageSize = imageSize;
  s.floorLevel = uniform(gen, 20.0, 60.0);
  s.rollerLevel = s.floorLevel + uniform(gen, 5.0, 25.0);
  s.rollerCount = uniformInt(gen, 0, 5);
  s.rollerHalfHeight = uniform(gen, 0.015, 0.05);
  s.floorTexture = uniform(gen, 0.0, 0.12);
  s.lightSlope = uniform(gen, 0.0, 0.5);
  s.lightAngleDeg = uniform(gen, 0.0, 360.0);
  s.vignetting = uniform(gen, 0.0, 0.4);
  s.reliefLight = uniform(gen, 0.0, 0.25);
  return redrawExposure(gen, s);
}

Station redrawExposure(std::mt19937& gen, const Station& station) {
  Station s = station;
  s.gain = uniform(gen, 0.7, 1.3);
  s.offset = uniform(gen, -10.0, 15.0);
  s.blurSigma = uniform(gen, 0.0, 2.0);
  s.noiseSigma = uniform(gen, 0.5, 8.0);
  s.noiseDraw = NoiseDraw::kFourUniforms;
  return s;
}

double WheelType::valveDistance() const {
  return std::hypot(double(valveOffset.x), double(valveOffset.y));
}

double WheelType::valveAngleDeg() const {
  return angleOf({0.0, 0.0}, cv::Point2d(valveOffset));
}

namespace {

// The type at the origin, rotation 0.
Wheel wheelOf(const WheelType& t) {
  Wheel w;
  w.centre = {0.0, 0.0};
  w.tyreRadius = t.tyreRadius;
  w.spokeCount = t.spokeCount;
  w.spokeShape = t.spokeShape;
  w.spokeHalfWidth = t.spokeHalfWidth;
  w.sweepDeg = t.sweepDeg;
  w.firstSpokeDeg = t.firstSpokeDeg;
  w.valveCentre = cv::Point2d(t.valveOffset);
  w.valveRadius = t.valveRadius;
  w.valveLook = t.valveLook;
  w.collarLevel = t.collarLevel;
  w.collarScale = t.collarScale;
  w.tyreLevel = t.tyreLevel;
  w.rimLevel = t.rimLevel;
  w.spokeLevel = t.spokeLevel;
  w.hubLevel = t.hubLevel;
  w.windowLevel = t.windowLevel;
  w.valveLevel = t.valveLevel;
  return w;
}

// Share of the spoke period that spoke material covers at mid-span, and the
// extent at mid-span in half widths, per shape.
struct ShapeDraw {
  double coverLo, coverHi, extentScale, minHalfWidthWorking;
};
ShapeDraw shapeDraw(SpokeShape shape) {
  switch (shape) {
    case SpokeShape::kTwin:
      return {0.15, 0.30, 1.8, 3.0};  // arms 1.1 half widths off the axis at mid-span
    case SpokeShape::kYSplit:
      return {0.12, 0.22, 1.0, 3.0};  // the arms spread to three half widths at the rim
    case SpokeShape::kPetal:
      return {0.28, 0.42, 1.5, 2.0};
    case SpokeShape::kThin:
      return {0.04, 0.09, 1.0, 1.5};
    case SpokeShape::kSwept:
      return {0.12, 0.25, 1.0, 2.0};
    case SpokeShape::kStraight:
    case SpokeShape::kTapered:
      break;
  }
  return {0.15, 0.30, 1.0, 2.0};
}

// Smallest cap radius a type gets, pixels: below it a cap is a dot or two.
constexpr double kMinCapRadiusPx = 3.0;

void drawValveCap(std::mt19937& gen, ValveCapLook look, double R, WheelType& t) {
  t.valveLook = look;
  t.valveRadius = uniform(gen, 0.018, 0.045) * R;
  switch (look) {
    case ValveCapLook::kPlainMetal:
      t.valveLevel = uniform(gen, 205.0, 250.0);
      t.collarLevel = uniform(gen, 45.0, 95.0);
      t.collarScale = uniform(gen, 1.2, 1.45);
      break;
    case ValveCapLook::kDarkRubber:
      t.valveLevel = uniform(gen, 35.0, 70.0);
      t.collarLevel = uniform(gen, 150.0, 205.0);
      t.collarScale = uniform(gen, 1.25, 1.5);
      break;
    case ValveCapLook::kRingedMetal:
      t.valveLevel = uniform(gen, 225.0, 245.0);
      t.collarLevel = uniform(gen, 60.0, 80.0);
      t.collarScale = 1.3;
      break;
  }
}

}  // namespace

double WheelType::valveAfterSpoke0Deg() const {
  const Wheel w = wheelOf(*this);
  const double roiDistance = std::hypot(double(spokeRoiOffset.x), double(spokeRoiOffset.y));
  return wrapDeg(valveAngleDeg() - firstSpokeDeg - axisTurnDeg(w, roiDistance));
}

WheelType randomWheelType(std::mt19937& gen, int spokeCount, cv::Size imageSize,
                          std::optional<SpokeShape> shape, std::optional<ValveCapLook> look) {
  const double W = imageSize.width;
  const double side = std::min(W, double(imageSize.height));
  WheelType t;
  t.spokeCount = std::max(1, spokeCount);
  t.spokeShape = shape ? *shape : static_cast<SpokeShape>(uniformInt(gen, 0, kSpokeShapeCount - 1));
  // Small enough to sit off centre on the station.
  t.tyreRadius = uniform(gen, 0.26, 0.42) * side;
  const double R = t.tyreRadius;
  const double period = 360.0 / t.spokeCount;
  const ShapeDraw draw = shapeDraw(t.spokeShape);
  const double midSpan = 0.5 * (WheelProportions::kHubOuter + WheelProportions::kWindowOuter) * R;
  const double coverDeg = std::min(uniform(gen, draw.coverLo, draw.coverHi) * period, 60.0);
  const double extentMid = midSpan * std::sin(0.5 * coverDeg * kDegToRad);
  // Spoke material wide enough at the plug-in's working scale for its rotated copies to overlap.
  t.spokeHalfWidth = std::max(extentMid / draw.extentScale, draw.minHalfWidthWorking * W / 416.0);
  if (t.spokeShape == SpokeShape::kSwept) {
    t.sweepDeg = (uniform01(gen) < 0.5 ? -1.0 : 1.0) * uniform(gen, 12.0, 35.0);
  }
  t.firstSpokeDeg = uniform(gen, 0.0, 360.0);

  t.tyreLevel = uniform(gen, 110.0, 160.0);
  t.rimLevel = uniform(gen, 170.0, 225.0);
  t.spokeLevel = uniform(gen, 150.0, 210.0);
  t.hubLevel = uniform(gen, 160.0, 210.0);
  t.windowLevel = uniform(gen, 3.0, 25.0);
  drawValveCap(gen,
               look ? *look : static_cast<ValveCapLook>(uniformInt(gen, 0, kValveCapLookCount - 1)),
               R, t);

  // Valve inside a window, clear of both spokes. Narrow windows get a smaller
  // cap, down to one a camera still shows as a cap (kMinCapRadiusPx), then
  // narrower spokes.
  Wheel w = wheelOf(t);
  const double d = uniform(gen, 0.46, 0.66) * R;
  const double minCap = std::max(0.015 * R, kMinCapRadiusPx);
  const double minHalfWidth = draw.minHalfWidthWorking * W / 416.0;
  w.valveRadius = std::max(w.valveRadius, minCap);
  double lo = valveClearanceDeg(w, d, W);
  while (lo > 0.4 * period && (w.valveRadius > minCap || w.spokeHalfWidth > minHalfWidth)) {
    if (w.valveRadius > minCap) {
      w.valveRadius = std::max(minCap, 0.9 * w.valveRadius);
    } else {
      w.spokeHalfWidth = std::max(minHalfWidth, 0.9 * w.spokeHalfWidth);
    }
    lo = valveClearanceDeg(w, d, W);
  }
  t.valveRadius = w.valveRadius;
  t.spokeHalfWidth = w.spokeHalfWidth;
  const double hi = std::max(lo, period - lo);
  const int k = uniformInt(gen, 0, t.spokeCount - 1);
  const double valveDeg = spokeAngleDeg(w, k) + axisTurnDeg(w, d) + uniform(gen, lo, hi);
  t.spokeRoiIndex = uniform01(gen) < 0.5 ? k : (k + 1) % t.spokeCount;

  // Whole-pixel offsets at rotation 0; the spokes turn so the circle's spoke passes
  // exactly through its whole-pixel centre.
  t.valveOffset = snapped(polarPoint({0.0, 0.0}, valveDeg, d));
  const double roiDeg = spokeAngleDeg(w, t.spokeRoiIndex) + axisTurnDeg(w, d);
  t.spokeRoiOffset = snapped(polarPoint({0.0, 0.0}, roiDeg, t.valveDistance()));
  const cv::Point2d roi(t.spokeRoiOffset);
  t.firstSpokeDeg = wrapDeg(angleOf({0.0, 0.0}, roi) - axisTurnDeg(w, std::hypot(roi.x, roi.y)) -
                            t.spokeRoiIndex * period);
  return t;
}

WheelCase placeWheel(const WheelType& type, const Station& /*station*/, cv::Point2d centre,
                     double rotationDeg) {
  WheelCase c;
  c.wheel = wheelOf(type);
  c.wheel.centre = centre;
  c.wheel.firstSpokeDeg = wrapDeg(type.firstSpokeDeg + rotationDeg);
  c.wheel.valveCentre = centre + turned(cv::Point2d(type.valveOffset), rotationDeg);
  // Sampled finely: at fractional poses the cap's edge must move smoothly with the angle.
  c.wheel.valveSupersample = 4;
  c.spokeRoiIndex = type.spokeRoiIndex;
  c.spokeRoiCentre = centre + turned(cv::Point2d(type.spokeRoiOffset), rotationDeg);
  c.rotationDeg = rotationDeg;
  return c;
}

cv::Point2d randomCentre(std::mt19937& gen, const WheelType& type, cv::Size imageSize,
                         bool wholePixel, double marginPx) {
  const double reach = type.tyreRadius + marginPx;
  auto draw = [&](double length) {
    double lo = reach, hi = length - 1.0 - reach;
    if (wholePixel) {
      lo = std::ceil(lo);
      hi = std::floor(hi);
    }
    if (hi < lo) {
      return wholePixel ? std::floor(0.5 * length) : 0.5 * length;
    }
    const double v = uniform(gen, lo, hi);
    return wholePixel ? std::clamp(std::round(v), lo, hi) : v;
  };
  const double x = draw(imageSize.width);
  return {x, draw(imageSize.height)};
}

cv::Point2d spokeMaterialPoint(const Wheel& w, int k, double radius) {
  const double axisDeg = spokeAngleDeg(w, k) + axisTurnDeg(w, radius);
  const cv::Point2d onAxis = polarPoint(w.centre, axisDeg, radius);
  if (!forked(w) || twinArmOffset(w, radius) < twinArmHalfWidth(w)) {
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
  t.valvePoint = w.valveCentre;
  const double turn =
      axisTurnDeg(w, std::hypot(c.spokeRoiCentre.x - w.centre.x, c.spokeRoiCentre.y - w.centre.y));
  for (int k = 0; k < w.spokeCount; ++k) {
    t.spokeAngleDeg.push_back(wrapDeg(spokeAngleDeg(w, k) + turn));
  }
  const double period = spokePeriodDeg(w);
  const double fromFirst = wrapDeg(t.valveAngleDeg - w.firstSpokeDeg - turn);
  t.precedingSpoke = std::min(w.spokeCount - 1, static_cast<int>(fromFirst / period));
  t.withinDeg = fromFirst - t.precedingSpoke * period;
  // Radii to a tenth of a pixel: they only size the templates.
  t.valveRoi = {w.valveCentre.x, w.valveCentre.y, std::round(11.0 * w.valveRadius) / 10.0};
  t.spokeRoiIndex = c.spokeRoiIndex;
  t.spokeRoi = {c.spokeRoiCentre.x, c.spokeRoiCentre.y,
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
