// Synthetic camera images of a wheel on an inspection station, with ground truth.
//
// A scene is a station (floor, rollers, lighting, optics, sensor) and a wheel
// (tyre, rim, spokes, hub, valve stem). Rendering gives an 8-bit gray camera
// image of the wheel on the station and the station's background image without
// the wheel, both lit identically and each with its own sensor noise. Where the
// wheel is drawn, pixels are sampled at their centres (pixel (x, y) covers
// [x - 0.5, x + 0.5)), the valve's neighbourhood of a placed type 4 x 4 a pixel.
//
// Angle convention (the plug-in's): degrees counter-clockwise on screen from +x;
// the point at angle a and distance d from (cx, cy) is (cx + d cos a, cy - d sin a).
// Strip column of an angle: angle / 360 * 3600.
//
// Wheel types: a WheelType is one wheel model (tyre, spokes, looks, valve cap and
// where the valve sits relative to the spokes) without placement or rotation;
// placeWheel puts it on a station at any centre and rotation. At rotation 0 and a
// whole-pixel centre its valve and spoke-circle centres are whole pixels too, so
// that pose is the one to teach with (the plug-in rounds circle centres); at any
// other pose the truth is given exactly, in double, about the true wheel centre.
//
// Determinism: everything random comes from std::mt19937 through the uniform and
// normal draws below (not the standard distributions, whose output differs
// between standard libraries), so a seed gives the same scene everywhere; pixel
// values may still differ by one grey level between maths libraries.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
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

// How sensor noise is drawn: Box-Muller normals (two uniforms a pair of pixels),
// or a sum of four 8-bit uniforms from one draw a pixel (a normal's variance and
// a bound at 3.46 sigma; several times cheaper).
enum class NoiseDraw { kBoxMuller, kFourUniforms };

// What the camera sees when no wheel is there, and how it sees it.
struct Station {
  cv::Size imageSize{1280, 1024};
  double floorLevel = 42.0;        // grey of the station floor under full light
  double rollerLevel = 58.0;       // grey of the horizontal conveyor rollers
  int rollerCount = 3;             // rollers spread evenly over the image height
  double lightSlope = 0.2;         // relative brightness change from one side to the other
  double lightAngleDeg = 30;       // direction in which the light grows (image angle convention)
  double vignetting = 0.25;        // relative loss of light in the image corners
  double blurSigma = 0.9;          // optics blur, pixels (0: none)
  double noiseSigma = 2.0;         // sensor noise, grey levels (0: none)
  double gain = 1.0;               // sensor gain on the lit scene, before noise
  double offset = 0.0;             // black level added after the gain, grey levels
  double rollerHalfHeight = 0.03;  // half height of a roller, fraction of the image height
  double floorTexture = 0.05;      // relative amplitude of the floor's texture
  double reliefLight = 0.0;        // light from lightAngleDeg's side on spoke flanks and the cap's
                                   // dome (0: none; 0.25 brightens a facing flank by a tenth)
  NoiseDraw noiseDraw = NoiseDraw::kBoxMuller;
};

enum class SpokeShape {
  kStraight,
  kTapered,
  kTwin,    // one bar at the hub splitting steadily into two arms (a V)
  kYSplit,  // one bar to mid-span, then two arms (a Y)
  kPetal,   // wide in the middle of the span, narrow at both ends
  kThin,    // a straight narrow bar (many-spoke wheels)
  kSwept,   // a straight bar bent round: its axis turns with the radius
  // Styles past the classic seven (randomWheelType never draws them unasked, so
  // old seeds keep their images):
  kDiscRound,    // a solid disc with one round window a period; "spokes" are the webs between
  kDiscSlotted,  // a solid disc with one radial slot a period
  kTwinUnequal,  // two parallel bars either side of the axis, the counter-clockwise one wider
  // The station looks (past the styled suites' ten, so their seeds keep their images):
  kCrossed,  // two arms a spoke that cross at mid-span (an X from hub to rim)
};
constexpr int kSpokeShapeCount = 7;          // the classic shapes drawn by default
constexpr int kAllSpokeShapeCount = 10;      // the styled suites cycle through these
constexpr int kStationSpokeShapeCount = 11;  // with the station looks

enum class ValveCapLook {
  kRingedMetal,  // bright face with a darker ring, dark rubber collar
  kPlainMetal,   // bright domed face, no ring
  kDarkRubber,   // dark face in a bright metal nut
  // Looks past the classic three (never drawn unasked):
  kBrightCap,    // a bright plastic or chrome cap with no collar round it
  kDarkCap,      // a black cap in a thin dark grey collar (little contrast with a window)
  kBareStem,     // no cap: the end of a thin metal stem, a bright tube round a dark bore
  kShadowedCap,  // a bright cap that casts a shadow away from the station's light
  // A station look (past the styled suites' seven):
  kHexNut,  // a metal valve: a faceted hexagonal nut round a darker metal stem cap
};
constexpr int kValveCapLookCount = 3;         // the classic looks drawn by default
constexpr int kAllValveCapLookCount = 7;      // the styled suites cycle through these
constexpr int kStationValveCapLookCount = 8;  // with the station looks

// How the spokes (and a disc's face) are finished.
enum class SpokeFinish {
  kPlain,     // the classic look: a lit ridge along each spoke
  kPainted,   // flat paint, a faint ridge
  kMachined,  // bright and specular: a highlight towards the light that stays put as the wheel
              // turns
  kDark,      // anthracite, with a dimmer highlight towards the light
  // Station looks (past the styled suites' four):
  kChrome,   // a mirror: bands of the fixed surroundings across each spoke, saturating glints
  kTwoTone,  // a machined face along each spoke's middle, dark paint on its flanks
};
constexpr int kSpokeFinishCount = 4;         // the styled suites cycle through these
constexpr int kStationSpokeFinishCount = 6;  // with the station looks

// What shows through the windows between the spokes.
enum class WindowBackdrop {
  kDark,     // the classic even dark interior
  kRollers,  // bright and dark bands of conveyor rollers, moving with Wheel::backdropPhase
  kBelt,     // a textured belt, moving with Wheel::backdropPhase
};
constexpr int kWindowBackdropCount = 3;

const char* spokeFinishName(SpokeFinish finish);
const char* windowBackdropName(WindowBackdrop backdrop);

// How a camera that is not square on to the wheel and not above its axis sees
// the wheel's plane: the hub face is the reference layer (its centre is
// Wheel::centre, the wheel's axis at valve height); the tyre's outer edge and
// the rim lip stand at other heights, so a pinhole camera off to the side sees
// each about its own shifted, slightly scaled centre (parallax); and a small
// tilt draws every circle as an ellipse. The identity draws the wheel as the
// classic renderer does, pixel for pixel.
struct WheelPerspective {
  double axisRatio = 1.0;       // minor / major axis of a drawn circle, (0, 1]; 1: square on
  double tiltAxisDeg = 0.0;     // direction of the major axis, image angle convention
  cv::Point2d tyreShift{0, 0};  // tyre silhouette centre minus hub face centre, image pixels
  double tyreScale = 1.0;       // tyre layer size relative to the hub face
  cv::Point2d rimShift{0, 0};   // rim lip centre minus hub face centre, image pixels
  double rimScale = 1.0;        // rim layer size relative to the hub face
  bool identity() const;
};

const char* valveCapLookName(ValveCapLook look);

const char* spokeShapeName(SpokeShape shape);

// One wheel. Radii of the wheel's parts are fixed fractions of tyreRadius (see
// wheel_synth.cpp); positions are image pixels. randomWheelCase gives whole-pixel
// centre and valveCentre because the host passes integral hub centres and the
// plug-in rounds circle centres; placeWheel gives them exactly, in double.
struct Wheel {
  cv::Point2d centre{640, 512};
  double tyreRadius = 400.0;  // outer edge of the tyre, pixels
  int spokeCount = 5;
  SpokeShape spokeShape = SpokeShape::kStraight;
  double spokeHalfWidth = 14.0;  // half width of one spoke (of one arm for kTwin) at mid-span, px
  double firstSpokeDeg = 90.0;   // axis angle of spoke 0 where it leaves the hub;
                                 // spoke k at first + k * 360 / spokeCount
  double sweepDeg = 0.0;         // kSwept: how far the axis turns from hub to rim (ccw > 0)
  cv::Point2d valveCentre{900, 512};
  double valveRadius = 12.0;  // radius of the valve cap, px
  ValveCapLook valveLook = ValveCapLook::kRingedMetal;
  double collarLevel = 70.0;  // grey of the collar (rubber) or nut (metal) round the cap
  double collarScale = 1.3;   // collar radius / cap radius
  int valveSupersample = 1;   // n x n samples a pixel over the valve (1: pixel centres)
  double tyreLevel = 135.0;
  double rimLevel = 200.0;
  double spokeLevel = 190.0;
  double hubLevel = 185.0;
  double windowLevel = 8.0;  // dark interior seen between the spokes
  double valveLevel = 235.0;
  SpokeFinish finish = SpokeFinish::kPlain;
  WindowBackdrop backdrop = WindowBackdrop::kDark;
  double backdropPhase = 0.0;  // px the rollers or belt have moved (0: as at teaching)
  // Valve positions (valveCentre, WheelCase::spokeRoiCentre) are where they lie on
  // the wheel seen square on; wheelTruth maps them through the perspective.
  WheelPerspective perspective;
};

// Circle in image pixels, as drawn for the host.
struct Circle {
  double x = 0.0;
  double y = 0.0;
  double r = 0.0;
};

// Ground truth of one rendered wheel.
struct WheelTruth {
  cv::Point2d centre;          // the hub face's centre: the wheel's axis at valve height
  cv::Point2d tyreCentre;      // the tyre silhouette's centre (differs from centre under parallax)
  double tyreRadius = 0.0;     // the tyre silhouette's radius (its major semi-axis when tilted)
  double valveAngleDeg = 0.0;  // [0, 360)
  double valveDistance = 0.0;  // hub centre to valve centre, px
  cv::Point2d valvePoint;      // valve cap centre, image pixels
  std::vector<double> spokeAngleDeg;  // [0, 360), spoke 0 first, at the spoke circle's distance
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

// Draws a station of the spread real lines show: floor 20 to 70 grey, 0 to 5
// rollers of varied height, floor texture, light slope and vignetting, side
// light on the wheel's relief up to 0.25, gain 0.7
// to 1.3 with an offset of -10 to +15 grey levels, blur sigma 0 to 2 px and noise
// sigma 0.5 to 8, drawn as NoiseDraw::kFourUniforms. Image size kept.
Station randomVariedStation(std::mt19937& gen, cv::Size imageSize);

// The same station at another moment: gain, offset, blur and noise drawn anew in
// the ranges of randomVariedStation; floor, rollers and lighting kept.
Station redrawExposure(std::mt19937& gen, const Station& station);

// A wheel and the spoke its spoke circle is drawn on.
struct WheelCase {
  Wheel wheel;
  int spokeRoiIndex = 0;       // the spoke just before or just after the valve
  cv::Point2d spokeRoiCentre;  // on that spoke's axis, level with the valve
  double rotationDeg = 0.0;    // placeWheel: the rotation from the type's pose
};

// One wheel model: everything but placement and rotation. Offsets are from the
// wheel centre to a point at rotation 0, image axes (y down), whole pixels.
struct WheelType {
  double tyreRadius = 400.0;
  int spokeCount = 5;
  SpokeShape spokeShape = SpokeShape::kStraight;
  double spokeHalfWidth = 14.0;
  double sweepDeg = 0.0;
  double firstSpokeDeg = 90.0;  // spoke 0 at rotation 0 (see Wheel)
  double tyreLevel = 135.0, rimLevel = 200.0, spokeLevel = 190.0, hubLevel = 185.0;
  double windowLevel = 8.0;
  ValveCapLook valveLook = ValveCapLook::kRingedMetal;
  double valveRadius = 12.0, valveLevel = 235.0, collarLevel = 70.0, collarScale = 1.3;
  SpokeFinish finish = SpokeFinish::kPlain;
  WindowBackdrop backdrop = WindowBackdrop::kDark;
  cv::Point valveOffset{260, 0};      // valve cap centre at rotation 0
  int spokeRoiIndex = 0;              // spoke of the spoke circle, next to the valve
  cv::Point spokeRoiOffset{0, -260};  // spoke circle centre at rotation 0, on that spoke's axis

  double valveDistance() const;  // |valveOffset|, px
  double valveAngleDeg() const;  // valve angle at rotation 0, [0, 360)
  // Valve angle minus spoke 0's axis angle at the spoke circle's distance (where
  // WheelTruth measures spoke angles), [0, 360).
  double valveAfterSpoke0Deg() const;
};

// Draws a wheel type for images of `imageSize`: size (small enough to be moved
// about the image), spoke shape and width, grey levels, a valve cap of some look
// and size (radius 1.8 to 4.5 % of the tyre's, at least 3 px; smaller or the
// spokes narrower where the window is tight) in the middle part of a window
// between two spokes, and the spoke for the spoke circle. `shape` and `look` fix those draws when
// given; a shape or look past the classic ones is drawn by randomStyledWheelType.
WheelType randomWheelType(std::mt19937& gen, int spokeCount, cv::Size imageSize,
                          std::optional<SpokeShape> shape = std::nullopt,
                          std::optional<ValveCapLook> look = std::nullopt);

// The looks of a styled type (see randomStyledWheelType).
struct TypeStyle {
  SpokeShape shape = SpokeShape::kStraight;
  ValveCapLook look = ValveCapLook::kRingedMetal;
  SpokeFinish finish = SpokeFinish::kPlain;
  WindowBackdrop backdrop = WindowBackdrop::kDark;
};

// Like randomWheelType, for any shape, look, finish and backdrop, with the valve
// drawn as real wheels carry it: cap (or stem) radius 1.5 to 4 % of the tyre
// radius, at 0.55 to 0.85 of it, anywhere its collar stays two
// working-scale pixels clear of spoke material (past the spokes' end, on the
// rim or tyre, any angle is clear). The spoke circle sits on its spoke level
// with the valve, or at 0.6 of the tyre radius when the valve lies past the spokes.
WheelType randomStyledWheelType(std::mt19937& gen, int spokeCount, cv::Size imageSize,
                                const TypeStyle& style);

// The type with its centre at `centre` (image pixels, may be fractional) turned
// by rotationDeg counter-clockwise on screen: spokes, valve and spoke circle
// turn together. The station gives nothing but is there for symmetry with the
// renderers; the wheel is not checked to lie inside the image (see randomCentre).
WheelCase placeWheel(const WheelType& type, const Station& station, cv::Point2d centre,
                     double rotationDeg);

// A centre, uniform over the places where the whole tyre lies inside the image
// with `marginPx` to spare; whole pixels when `wholePixel`. The image centre when
// the wheel does not fit.
cv::Point2d randomCentre(std::mt19937& gen, const WheelType& type, cv::Size imageSize,
                         bool wholePixel, double marginPx = 2.0);

// Draws a wheel for `station`: size, place, spoke shape and width, grey levels,
// a valve in the middle part of a window between two spokes, and one spoke next
// to the valve for the spoke circle. The wheel lies fully inside the image. Only
// straight, tapered and twin spokes and the ringed cap, whole-pixel positions:
// the draws the plug-in's accuracy suite and the samples were made with, kept
// as they were so that a seed still gives the same images.
WheelCase randomWheelCase(std::mt19937& gen, const Station& station, int spokeCount);

// Ground truth and the two host circles.
WheelTruth wheelTruth(const WheelCase& wheelCase);

// A point on spoke material of spoke k at distance `radius` from the centre:
// on the axis, or on the first arm of a twin spoke. Image pixels (double).
cv::Point2d spokeMaterialPoint(const Wheel& wheel, int k, double radius);

// The wheel scaled by `factor` about its centre: tyre, spokes, valve and spoke
// circle (truth follows).
WheelCase scaledWheel(const WheelCase& wheelCase, double factor);

// The station without a wheel: CV_8UC1 of station.imageSize.
cv::Mat renderBackground(const Station& station, uint32_t noiseSeed);
// The wheel on the station: CV_8UC1 of station.imageSize.
cv::Mat renderWheel(const Station& station, const Wheel& wheel, uint32_t noiseSeed);

// The two steps of renderWheel, for what is laid over the scene between them
// (line_conditions.h): the lit scene (CV_32FC1, grey levels before the sensor's
// gain; no wheel when `wheel` is null) and optics plus sensor (CV_8UC1).
cv::Mat renderLitScene(const Station& station, const Wheel* wheel);
cv::Mat exposeScene(const Station& station, const cv::Mat& lit, uint32_t noiseSeed);

// Strip column (0.1 degree) of an angle, not truncated.
inline double stripColumn(double angleDeg) {
  return angleDeg / 360.0 * 3600.0;
}

}  // namespace hubvalve::synth
