// The wheel's centre and radii from a camera image: refined from a guess, or found.
//
// A wheel on a station shows as a bright (or dark) disc whose outer edge is the
// tyre against the station floor, with concentric circles inside it (the rim
// flange, where the tyre meets the rim). The centre is the centre of a robust
// circle fit to the tyre's outer edge, found with subpixel precision along a few
// hundred rays cast from the current estimate at full resolution.
//
// Coordinates are image pixels, double precision, pixel (x, y) at its centre
// (x, y); angles follow the polar samplers (degrees counter-clockwise on screen
// from +x). Accepted images: CV_8UC1, at least kMinWheelImageSide pixels on each
// side. background: the station without a wheel, CV_8UC1 of the image's size,
// or empty; a background of another size or type is ignored (as if empty).
// With a background the edge is taken on |image - background|, which removes
// the floor's and rollers' own edges; without one, on the image itself.
//
// Neither function throws, allocates more than a few rays' worth besides a
// decimated copy of the image, or reads outside the image. An empty result
// (std::nullopt) means no circle fitted the evidence: an unusable image, a
// guess off the image, no consistent edge, or a fit beyond maxShiftPx.
#pragma once

#include <opencv2/core.hpp>

#include <optional>

namespace hubvalve {

// Where the centre a finder used came from.
enum class CentreSource { kGiven, kRefined, kFound };

// A wheel's circles. score in [0, 1]: the share of rays whose edge lies within
// a pixel or so of the fitted tyre circle, times the share whose edge has the
// polarity most have; circles below kMinWheelScore are not returned. rimRadiusPx: where the tyre
// meets the rim (0 when no edge was found inside the tyre).
struct WheelCircle {
  cv::Point2d centre;
  double tyreRadiusPx = 0;
  double rimRadiusPx = 0;
  double score = 0;
};

// Least score of a returned circle: random texture fits about half as well.
constexpr double kMinWheelScore = 0.6;

// Smallest image side either function accepts.
constexpr int kMinWheelImageSide = 32;

// Refines `guess` (the hub centre a line passed, off by up to maxShiftPx) to the
// centre of the tyre's outer edge. expectedTyreRadiusPx <= 0 (or not finite):
// the radius is measured from the image first. maxShiftPx is clamped to
// [0.5, 64]. The refined centre lies within maxShiftPx of the guess, or the
// result is empty.
std::optional<WheelCircle> refineWheelCentre(const cv::Mat& gray, cv::Point2d guess,
                                             const cv::Mat& background,
                                             double expectedTyreRadiusPx /* <= 0: unknown */,
                                             double maxShiftPx = 8.0);

// Finds the wheel with no guess: the largest disc of wheel-like pixels on a
// decimated copy gives a coarse circle, refined as above at full resolution.
// expectedTyreRadiusPx <= 0: unknown; otherwise discs of other sizes are
// refused (more than 15 % off).
std::optional<WheelCircle> findWheelCentre(const cv::Mat& gray, const cv::Mat& background,
                                           double expectedTyreRadiusPx);

}  // namespace hubvalve
