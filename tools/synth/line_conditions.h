// What real inspection lines vary from image to image, on top of a rendered
// wheel: its size, a camera a little off square or off the wheel's axis, light
// fall-off, glare, clamps over the tyre, dirt, JPEG, blur and noise.
//
// Each condition is switched on by itself (LineConditions), so a suite can run
// them one at a time or all together; with all off nothing is drawn or changed
// and a seed gives the images it gave before these existed. Truth follows every
// condition: wheelTruth of the changed WheelCase gives the valve, spokes and
// circles as drawn (the hub face's centre as the centre, the tyre silhouette's
// centre beside it). Image conventions as in wheel_synth.h.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/synth/wheel_synth.h"

namespace hubvalve::synth {

enum class LineCondition {
  kScale,     // the whole wheel larger or smaller
  kTilt,      // a camera a little off square: circles drawn as ellipses
  kLight,     // light falling off across the station and towards the image edges
  kGlare,     // saturated spots on rim and spokes, fixed to the lights
  kClamps,    // clamps or guide rails across the tyre
  kDirt,      // specks and scratches on the wheel
  kJpeg,      // a JPEG round trip
  kBlur,      // optics blur
  kNoise,     // sensor noise
  kParallax,  // tyre edge, rim lip and hub face at their own heights, seen off axis
};
constexpr int kLineConditionCount = 10;

// "scale", "tilt", "light", "glare", "clamps", "dirt", "jpeg", "blur", "noise", "parallax".
const char* lineConditionName(LineCondition condition);
// The condition of a name above; false for any other text.
bool parseLineCondition(const std::string& name, LineCondition& condition);

// Which conditions an image gets, and the spreads that differ between suites.
struct LineConditions {
  bool scale = false;         // tyre radius times a factor in [1 - scaleSpread, 1 + scaleSpread]
  double scaleSpread = 0.10;  // 0.10 for finding a wheel anywhere; 0.02 between views of one type
  bool tilt = false;          // ellipse axis ratio in [1 - maxTilt, 1], major axis any direction
  double maxTilt = 0.02;
  bool light = false;     // a slope of up to +-25 % across the image (at least +-12.5 %), any
                          // direction, and a loss of 10 to 20 % in the corners
  bool glare = false;     // 1 to 4 saturating spots on the metal within the rim's outer edge,
                          // on the side towards the station's light (within 40 degrees)
  bool clamps = false;    // 1 to 3 bars across the tyre, together 4 to 15 % of its circumference
  bool dirt = false;      // 20 to 150 specks (0.6 to 2.5 px) and up to 5 scratches on the wheel
  bool jpeg = false;      // JPEG quality 80 to 95
  bool blur = false;      // optics blur sigma 0 to 2 px (replaces the station's)
  bool noise = false;     // sensor noise sigma 0 to 10 grey levels (replaces the station's)
  bool parallax = false;  // the camera's axis 0.3 to 1 tyre radius beside the wheel's; the tyre's
                          // outer edge up to 5 % nearer or farther than the hub face, the rim
                          // lip 30 to 70 % of that

  bool has(LineCondition condition) const;
  void set(LineCondition condition, bool on);
  bool any() const;
  // Every condition on.
  static LineConditions all(double scaleSpread = 0.10);
};

// What is laid over one image's lit scene, image pixels.
struct GlareSpot {
  cv::Point2d centre;
  double radius = 0.0;    // Gaussian sigma, px
  double strength = 0.0;  // grey levels added at the spot's centre (saturates the sensor)
};
struct Clamp {
  cv::Point2d from, to;    // the bar's centre line, across the tyre
  double halfWidth = 0.0;  // px
  double level = 0.0;      // grey of the bar
};
struct Speck {
  cv::Point2d centre;
  double radius = 0.0;
  double level = 0.0;
};
struct Scratch {
  cv::Point2d from, to;
  double level = 0.0;
};

// One image's drawn overlays (the conditions that change the station or the
// wheel are applied to them directly). Empty: nothing laid over.
struct LineLook {
  cv::Point2d wheelCentre;  // glare lands on metal within metalReach of it
  double metalReach = 0.0;
  std::vector<GlareSpot> glare;
  std::vector<Clamp> clamps;
  double clampCoverage = 0.0;  // share of the tyre's outer circumference under clamps, at most
  std::vector<Speck> specks;
  std::vector<Scratch> scratches;
  int jpegQuality = 0;  // 0: no JPEG round trip
};

// Draws the conditions switched on for one image. Scale, tilt and parallax
// change `wheelCase` (the wheel moved back inside the image when its larger
// size would leave it; truth follows: call wheelTruth afterwards); light, blur
// and noise change `station`; the rest come back as overlays. Takes exactly
// kLineConditionCount draws from `gen`, one seed a condition, whichever are on,
// so switching one on or off leaves the others' draws and later images alone.
LineLook drawLineConditions(std::mt19937& gen, const LineConditions& conditions, Station& station,
                            WheelCase& wheelCase);

// renderWheel with the overlays: glare, clamps and dirt on the lit scene, then
// optics and sensor, then the JPEG round trip. CV_8UC1 of station.imageSize.
cv::Mat renderWheel(const Station& station, const Wheel& wheel, uint32_t noiseSeed,
                    const LineLook& look);
// The station without a wheel (nor its clamps), through the same JPEG round trip.
cv::Mat renderBackground(const Station& station, uint32_t noiseSeed, const LineLook& look);

}  // namespace hubvalve::synth
