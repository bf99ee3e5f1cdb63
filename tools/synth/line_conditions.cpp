/*
 * Draws random disturbances for a synthetic wheel image and renders the image with them.
 * drawLineConditions changes the station and the wheel case in place and returns the remaining
 * effects as a LineLook; renderWheel needs that look together with the changed station and wheel.
 * Geometry is settled first, because glare, clamps and dirt are placed relative to the final
 * wheel. They are painted into the lit scene before exposure, and the JPEG round trip comes last.
 */
#include "tools/synth/line_conditions.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hubvalve::synth {

namespace {

constexpr double kDegToRad = CV_PI / 180.0;

// Indexed by the value of LineCondition: the order must follow the enum, as must the table in
// flagOf.
constexpr const char* kNames[kLineConditionCount] = {"scale", "tilt", "light", "glare", "clamps",
                                                     "dirt",  "jpeg", "blur",  "noise", "parallax"};

// Angles run counter-clockwise as seen on screen; the minus is there because image y points down.
// From (100, 100), 90 degrees and distance 10 give (100, 90).
cv::Point2d polar(cv::Point2d centre, double angleDeg, double distance) {
  return {centre.x + distance * std::cos(angleDeg * kDegToRad),
          centre.y - distance * std::sin(angleDeg * kDegToRad)};
}

// Moves the whole wheel so that its largest layer keeps 2 px inside the image.
void keepInside(WheelCase& c, cv::Size imageSize) {
  Wheel& w = c.wheel;
  const WheelPerspective& p = w.perspective;
  // The tyre layer may be scaled below 1; the unscaled radius then sets the reach.
  const double reach = w.tyreRadius * std::max(1.0, p.tyreScale) + 2.0;
  const cv::Point2d tyre = w.centre + p.tyreShift;
  // The move along one axis. With length 1000 and reach 300, a centre at 250 moves by +50 and one
  // at 750 by -51, to 699. A wheel too large for the image cannot keep its margin and is centred
  // instead.
  auto shiftFor = [&](double at, double length) {
    if (2.0 * reach >= length) {
      return 0.5 * length - at;
    }
    if (at - reach < 0.0) {
      return reach - at;
    }
    if (at + reach > length - 1.0) {
      return length - 1.0 - reach - at;
    }
    return 0.0;
  };
  // Measured at the shifted tyre layer but applied to the hub, valve and spoke circle alike, so
  // that the known positions still match the picture.
  const cv::Point2d move(shiftFor(tyre.x, imageSize.width), shiftFor(tyre.y, imageSize.height));
  w.centre += move;
  w.valveCentre += move;
  c.spokeRoiCentre += move;
}

void drawScale(std::mt19937& gen, const LineConditions& cond, WheelCase& c) {
  c = scaledWheel(c, 1.0 + uniform(gen, -cond.scaleSpread, cond.scaleSpread));
}

// An axis ratio of 1 is no tilt; maxTilt 0.1 gives 0.9 to 1. Half a turn covers the axis
// directions, since an axis turned by 180 degrees is the same axis.
void drawTilt(std::mt19937& gen, const LineConditions& cond, WheelCase& c) {
  c.wheel.perspective.axisRatio = 1.0 - uniform(gen, 0.0, cond.maxTilt);
  c.wheel.perspective.tiltAxisDeg = uniform(gen, 0.0, 180.0);
}

// A pinhole camera beside the wheel: a layer nearer by a share e of the
// distance looks 1 + e as large and shifts away from the optical axis by e
// times the wheel's distance from it.
void drawParallax(std::mt19937& gen, WheelCase& c) {
  WheelPerspective& p = c.wheel.perspective;
  const double R = c.wheel.tyreRadius;
  const double offAxis = uniform(gen, 0.3, 1.0) * R;
  const double awayDeg = uniform(gen, 0.0, 360.0);
  const double tyreE = uniform(gen, -0.05, 0.05);
  // The rim takes 30 to 70 % of the tyre's depth share, with the same sign, so it moves the same
  // way but less. With R 400, offAxis 200 and tyreE 0.05 the tyre shifts 10 px and scales by 1.05;
  // a rimE of 0.025 gives 5 px and 1.025.
  const double rimE = tyreE * uniform(gen, 0.3, 0.7);
  const cv::Point2d away = polar({0.0, 0.0}, awayDeg, offAxis);
  p.tyreShift = away * tyreE;
  p.tyreScale = 1.0 + tyreE;
  p.rimShift = away * rimE;
  p.rimScale = 1.0 + rimE;
}

void drawLight(std::mt19937& gen, Station& s) {
  s.lightSlope = uniform(gen, 0.25, 0.5);
  s.lightAngleDeg = uniform(gen, 0.0, 360.0);
  s.vignetting = uniform(gen, 0.1, 0.2);
}

// Specular spots lie on the wheel's side towards the lights (the station's
// light direction), wherever the wheel is turned.
void drawGlare(std::mt19937& gen, const WheelCase& c, double lightAngleDeg, LineLook& look) {
  const double R = c.wheel.tyreRadius;
  const int n = uniformInt(gen, 1, 4);
  for (int i = 0; i < n; ++i) {
    GlareSpot g;
    g.centre = polar(c.wheel.centre, lightAngleDeg + uniform(gen, -40.0, 40.0),
                     uniform(gen, 0.35, 0.78) * R);
    g.radius = uniform(gen, 0.01, 0.035) * R;
    g.strength = uniform(gen, 150.0, 300.0);
    look.glare.push_back(g);
  }
}

void drawClamps(std::mt19937& gen, const WheelCase& c, LineLook& look) {
  const Wheel& w = c.wheel;
  // Clamps grip the tyre as it appears, so they use the layer's own scale and shift and not the
  // plain wheel circle.
  const double R = w.tyreRadius * w.perspective.tyreScale;
  const cv::Point2d centre = w.centre + w.perspective.tyreShift;
  const int n = uniformInt(gen, 1, 3);
  const double total = uniform(gen, 0.04, 0.15);
  look.clampCoverage = 0.0;
  for (int i = 0; i < n; ++i) {
    // Each bar spans its share of the circumference at the tyre's outer edge.
    const double spanDeg = total / n * 360.0;
    const double angle = uniform(gen, 0.0, 360.0);
    Clamp k;
    // Half the chord of the span: a total of 0.12 over 3 bars gives 14.4 degrees each, and sin(7.2
    // degrees) makes halfWidth about 0.125 R.
    k.halfWidth = R * std::sin(0.5 * spanDeg * kDegToRad);
    // From inside the tyre to beyond its edge, so that the bar crosses the outline completely.
    k.from = polar(centre, angle, 0.78 * R);
    k.to = polar(centre, angle, 1.12 * R);
    // Dark or bright with equal chance; levels between 70 and 150 are left out.
    k.level = uniform01(gen) < 0.5 ? uniform(gen, 30.0, 70.0) : uniform(gen, 150.0, 210.0);
    look.clamps.push_back(k);
    // Adds up to total. Angles are drawn independently, and bars that overlap are still counted in
    // full.
    look.clampCoverage += spanDeg / 360.0;
  }
}

void drawDirt(std::mt19937& gen, const WheelCase& c, LineLook& look) {
  const double R = c.wheel.tyreRadius;
  auto level = [&] {
    return uniform01(gen) < 0.7 ? uniform(gen, 10.0, 40.0) : uniform(gen, 160.0, 220.0);
  };
  const int specks = uniformInt(gen, 20, 150);
  for (int i = 0; i < specks; ++i) {
    Speck s;
    // The square root spreads specks evenly over the disc; a plain uniform radius would crowd them
    // at the centre. A draw of 0.25 lands at half the radius.
    s.centre = polar(c.wheel.centre, uniform(gen, 0.0, 360.0), R * std::sqrt(uniform01(gen)));
    s.radius = uniform(gen, 0.6, 2.5);
    s.level = level();
    look.specks.push_back(s);
  }
  const int scratches = uniformInt(gen, 0, 5);
  for (int i = 0; i < scratches; ++i) {
    Scratch s;
    s.from = polar(c.wheel.centre, uniform(gen, 0.0, 360.0), R * std::sqrt(uniform01(gen)));
    // Starts on the wheel, but may run past its edge.
    s.to = polar(s.from, uniform(gen, 0.0, 360.0), uniform(gen, 0.05, 0.2) * R);
    s.level = level();
    look.scratches.push_back(s);
  }
}

// Sub-pixel drawing: OpenCV's shift bits on a float image.
constexpr int kShift = 4;
// Four fraction bits are steps of 1/16 px: 10.3 becomes 165. Radii passed with kShift need the
// same scaling.
cv::Point fixedPoint(cv::Point2d p) {
  return {static_cast<int>(std::lround(p.x * (1 << kShift))),
          static_cast<int>(std::lround(p.y * (1 << kShift)))};
}

// Expects a one-channel float image and changes it in place. The order decides what covers what:
// clamps hide glare, and dirt lies on top of clamps.
void layOver(cv::Mat& lit, const LineLook& look) {
  const double reach2 = look.metalReach * look.metalReach;
  for (const GlareSpot& g : look.glare) {
    // The box ends at three times the spot's radius, where the Gaussian is down to about 1 % of
    // its strength. Cutting it to the image leaves an empty box for a spot outside, and the loops
    // do not run.
    const int r = static_cast<int>(std::ceil(3.0 * g.radius)) + 1;
    const cv::Rect box = cv::Rect(static_cast<int>(g.centre.x) - r,
                                  static_cast<int>(g.centre.y) - r, 2 * r + 1, 2 * r + 1) &
                         cv::Rect(0, 0, lit.cols, lit.rows);
    for (int y = box.y; y < box.y + box.height; ++y) {
      float* row = lit.ptr<float>(y);
      for (int x = box.x; x < box.x + box.width; ++x) {
        const double wx = x - look.wheelCentre.x, wy = y - look.wheelCentre.y;
        // Metal only: dark windows and what lies past the rim's edge do not shine.
        if (wx * wx + wy * wy > reach2 || row[x] < 40.0f) {
          continue;
        }
        const double dx = x - g.centre.x, dy = y - g.centre.y;
        // Overlapping spots add up, and the brightness test above sees the pixel as earlier spots
        // left it.
        row[x] += static_cast<float>(g.strength *
                                     std::exp(-(dx * dx + dy * dy) / (2.0 * g.radius * g.radius)));
      }
    }
  }
  for (const Clamp& k : look.clamps) {
    const cv::Point2d along = k.to - k.from;
    // The bar's normal, scaled to halfWidth. The two ends must differ, or the norm is zero;
    // drawClamps sets them 0.34 R apart.
    const cv::Point2d side = cv::Point2d(-along.y, along.x) * (k.halfWidth / cv::norm(along));
    const cv::Point corners[4] = {fixedPoint(k.from + side), fixedPoint(k.to + side),
                                  fixedPoint(k.to - side), fixedPoint(k.from - side)};
    cv::fillConvexPoly(lit, corners, 4, cv::Scalar(k.level), cv::LINE_8, kShift);
  }
  for (const Speck& s : look.specks) {
    cv::circle(lit, fixedPoint(s.centre), static_cast<int>(std::lround(s.radius * (1 << kShift))),
               cv::Scalar(s.level), cv::FILLED, cv::LINE_8, kShift);
  }
  for (const Scratch& s : look.scratches) {
    cv::line(lit, fixedPoint(s.from), fixedPoint(s.to), cv::Scalar(s.level), 1, cv::LINE_8, kShift);
  }
}

// A quality of 0 or less means no JPEG step. The input itself is returned then, and also when
// encoding or decoding fails.
cv::Mat jpegRoundTrip(const cv::Mat& image, int quality) {
  if (quality <= 0) {
    return image;
  }
  std::vector<uchar> bytes;
  if (!cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, quality})) {
    return image;
  }
  cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
  return decoded.empty() ? image : decoded;
}

}  // namespace

const char* lineConditionName(LineCondition condition) {
  const int i = static_cast<int>(condition);
  return i >= 0 && i < kLineConditionCount ? kNames[i] : "?";
}

// Matches the exact, case-sensitive name; condition is left as it was when the name is unknown.
bool parseLineCondition(const std::string& name, LineCondition& condition) {
  for (int i = 0; i < kLineConditionCount; ++i) {
    if (name == kNames[i]) {
      condition = static_cast<LineCondition>(i);
      return true;
    }
  }
  return false;
}

namespace {

// The switch of each condition, in LineCondition's order; null for none.
template <typename Conditions>
auto flagOf(Conditions& c, LineCondition condition) -> decltype(&c.scale) {
  // The element type follows the constness of c: const bool* for has(), bool* for set(), so both
  // share one table.
  decltype(&c.scale) flags[kLineConditionCount] = {&c.scale,  &c.tilt,    &c.light, &c.glare,
                                                   &c.clamps, &c.dirt,    &c.jpeg,  &c.blur,
                                                   &c.noise,  &c.parallax};
  const int i = static_cast<int>(condition);
  return i >= 0 && i < kLineConditionCount ? flags[i] : nullptr;
}

}  // namespace

bool LineConditions::has(LineCondition condition) const {
  const bool* flag = flagOf(*this, condition);
  return flag != nullptr && *flag;
}

void LineConditions::set(LineCondition condition, bool on) {
  if (bool* flag = flagOf(*this, condition)) {
    *flag = on;
  }
}

bool LineConditions::any() const {
  for (int i = 0; i < kLineConditionCount; ++i) {
    if (has(static_cast<LineCondition>(i))) {
      return true;
    }
  }
  return false;
}

LineConditions LineConditions::all(double scaleSpread) {
  LineConditions c;
  for (int i = 0; i < kLineConditionCount; ++i) {
    c.set(static_cast<LineCondition>(i), true);
  }
  // The other amounts, such as maxTilt, keep their defaults.
  c.scaleSpread = scaleSpread;
  return c;
}

LineLook drawLineConditions(std::mt19937& gen, const LineConditions& cond, Station& station,
                            WheelCase& wheelCase) {
  uint32_t seeds[kLineConditionCount];
  // Seeds are drawn for conditions that are off as well, so gen advances equally whatever is
  // switched on, and switching one condition does not change the random numbers of another.
  for (uint32_t& s : seeds) {
    s = gen();
  }
  // Each condition drawn from its own seed, when it is on.
  auto draw = [&](LineCondition c, auto&& drawIt) {
    if (cond.has(c)) {
      std::mt19937 g(seeds[static_cast<int>(c)]);
      drawIt(g);
    }
  };
  using G = std::mt19937;
  LineLook look;
  // Scale goes before parallax, which derives its shifts from the scaled tyre radius.
  draw(LineCondition::kScale, [&](G& g) { drawScale(g, cond, wheelCase); });
  draw(LineCondition::kTilt, [&](G& g) { drawTilt(g, cond, wheelCase); });
  draw(LineCondition::kParallax, [&](G& g) { drawParallax(g, wheelCase); });
  // Tilt alone does not call for a move; without scale or parallax the wheel stays exactly where
  // the caller put it.
  if (cond.scale || cond.parallax) {
    keepInside(wheelCase, station.imageSize);
  }
  // Has to precede glare, which is placed around the station's light angle. With light off, glare
  // uses the angle the station came with.
  draw(LineCondition::kLight, [&](G& g) { drawLight(g, station); });
  draw(LineCondition::kBlur, [&](G& g) { station.blurSigma = uniform(g, 0.0, 2.0); });
  draw(LineCondition::kNoise, [&](G& g) { station.noiseSigma = uniform(g, 0.0, 10.0); });
  // Read only now, after keepInside may have moved the centre and scaling may have changed the
  // radius.
  look.wheelCentre = wheelCase.wheel.centre;
  look.metalReach = WheelProportions::kTyreInner * wheelCase.wheel.tyreRadius;
  draw(LineCondition::kGlare, [&](G& g) { drawGlare(g, wheelCase, station.lightAngleDeg, look); });
  draw(LineCondition::kClamps, [&](G& g) { drawClamps(g, wheelCase, look); });
  draw(LineCondition::kDirt, [&](G& g) { drawDirt(g, wheelCase, look); });
  draw(LineCondition::kJpeg, [&](G& g) { look.jpegQuality = uniformInt(g, 80, 95); });
  return look;
}

cv::Mat renderWheel(const Station& station, const Wheel& wheel, uint32_t noiseSeed,
                    const LineLook& look) {
  cv::Mat lit = renderLitScene(station, &wheel);
  layOver(lit, look);
  return jpegRoundTrip(exposeScene(station, lit, noiseSeed), look.jpegQuality);
}

// Of the look, just the JPEG quality applies here: glare, clamps and dirt belong to the wheel and
// do not appear in the empty station.
cv::Mat renderBackground(const Station& station, uint32_t noiseSeed, const LineLook& look) {
  return jpegRoundTrip(exposeScene(station, renderLitScene(station, nullptr), noiseSeed),
                       look.jpegQuality);
}

}  // namespace hubvalve::synth
