// Synthetic camera images of a wheel on an inspection station, with ground truth.
//
// A scene is a station (floor, rollers, lighting, optics, sensor) and a wheel
// (tyre, rim, spokes, hub, valve stem). Rendering gives an 8-bit gray camera
// image of the wheel on the station and the station's background image without
// the wheel, both lit identically and each with its own sensor noise.
//
// Angle convention (the plug-in's): degrees counter-clockwise on screen from +x;
// the point at angle a and distance d from (cx, cy) is (cx + d cos a, cy - d sin a).
// Strip column of an angle: angle / 360 * 3600.
//
// Determinism: everything random comes from std::mt19937 through the uniform and
// normal draws below (not the standard distributions, whose output differs
// between standard libraries), so a seed gives the same scene everywhere; pixel
// values may still differ by one grey level between maths libraries.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hubvalve::synth {

// Uniform in [0, 1) from 53 random bits.
double uniform01(std::mt19937& gen);
// Uniform in [lo, hi).
double uniform(std::mt19937& gen, double lo, double hi);
// Integer in [lo, hi], both included.
int uniformInt(std::mt19937& gen, int lo, int hi);
// Two independent standard normals by Box-Muller (two uniforms).
void normalPair(std::mt19937& gen, double& a, double& b);

// What the camera sees when no wheel is there, and how it sees it.
struct Station {
  cv::Size imageSize{1280, 1024};
  double floorLevel = 42.0;   // grey of the station floor under full light
  double rollerLevel = 58.0;  // grey of the horizontal conveyor rollers
  int rollerCount = 3;        // rollers spread evenly over the image height
  double lightSlope = 0.2;    // relative brightness change from one side to the other
  double lightAngleDeg = 30;  // direction in which the light grows (image angle convention)
  double vignetting = 0.25;   // relative loss of light in the image corners
  double blurSigma = 0.9;     // optics blur, pixels (0: none)
  double noiseSigma = 2.0;    // sensor noise, grey levels (0: none)
};

enum class SpokeShape { kStraight, kTapered, kTwin };

const char* spokeShapeName(SpokeShape shape);

// One wheel. Radii of the wheel's parts are fixed fractions of tyreRadius (see
// wheel_synth.cpp); positions are image pixels. centre and valveCentre are whole
// pixels because the host passes integral hub centres and the plug-in rounds
// circle centres; the true angles below are those of these whole-pixel points.
struct Wheel {
  cv::Point centre{640, 512};
  double tyreRadius = 400.0;  // outer edge of the tyre, pixels
  int spokeCount = 5;
  SpokeShape spokeShape = SpokeShape::kStraight;
  double spokeHalfWidth = 14.0;  // half width of one spoke (of one arm for kTwin) at mid-span, px
  double firstSpokeDeg = 90.0;   // axis angle of spoke 0; spoke k at first + k * 360 / spokeCount
  cv::Point valveCentre{900, 512};
  double valveRadius = 12.0;  // radius of the valve cap, px
  double tyreLevel = 135.0;
  double rimLevel = 200.0;
  double spokeLevel = 190.0;
  double hubLevel = 185.0;
  double windowLevel = 8.0;  // dark interior seen between the spokes
  double valveLevel = 235.0;
};

// Circle in image pixels, as drawn for the host.
struct Circle {
  double x = 0.0;
  double y = 0.0;
  double r = 0.0;
};

// Ground truth of one rendered wheel.
struct WheelTruth {
  cv::Point centre;
  double tyreRadius = 0.0;
  double valveAngleDeg = 0.0;         // [0, 360)
  double valveDistance = 0.0;         // hub centre to valve centre, px
  std::vector<double> spokeAngleDeg;  // [0, 360), spoke 0 first
  int precedingSpoke = 0;             // the spoke at or before the valve in angle (modulo the turn)
  double withinDeg = 0.0;             // valve angle after that spoke, [0, period)
  Circle valveRoi;                    // circle on the valve cap
  Circle spokeRoi;        // centred on the axis of a spoke next to the valve, as wide as the spoke
  int spokeRoiIndex = 0;  // which spoke the spoke circle lies on
};

// Fractions of tyreRadius where the wheel's parts end.
struct WheelProportions {
  static constexpr double kTyreInner = 0.80;    // rim flange begins
  static constexpr double kWindowOuter = 0.72;  // spokes and windows end
  static constexpr double kHubOuter = 0.27;     // hub ends, spokes begin
  static constexpr double kBore = 0.07;         // centre bore
};

// Draws lighting, optics and sensor of a station (image size kept).
Station randomStation(std::mt19937& gen, cv::Size imageSize);

// A wheel and the spoke its spoke circle is drawn on.
struct WheelCase {
  Wheel wheel;
  int spokeRoiIndex = 0;     // the spoke just before or just after the valve
  cv::Point spokeRoiCentre;  // whole pixel on that spoke's axis, level with the valve
};

// Draws a wheel for `station`: size, place, spoke shape and width, grey levels,
// a valve in the middle part of a window between two spokes, and one spoke next
// to the valve for the spoke circle. The wheel lies fully inside the image.
WheelCase randomWheelCase(std::mt19937& gen, const Station& station, int spokeCount);

// Ground truth and the two host circles.
WheelTruth wheelTruth(const WheelCase& wheelCase);

// A point on spoke material of spoke k at distance `radius` from the centre:
// on the axis, or on the first arm of a twin spoke. Image pixels (double).
cv::Point2d spokeMaterialPoint(const Wheel& wheel, int k, double radius);

// The station without a wheel: CV_8UC1 of station.imageSize.
cv::Mat renderBackground(const Station& station, uint32_t noiseSeed);
// The wheel on the station: CV_8UC1 of station.imageSize.
cv::Mat renderWheel(const Station& station, const Wheel& wheel, uint32_t noiseSeed);

// Strip column (0.1 degree) of an angle, not truncated.
inline double stripColumn(double angleDeg) {
  return angleDeg / 360.0 * 3600.0;
}

}  // namespace hubvalve::synth
