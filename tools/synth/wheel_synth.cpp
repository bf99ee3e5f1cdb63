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

// A crossed spoke's two arms run from kCrossedSpan half widths on one side of
// the axis at the hub to as far on the other at the rim, crossing at mid-span.
constexpr double kCrossedSpan = 1.8;
constexpr double kCrossedArmHalfWidth = 0.6;
double crossedArmOffset(const Wheel& w, double r) {
  return kCrossedSpan * w.spokeHalfWidth * (2.0 * spanFraction(w, r) - 1.0);
}

// Twin bars of unequal width: each off the axis by kUnequalOffset half widths,
// the clockwise one kUnequalNarrow as wide as the other.
constexpr double kUnequalOffset = 1.6;
constexpr double kUnequalNarrow = 0.55;

bool isDisc(const Wheel& w) {
  return w.spokeShape == SpokeShape::kDiscRound || w.spokeShape == SpokeShape::kDiscSlotted;
}

// A disc's windows: one a period, centred between two webs ("spokes") at
// kDiscWindowCentre of the tyre radius. Round: radius discWindowRadius. Slotted:
// a radial stadium from kSlotInner to kSlotOuter, half width discSlotHalfWidth.
constexpr double kDiscWindowCentre = 0.495;
constexpr double kSlotInner = 0.36;
constexpr double kSlotOuter = 0.64;
double discWindowRadius(const Wheel& w) {
  const double rc = kDiscWindowCentre * w.tyreRadius;
  const double half = 0.5 * 360.0 / w.spokeCount * kDegToRad;
  const double byWeb = rc * std::sin(std::min(half, 0.5 * CV_PI)) - w.spokeHalfWidth;
  return std::max(2.0, std::min(0.2 * w.tyreRadius, byWeb));
}
double discSlotHalfWidth(const Wheel& w) {
  const double half = 0.5 * 360.0 / w.spokeCount * kDegToRad;
  const double byWeb =
      kSlotInner * w.tyreRadius * std::sin(std::min(half, 0.5 * CV_PI)) - w.spokeHalfWidth;
  return std::max(2.0, std::min(0.07 * w.tyreRadius, byWeb));
}
// Point (r, gamma) with gamma the angle from the nearest window's centre line, degrees.
bool inDiscWindow(const Wheel& w, double r, double gammaDeg) {
  const double along = r * std::cos(gammaDeg * kDegToRad);
  const double across = r * std::sin(gammaDeg * kDegToRad);
  const double R = w.tyreRadius;
  if (w.spokeShape == SpokeShape::kDiscRound) {
    const double rw = discWindowRadius(w);
    const double ax = along - kDiscWindowCentre * R;
    return ax * ax + across * across < rw * rw;
  }
  const double hw = discSlotHalfWidth(w);
  const double ax = std::clamp(along, kSlotInner * R + hw, kSlotOuter * R - hw);
  return (along - ax) * (along - ax) + across * across < hw * hw;
}
// Half width of the web between two windows at radius r, pixels (at least 2).
double discWebHalfWidth(const Wheel& w, double r) {
  const double half = 0.5 * 360.0 / w.spokeCount * kDegToRad;
  const double gap = r * std::sin(std::min(half, 0.5 * CV_PI));
  double window = 0.0;
  if (w.spokeShape == SpokeShape::kDiscRound) {
    const double rw = discWindowRadius(w);
    const double off = r - kDiscWindowCentre * w.tyreRadius;
    window = std::abs(off) < rw ? std::sqrt(rw * rw - off * off) : 0.0;
  } else if (r > kSlotInner * w.tyreRadius && r < kSlotOuter * w.tyreRadius) {
    window = discSlotHalfWidth(w);
  }
  return std::max(2.0, gap - window);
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
    case SpokeShape::kTwinUnequal:
      return kUnequalOffset * w.spokeHalfWidth + w.spokeHalfWidth;
    case SpokeShape::kCrossed:
      return std::abs(crossedArmOffset(w, r)) + kCrossedArmHalfWidth * w.spokeHalfWidth;
    case SpokeShape::kDiscRound:
    case SpokeShape::kDiscSlotted:
      return discWebHalfWidth(w, r);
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
    case SpokeShape::kTwinUnequal: {
      const double off = kUnequalOffset * w.spokeHalfWidth;
      return std::abs(signedDist - off) < w.spokeHalfWidth ||
             std::abs(signedDist + off) < kUnequalNarrow * w.spokeHalfWidth;
    }
    case SpokeShape::kCrossed: {
      const double off = crossedArmOffset(w, r);
      const double hw = kCrossedArmHalfWidth * w.spokeHalfWidth;
      return std::abs(signedDist - off) < hw || std::abs(signedDist + off) < hw;
    }
    case SpokeShape::kDiscRound:
    case SpokeShape::kDiscSlotted: {
      // signedDist is r sin(phi); the window lies half a period from the axis.
      const double period = 360.0 / w.spokeCount;
      const double phi =
          std::asin(std::clamp(signedDist / std::max(r, 1e-9), -1.0, 1.0)) / kDegToRad;
      const double gamma = phi >= 0.0 ? phi - 0.5 * period : phi + 0.5 * period;
      return !inDiscWindow(w, r, gamma);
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
  double lightDeg = 0.0;  // direction of (lx, ly), degrees
};

// What the windows show at offset (dx, dy) from the wheel centre (y up): the
// backdrop belongs to the station, so it does not turn with the wheel.
double windowAlbedo(const Wheel& w, double dx, double dy) {
  switch (w.backdrop) {
    case WindowBackdrop::kRollers: {
      const double y = w.centre.y - dy + w.backdropPhase;
      const double v = 0.5 + 0.5 * std::cos(2.0 * CV_PI * y / (0.12 * w.tyreRadius));
      return w.windowLevel + 45.0 * v * v;
    }
    case WindowBackdrop::kBelt: {
      const double x = w.centre.x + dx + w.backdropPhase;
      return w.windowLevel + 18.0 + 10.0 * std::sin(0.21 * x) * std::cos(0.17 * (w.centre.y - dy));
    }
    case WindowBackdrop::kDark:
      break;
  }
  return w.windowLevel;
}

// A specular finish's highlight: brightest on the side of the wheel towards the
// light (image direction, so it stays put while the wheel turns), 0 to 1.
double highlight(double thetaDeg, const Relief& light) {
  const double d = std::remainder(thetaDeg - light.lightDeg, 360.0) / 22.0;
  return std::exp(-d * d);
}

// Chrome and two-tone spokes. across: signed position across the spoke, -1 to 1
// at its edges. A chrome spoke is curved, so each position across it mirrors
// another direction of the surroundings, which stay where they are in the image
// while the wheel turns: bright and dark bands and a saturating glint towards
// the light. A two-tone spoke is machined along its middle and painted dark on
// its flanks (a disc: the webs' middles machined, the rest of the face dark).
double stationFinishAlbedo(const Wheel& w, double thetaDeg, double ridge, double across,
                           const Relief& light) {
  if (w.finish == SpokeFinish::kTwoTone) {
    const double dark = 0.22 * w.spokeLevel;
    return ridge > 0.45 ? w.spokeLevel + 30.0 * highlight(thetaDeg, light) : dark;
  }
  const double mirrored = thetaDeg + 75.0 * across;
  const double bands = 0.5 + 0.5 * std::cos(3.0 * mirrored * kDegToRad);
  return w.spokeLevel * (0.25 + 0.85 * bands * bands) + 220.0 * highlight(mirrored, light) * ridge;
}

double spokeZoneAlbedo(const Wheel& w, double dx, double dy, double r, const Relief& light) {
  const double period = spokePeriodDeg(w);
  const double theta = std::atan2(dy, dx) / kDegToRad;
  const double axis0 = w.firstSpokeDeg + axisTurnDeg(w, r);
  double phi = std::fmod(wrapDeg(theta - axis0) + 0.5 * period, period) - 0.5 * period;
  const double signedDist = r * std::sin(phi * kDegToRad);
  if (!onSpoke(w, r, signedDist)) {
    return windowAlbedo(w, dx, dy);
  }
  // Light catches the spoke's ridge.
  const double ridge = 1.0 - std::min(1.0, std::abs(signedDist) / spokeExtent(w, r));
  if (w.finish == SpokeFinish::kChrome || w.finish == SpokeFinish::kTwoTone) {
    return stationFinishAlbedo(w, theta, ridge, signedDist / spokeExtent(w, r), light);
  }
  if (w.finish != SpokeFinish::kPlain || isDisc(w)) {
    // A disc's face is flat; paint shows a faint ridge, metal the classic one.
    const double ridgeGain = isDisc(w) ? 0.0 : (w.finish == SpokeFinish::kPainted ? 6.0 : 25.0);
    double v = w.spokeLevel + ridgeGain * ridge;
    if (w.finish == SpokeFinish::kMachined || w.finish == SpokeFinish::kDark) {
      const double gain = w.finish == SpokeFinish::kMachined ? 110.0 : 50.0;
      v += gain * highlight(theta, light) * (isDisc(w) ? 1.0 : 0.4 + 0.6 * ridge);
    }
    return v;
  }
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

// A hex nut's pixel at (dx, dy) from the cap centre (outside the cap), or false
// past its flats: six flat faces that catch the light by their direction, the
// nut's corners on the collar's circle.
bool hexNutAlbedo(const Wheel& w, double dx, double dy, const Relief& light, double& albedo) {
  const double corner = w.collarScale * w.valveRadius;
  const double faceDeg = std::atan2(-dy, dx) / kDegToRad;
  const double faceCentreDeg = 60.0 * std::round(faceDeg / 60.0);
  const double towardsFace =
      dx * std::cos(faceCentreDeg * kDegToRad) - dy * std::sin(faceCentreDeg * kDegToRad);
  if (towardsFace >= corner * std::cos(30.0 * kDegToRad)) {
    return false;
  }
  const double facing = std::cos((faceCentreDeg - light.lightDeg) * kDegToRad);
  albedo = w.collarLevel * (0.8 + 0.3 * facing);
  return true;
}

// Grey of the cap and its collar at (dx, dy) from the cap centre, or false
// outside the collar. The ringed cap is the look the plug-in's suite was built on.
bool valveAlbedoAt(const Wheel& w, double dx, double dy, const Relief& light, double& albedo) {
  const double outer = w.collarScale * w.valveRadius;
  if (dx * dx + dy * dy >= outer * outer) {
    return false;
  }
  const double dv = std::sqrt(dx * dx + dy * dy) / w.valveRadius;
  if (w.valveLook == ValveCapLook::kHexNut && dv >= 1.0) {
    return hexNutAlbedo(w, dx, dy, light, albedo);
  }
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
    case ValveCapLook::kBrightCap:
    case ValveCapLook::kShadowedCap:
      albedo = w.valveLevel * (1.0 - 0.12 * dv * dv);
      break;
    case ValveCapLook::kDarkCap:
      albedo = w.valveLevel * (1.0 + 0.2 * (1.0 - dv));
      break;
    case ValveCapLook::kHexNut:
      // The stem's cap: turned metal, a little brighter towards its middle.
      albedo = w.valveLevel * (1.0 + 0.15 * (1.0 - dv));
      break;
    case ValveCapLook::kBareStem:
      // The stem's end: a bright tube round a dark bore.
      albedo = dv < 0.45 ? 0.25 * w.valveLevel : w.valveLevel * (1.0 - 0.2 * (dv - 0.45));
      break;
  }
  if (light.strength != 0.0) {
    // dx, dy are image offsets (y down); the dome's side towards the light is brighter.
    const double towards = (dx * light.lx - dy * light.ly) / w.valveRadius;
    const bool dark =
        w.valveLook == ValveCapLook::kDarkRubber || w.valveLook == ValveCapLook::kDarkCap;
    const double gloss = dark ? 0.3 : 0.5;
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

// A shadowed cap's shadow: a disc the size of its collar, cast away from the
// light by most of a collar radius; the factor on what lies under it (1 outside).
// dx, dy: image offsets (y down) from the cap centre.
double capShadow(const Wheel& w, double dx, double dy, const Relief& light) {
  if (w.valveLook != ValveCapLook::kShadowedCap) {
    return 1.0;
  }
  const double reach = w.collarScale * w.valveRadius;
  const double sx = dx + 0.9 * reach * light.lx;
  const double sy = dy - 0.9 * reach * light.ly;
  return sx * sx + sy * sy < reach * reach ? 0.45 : 1.0;
}

// How image points map onto the wheel's layers (see WheelPerspective): image
// offsets from the hub centre (y up) to offsets on a layer seen square on.
class LayerMap {
 public:
  explicit LayerMap(const Wheel& w)
      : w_(w),
        c_(std::cos(w.perspective.tiltAxisDeg * kDegToRad)),
        s_(std::sin(w.perspective.tiltAxisDeg * kDegToRad)),
        ratio_(std::clamp(w.perspective.axisRatio, 0.05, 1.0)) {}

  // Offset (dx, dy), y up, about a layer's shifted centre and scale, untilted.
  void toLayer(double dx, double dy, cv::Point2d shift, double scale, double& u, double& v) const {
    const double ex = (dx - shift.x) / scale;
    const double ey = (dy + shift.y) / scale;  // shift is in image axes (y down)
    const double a = ex * c_ + ey * s_;
    const double b = (-ex * s_ + ey * c_) / ratio_;
    u = a * c_ - b * s_;
    v = a * s_ + b * c_;
  }
  // The hub face's offset (y up) as drawn: tilted about the centre.
  void fromHub(double u, double v, double& dx, double& dy) const {
    const double a = u * c_ + v * s_;
    const double b = (-u * s_ + v * c_) * ratio_;
    dx = a * c_ - b * s_;
    dy = a * s_ + b * c_;
  }

  // Wheel albedo (valve aside) at an image point, or false off the tyre. The hub
  // face covers the spokes and hub, the rim layer the rim, the tyre layer the
  // tyre; where a nearer layer leaves a gap the bead between them shows.
  bool albedoAt(double x, double y, const Relief& light, double& albedo) const {
    const WheelPerspective& p = w_.perspective;
    const double R = w_.tyreRadius;
    const double dx = x - w_.centre.x;
    const double dy = w_.centre.y - y;
    double u = 0.0, v = 0.0;
    toLayer(dx, dy, {0.0, 0.0}, 1.0, u, v);
    double r = std::sqrt(u * u + v * v);
    if (r < WheelProportions::kWindowOuter * R) {
      albedo = wheelAlbedo(w_, u, v, r, light);
      return true;
    }
    toLayer(dx, dy, p.rimShift, p.rimScale, u, v);
    r = std::sqrt(u * u + v * v);
    if (r < WheelProportions::kTyreInner * R) {
      albedo = r >= WheelProportions::kWindowOuter * R ? wheelAlbedo(w_, u, v, r, light)
                                                       : 0.7 * w_.rimLevel;
      return true;
    }
    toLayer(dx, dy, p.tyreShift, p.tyreScale, u, v);
    r = std::sqrt(u * u + v * v);
    if (r > R) {
      return false;
    }
    albedo = r >= WheelProportions::kTyreInner * R ? wheelAlbedo(w_, u, v, r, light)
                                                   : 0.55 * w_.rimLevel;
    return true;
  }

  // Image point to the square-on image position on the hub face.
  cv::Point2d onHub(double x, double y) const {
    double u = 0.0, v = 0.0;
    toLayer(x - w_.centre.x, w_.centre.y - y, {0.0, 0.0}, 1.0, u, v);
    return {w_.centre.x + u, w_.centre.y - v};
  }

 private:
  const Wheel& w_;
  double c_, s_, ratio_;
};

// The valve under perspective: sampled at the pixel centre or n x n over the
// pixel, each sample mapped onto the hub face where the valve sits.
bool valveAlbedoSeen(const Wheel& w, const LayerMap& map, int x, int y, const Relief& light,
                     double& albedo) {
  const cv::Point2d p = map.onHub(x, y);
  const double reach = w.collarScale * w.valveRadius + 2.0;
  const double dx = p.x - w.valveCentre.x;
  const double dy = p.y - w.valveCentre.y;
  if (dx * dx + dy * dy >= reach * reach) {
    return false;
  }
  const int n = std::max(1, w.valveSupersample);
  double sum = 0.0;
  bool any = false;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double sx = x - 0.5 + (i + 0.5) / n;
      const double sy = y - 0.5 + (j + 0.5) / n;
      const cv::Point2d q = n == 1 ? p : map.onHub(sx, sy);
      double a = 0.0;
      if (valveAlbedoAt(w, q.x - w.valveCentre.x, q.y - w.valveCentre.y, light, a)) {
        any = true;
      } else if (!map.albedoAt(sx, sy, light, a)) {
        return false;  // the cap never reaches past the tyre
      }
      sum += a;
    }
  }
  albedo = sum / (n * n);
  return any;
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

// The wheel seen at an angle or off axis, layer by layer.
cv::Mat litScenePerspective(const Station& s, const Wheel& wheel, const Relief& relief) {
  cv::Mat lit(s.imageSize, CV_32FC1);
  StationAlbedo station(s);
  const Illumination light(s);
  const LayerMap map(wheel);
  const WheelPerspective& p = wheel.perspective;
  // Rows and columns the wheel can reach: its largest layer plus a margin.
  const double reach =
      wheel.tyreRadius * std::max({1.0, p.tyreScale, p.rimScale}) +
      std::max({std::hypot(p.tyreShift.x, p.tyreShift.y), std::hypot(p.rimShift.x, p.rimShift.y)}) +
      2.0;
  for (int y = 0; y < lit.rows; ++y) {
    float* row = lit.ptr<float>(y);
    station.startRow(y);
    const bool rowNear = std::abs(y - wheel.centre.y) <= reach;
    for (int x = 0; x < lit.cols; ++x) {
      double albedo = 0.0;
      const bool near = rowNear && std::abs(x - wheel.centre.x) <= reach;
      if (!near || !valveAlbedoSeen(wheel, map, x, y, relief, albedo)) {
        if (!near || !map.albedoAt(x, y, relief, albedo)) {
          albedo = station.at(x);
        }
        if (near && wheel.valveLook == ValveCapLook::kShadowedCap) {
          const cv::Point2d q = map.onHub(x, y);
          albedo *= capShadow(wheel, q.x - wheel.valveCentre.x, q.y - wheel.valveCentre.y, relief);
        }
      }
      row[x] = static_cast<float>(albedo * light.at(x, y));
    }
  }
  return lit;
}

cv::Mat litScene(const Station& s, const Wheel* wheel) {
  const Relief relief{s.reliefLight, std::cos(s.lightAngleDeg * kDegToRad),
                      std::sin(s.lightAngleDeg * kDegToRad), s.lightAngleDeg};
  if (wheel != nullptr && !wheel->perspective.identity()) {
    return litScenePerspective(s, *wheel, relief);
  }
  cv::Mat lit(s.imageSize, CV_32FC1);
  StationAlbedo station(s);
  const Illumination light(s);
  const bool shadowed = wheel != nullptr && wheel->valveLook == ValveCapLook::kShadowedCap;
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
        if (shadowed) {
          albedo *= capShadow(*wheel, x - wheel->valveCentre.x, y - wheel->valveCentre.y, relief);
        }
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

namespace {

// The name of enum value `v` from a table in the enum's order; the first name
// for a value past the table.
template <typename Enum, size_t N>
const char* nameIn(const char* const (&names)[N], Enum v) {
  const auto i = static_cast<size_t>(v);
  return i < N ? names[i] : names[0];
}

}  // namespace

const char* spokeShapeName(SpokeShape shape) {
  static const char* const kNames[kStationSpokeShapeCount] = {
      "straight", "tapered",    "twin",         "y-split",      "petal",  "thin",
      "swept",    "disc-round", "disc-slotted", "twin-unequal", "crossed"};
  return nameIn(kNames, shape);
}

const char* spokeFinishName(SpokeFinish finish) {
  static const char* const kNames[kStationSpokeFinishCount] = {"plain", "painted", "machined",
                                                               "dark",  "chrome",  "two-tone"};
  return nameIn(kNames, finish);
}

const char* windowBackdropName(WindowBackdrop backdrop) {
  static const char* const kNames[kWindowBackdropCount] = {"dark", "rollers", "belt"};
  return nameIn(kNames, backdrop);
}

const char* valveCapLookName(ValveCapLook look) {
  static const char* const kNames[kStationValveCapLookCount] = {
      "ringed",   "metal",     "rubber",       "bright-cap",
      "dark-cap", "bare-stem", "shadowed-cap", "hex-nut"};
  return nameIn(kNames, look);
}

bool WheelPerspective::identity() const {
  return axisRatio == 1.0 && tiltAxisDeg == 0.0 && tyreShift == cv::Point2d(0, 0) &&
         tyreScale == 1.0 && rimShift == cv::Point2d(0, 0) && rimScale == 1.0;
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
  w.finish = t.finish;
  w.backdrop = t.backdrop;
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
    case SpokeShape::kTwinUnequal:
      return {0.15, 0.28, 1.0 + kUnequalOffset, 2.0};
    case SpokeShape::kCrossed:
      return {0.25, 0.45, kCrossedSpan, 3.0};  // at the hub and the rim the arms are this far out
    case SpokeShape::kDiscRound:
    case SpokeShape::kDiscSlotted:
      return {0.20, 0.40, 1.0, 2.0};  // the webs between the windows
    case SpokeShape::kStraight:
    case SpokeShape::kTapered:
      break;
  }
  return {0.15, 0.30, 1.0, 2.0};
}

// Smallest cap radius a type gets, pixels: below it a cap is a dot or two.
constexpr double kMinCapRadiusPx = 3.0;

// The spokes of a type whose count, shape and tyre radius are drawn: their
// width, sweep and first angle. Returns the narrowest half width (pixels) the
// spokes may later shrink to, wide enough at the plug-in's working scale for
// their rotated copies to overlap.
double drawSpokes(std::mt19937& gen, double imageWidth, WheelType& t) {
  const double period = 360.0 / t.spokeCount;
  const ShapeDraw draw = shapeDraw(t.spokeShape);
  const double midSpan =
      0.5 * (WheelProportions::kHubOuter + WheelProportions::kWindowOuter) * t.tyreRadius;
  const double coverDeg = std::min(uniform(gen, draw.coverLo, draw.coverHi) * period, 60.0);
  const double extentMid = midSpan * std::sin(0.5 * coverDeg * kDegToRad);
  const double minHalfWidth = draw.minHalfWidthWorking * imageWidth / 416.0;
  t.spokeHalfWidth = std::max(extentMid / draw.extentScale, minHalfWidth);
  if (t.spokeShape == SpokeShape::kSwept) {
    t.sweepDeg = (uniform01(gen) < 0.5 ? -1.0 : 1.0) * uniform(gen, 12.0, 35.0);
  }
  t.firstSpokeDeg = uniform(gen, 0.0, 360.0);
  return minHalfWidth;
}

// One step of making room for the valve: a tenth off the cap's radius while it
// is above `minCap`, else a tenth off the spokes' half width, down to `minHalfWidth`.
void shrinkCapThenSpokes(double minCap, double minHalfWidth, Wheel& w) {
  if (w.valveRadius > minCap) {
    w.valveRadius = std::max(minCap, 0.9 * w.valveRadius);
  } else {
    w.spokeHalfWidth = std::max(minHalfWidth, 0.9 * w.spokeHalfWidth);
  }
}

// Turns the spokes so that spoke spokeRoiIndex passes exactly through the
// whole-pixel spokeRoiOffset (`w` is the type's wheel, for the spokes' sweep).
void turnSpokesThroughRoi(const Wheel& w, WheelType& t) {
  const cv::Point2d roi(t.spokeRoiOffset);
  t.firstSpokeDeg = wrapDeg(angleOf({0.0, 0.0}, roi) - axisTurnDeg(w, std::hypot(roi.x, roi.y)) -
                            t.spokeRoiIndex * (360.0 / t.spokeCount));
}

void drawValveCap(std::mt19937& gen, ValveCapLook look, double R, WheelType& t) {
  t.valveLook = look;
  t.valveRadius = uniform(gen, 0.018, 0.045) * R;
  switch (look) {
    case ValveCapLook::kBrightCap:  // randomStyledWheelType gives these their own levels
    case ValveCapLook::kDarkCap:
    case ValveCapLook::kBareStem:
    case ValveCapLook::kShadowedCap:
    case ValveCapLook::kHexNut:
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
  // Discs, unequal twins and the newer valve looks need the styled draw's valve
  // placement (clear of any material, not just of the spokes' angular extent).
  if (static_cast<int>(t.spokeShape) >= kSpokeShapeCount ||
      (look && static_cast<int>(*look) >= kValveCapLookCount)) {
    TypeStyle style;
    style.shape = t.spokeShape;
    style.look = look ? *look : ValveCapLook::kRingedMetal;
    return randomStyledWheelType(gen, spokeCount, imageSize, style);
  }
  // Small enough to sit off centre on the station.
  t.tyreRadius = uniform(gen, 0.26, 0.42) * side;
  const double R = t.tyreRadius;
  const double period = 360.0 / t.spokeCount;
  const double minHalfWidth = drawSpokes(gen, W, t);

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
  w.valveRadius = std::max(w.valveRadius, minCap);
  double lo = valveClearanceDeg(w, d, W);
  while (lo > 0.4 * period && (w.valveRadius > minCap || w.spokeHalfWidth > minHalfWidth)) {
    shrinkCapThenSpokes(minCap, minHalfWidth, w);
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
  turnSpokesThroughRoi(w, t);
  return t;
}

namespace {

// Is there spoke, disc or hub material at offset (dx, dy) (y up) from the centre?
bool materialAt(const Wheel& w, double dx, double dy) {
  const double r = std::sqrt(dx * dx + dy * dy);
  const double R = w.tyreRadius;
  if (r >= WheelProportions::kWindowOuter * R) {
    return false;  // rim and tyre: the valve may sit there at any angle
  }
  if (r < WheelProportions::kHubOuter * R) {
    return true;
  }
  const double period = spokePeriodDeg(w);
  const double theta = std::atan2(dy, dx) / kDegToRad;
  const double axis0 = w.firstSpokeDeg + axisTurnDeg(w, r);
  const double phi = std::fmod(wrapDeg(theta - axis0) + 0.5 * period, period) - 0.5 * period;
  return onSpoke(w, r, r * std::sin(phi * kDegToRad));
}

// Does a disc of `radius` at `centre` (offsets, y up) keep clear of material?
bool clearOfMaterial(const Wheel& w, cv::Point2d centre, double radius) {
  if (materialAt(w, centre.x, centre.y)) {
    return false;
  }
  for (double f : {0.5, 1.0}) {
    for (int i = 0; i < 24; ++i) {
      const double a = i * 15.0 * kDegToRad;
      if (materialAt(w, centre.x + f * radius * std::cos(a), centre.y + f * radius * std::sin(a))) {
        return false;
      }
    }
  }
  return true;
}

// Cap look, size and grey levels of a styled type.
void drawStyledCap(std::mt19937& gen, ValveCapLook look, double R, WheelType& t) {
  switch (look) {
    case ValveCapLook::kRingedMetal:
    case ValveCapLook::kPlainMetal:
    case ValveCapLook::kDarkRubber:
      drawValveCap(gen, look, R, t);
      break;
    case ValveCapLook::kBrightCap:
      t.valveLook = look;
      t.valveLevel = uniform(gen, 225.0, 250.0);
      t.collarLevel = t.valveLevel;
      t.collarScale = 1.0;
      break;
    case ValveCapLook::kDarkCap:
      t.valveLook = look;
      t.valveLevel = uniform(gen, 22.0, 50.0);
      t.collarLevel = uniform(gen, 60.0, 95.0);
      t.collarScale = uniform(gen, 1.1, 1.25);
      break;
    case ValveCapLook::kBareStem:
      t.valveLook = look;
      t.valveLevel = uniform(gen, 190.0, 240.0);
      t.collarLevel = uniform(gen, 25.0, 50.0);  // the rubber grommet round the stem
      t.collarScale = uniform(gen, 1.5, 1.8);
      break;
    case ValveCapLook::kShadowedCap:
      t.valveLook = look;
      t.valveLevel = uniform(gen, 215.0, 245.0);
      t.collarLevel = uniform(gen, 50.0, 90.0);
      t.collarScale = uniform(gen, 1.2, 1.4);
      break;
    case ValveCapLook::kHexNut:
      t.valveLook = look;
      t.valveLevel = uniform(gen, 90.0, 170.0);
      t.collarLevel = uniform(gen, 170.0, 235.0);
      t.collarScale = uniform(gen, 1.5, 1.9);
      break;
  }
  t.valveRadius = uniform(gen, 0.015, 0.04) * R;
}

}  // namespace

WheelType randomStyledWheelType(std::mt19937& gen, int spokeCount, cv::Size imageSize,
                                const TypeStyle& style) {
  const double W = imageSize.width;
  const double side = std::min(W, double(imageSize.height));
  WheelType t;
  t.spokeCount = std::max(1, spokeCount);
  t.spokeShape = style.shape;
  t.finish = style.finish;
  t.backdrop = style.backdrop;
  // Room for a tenth more when a suite scales the wheel.
  t.tyreRadius = uniform(gen, 0.26, 0.38) * side;
  const double R = t.tyreRadius;
  const double period = 360.0 / t.spokeCount;
  const double minHalfWidth = drawSpokes(gen, W, t);

  t.tyreLevel = uniform(gen, 110.0, 160.0);
  t.rimLevel = uniform(gen, 170.0, 225.0);
  t.hubLevel = uniform(gen, 160.0, 210.0);
  t.windowLevel = uniform(gen, 3.0, 25.0);
  switch (t.finish) {
    case SpokeFinish::kPainted:
      t.spokeLevel = uniform(gen, 90.0, 210.0);
      break;
    case SpokeFinish::kMachined:
      t.spokeLevel = uniform(gen, 185.0, 225.0);
      break;
    case SpokeFinish::kDark:
      t.spokeLevel = uniform(gen, 45.0, 85.0);
      t.rimLevel = t.spokeLevel + uniform(gen, 0.0, 25.0);
      t.hubLevel = t.spokeLevel + uniform(gen, 0.0, 25.0);
      break;
    case SpokeFinish::kPlain:
      t.spokeLevel = uniform(gen, 150.0, 210.0);
      break;
    case SpokeFinish::kChrome:
      t.spokeLevel = uniform(gen, 150.0, 200.0);
      t.hubLevel = t.spokeLevel + uniform(gen, 0.0, 30.0);
      break;
    case SpokeFinish::kTwoTone:
      t.spokeLevel = uniform(gen, 190.0, 230.0);
      t.rimLevel = uniform(gen, 40.0, 80.0);
      break;
  }
  drawStyledCap(gen, style.look, R, t);

  // The valve anywhere at its distance where the collar keeps two working-scale
  // pixels clear of material; a smaller cap, then narrower spokes, when no place is.
  Wheel w = wheelOf(t);
  const double d = uniform(gen, 0.55, 0.85) * R;
  const double minCap = std::max(0.015 * R, kMinCapRadiusPx);
  w.valveRadius = std::max(w.valveRadius, minCap);
  const int k = uniformInt(gen, 0, t.spokeCount - 1);
  const double margin = 2.0 * W / 416.0;
  double valveDeg = -1.0;
  for (int round = 0; round < 40 && valveDeg < 0.0; ++round) {
    for (int attempt = 0; attempt < 48; ++attempt) {
      const double a = spokeAngleDeg(w, k) + axisTurnDeg(w, d) + uniform(gen, 0.0, period);
      const cv::Point2d at(d * std::cos(a * kDegToRad), d * std::sin(a * kDegToRad));
      if (clearOfMaterial(w, at, w.collarScale * w.valveRadius + margin)) {
        valveDeg = a;
        break;
      }
    }
    shrinkCapThenSpokes(minCap, minHalfWidth, w);
  }
  double valveD = d;
  if (valveDeg < 0.0) {
    // No window holds it: on the rim, where nothing is in the way.
    valveD = 0.5 * (WheelProportions::kWindowOuter + WheelProportions::kTyreInner) * R;
    valveDeg = spokeAngleDeg(w, k) + uniform(gen, 0.0, period);
  }
  t.valveRadius = w.valveRadius;
  t.spokeHalfWidth = w.spokeHalfWidth;
  t.spokeRoiIndex = uniform01(gen) < 0.5 ? k : (k + 1) % t.spokeCount;
  t.valveOffset = snapped(polarPoint({0.0, 0.0}, valveDeg, valveD));
  // Level with the valve while that is on the spokes, else well inside their span.
  const double roiDistance = valveD <= 0.66 * R ? t.valveDistance() : 0.6 * R;
  const double roiDeg = spokeAngleDeg(w, t.spokeRoiIndex) + axisTurnDeg(w, roiDistance);
  t.spokeRoiOffset = snapped(polarPoint({0.0, 0.0}, roiDeg, roiDistance));
  turnSpokesThroughRoi(w, t);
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
  const bool unequal = w.spokeShape == SpokeShape::kTwinUnequal;
  if (!unequal && (!forked(w) || twinArmOffset(w, radius) < twinArmHalfWidth(w))) {
    return onAxis;
  }
  // Step sideways (perpendicular to the axis, counter-clockwise side) onto an arm.
  const double off = unequal ? kUnequalOffset * w.spokeHalfWidth : twinArmOffset(w, radius);
  const double side = (axisDeg + 90.0) * kDegToRad;
  return {onAxis.x + off * std::cos(side), onAxis.y - off * std::sin(side)};
}

namespace {

// Truth of a wheel seen at an angle or off axis: everything on the hub face
// mapped as the renderer draws it, angles measured in the image.
WheelTruth perspectiveTruth(const WheelCase& c) {
  const Wheel& w = c.wheel;
  const LayerMap map(w);
  auto seen = [&](cv::Point2d plane) {
    double dx = 0.0, dy = 0.0;
    map.fromHub(plane.x - w.centre.x, w.centre.y - plane.y, dx, dy);
    return cv::Point2d(w.centre.x + dx, w.centre.y - dy);
  };
  WheelTruth t;
  t.centre = w.centre;
  t.tyreCentre = w.centre + w.perspective.tyreShift;
  t.tyreRadius = w.tyreRadius * w.perspective.tyreScale;
  t.valvePoint = seen(w.valveCentre);
  t.valveAngleDeg = angleOf(w.centre, t.valvePoint);
  t.valveDistance = cv::norm(t.valvePoint - w.centre);
  const double roiDistance = cv::norm(c.spokeRoiCentre - w.centre);
  const double turn = axisTurnDeg(w, roiDistance);
  for (int k = 0; k < w.spokeCount; ++k) {
    const double a = spokeAngleDeg(w, k) + turn;
    t.spokeAngleDeg.push_back(angleOf(w.centre, seen(polarPoint(w.centre, a, roiDistance))));
  }
  // The spoke at or before the valve: the one with the least angle back to it.
  double best = 361.0;
  for (int k = 0; k < w.spokeCount; ++k) {
    const double back = wrapDeg(t.valveAngleDeg - t.spokeAngleDeg[k]);
    if (back < best) {
      best = back;
      t.precedingSpoke = k;
    }
  }
  t.withinDeg = best;
  t.valveRoi = {t.valvePoint.x, t.valvePoint.y, std::round(11.0 * w.valveRadius) / 10.0};
  t.spokeRoiIndex = c.spokeRoiIndex;
  const cv::Point2d roi = seen(c.spokeRoiCentre);
  t.spokeRoi = {roi.x, roi.y, std::round(10.0 * spokeExtent(w, roiDistance)) / 10.0};
  return t;
}

}  // namespace

WheelCase scaledWheel(const WheelCase& wheelCase, double factor) {
  WheelCase c = wheelCase;
  Wheel& w = c.wheel;
  w.tyreRadius *= factor;
  w.spokeHalfWidth *= factor;
  w.valveRadius *= factor;
  w.valveCentre = w.centre + (w.valveCentre - w.centre) * factor;
  c.spokeRoiCentre = w.centre + (wheelCase.spokeRoiCentre - w.centre) * factor;
  return c;
}

WheelTruth wheelTruth(const WheelCase& c) {
  const Wheel& w = c.wheel;
  if (!w.perspective.identity()) {
    return perspectiveTruth(c);
  }
  WheelTruth t;
  t.centre = w.centre;
  t.tyreCentre = w.centre;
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
  // Level with the valve (every classic draw) or where the circle sits.
  const double roiDistance = cv::norm(c.spokeRoiCentre - w.centre);
  const double extentAt =
      std::abs(roiDistance - t.valveDistance) < 2.0 ? t.valveDistance : roiDistance;
  t.spokeRoi = {c.spokeRoiCentre.x, c.spokeRoiCentre.y,
                std::round(10.0 * spokeExtent(w, extentAt)) / 10.0};
  return t;
}

cv::Mat renderLitScene(const Station& station, const Wheel* wheel) {
  return litScene(station, wheel);
}

cv::Mat exposeScene(const Station& station, const cv::Mat& lit, uint32_t noiseSeed) {
  return expose(station, lit, noiseSeed);
}

cv::Mat renderBackground(const Station& station, uint32_t noiseSeed) {
  return expose(station, litScene(station, nullptr), noiseSeed);
}

cv::Mat renderWheel(const Station& station, const Wheel& wheel, uint32_t noiseSeed) {
  return expose(station, litScene(station, &wheel), noiseSeed);
}

}  // namespace hubvalve::synth
