// The wheel's centre and radii from a camera image: refined from a guess, or found.
//
// A wheel on a station shows as a bright (or dark) disc whose outer edge is the
// tyre against the station floor, with concentric circles inside it (the rim
// flange, where the tyre meets the rim). The tyre's outer edge is found with
// subpixel precision along a few hundred rays cast from the current estimate
// at full resolution and fitted as a circle: a consensus of three-point
// circles first (a fixed-seed generator of its own, so every thread gives the
// same answer), then a robust least-squares fit, so that clamps, rails, glare,
// dirt or the image's border hiding up to a quarter of the edge leave the
// circle where the rest of the edge puts it. The centre returned is that of
// the hub's outline, fitted the same way about the rim's circle, itself fitted
// about the tyre's centre: the rim lip and the hub face lie at about the
// valve's height, the tyre's outer edge lower down, and a perspective camera
// off the wheel's axis images the two about points several pixels apart
// (docs/find.md). Where no hub circle holds, the rim's centre is returned;
// where no rim circle holds either, the tyre's.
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

// Which circle a centre is the centre of; kGiven: of none, the guess kept
// (refineWheelCentre).
enum class CentreCircle { kTyre, kRim, kHub, kGiven };

// A wheel's circles. centre: the hub's centre (kHub: the hub face's outline,
// or where that holds too little edge the centre cap's or the bore's), else
// the rim's (kRim), else the tyre's. Edge shares in [0, 1]: of the rays cast
// (a few hundred, evenly round the circle), the share whose edge lies within a
// pixel or so of the fitted circle; rays hidden by an occluder or off the
// image count as unused; 0 for a circle not fitted. score: tyreEdgeUsed;
// circles whose tyre edge share is below kMinWheelScore are not returned.
// rimRadiusPx: where the tyre meets the rim (0 when no edge was found inside
// the tyre).
struct WheelCircle {
  cv::Point2d centre;
  double tyreRadiusPx = 0;
  double rimRadiusPx = 0;
  double score = 0;
  cv::Point2d tyreCentre;  // centre of the tyre's outer edge (its silhouette)
  cv::Point2d rimCentre;   // centre of the rim's circle (the tyre's when no rim circle holds)
  CentreCircle centreFrom = CentreCircle::kTyre;
  double edgeUsed = 0;  // edge share of the circle `centre` comes from
  double tyreEdgeUsed = 0;
  double rimEdgeUsed = 0;
  double hubEdgeUsed = 0;
  // The tyre edge's minor over major axis: below 1 where it was fitted as an
  // ellipse (a camera a little off square; the centres are the ellipses').
  double axisRatio = 1;
};

// Least edge share of a returned circle: up to a quarter of the tyre's edge
// may be hidden, and noise or texture puts well under a third of their
// strongest edges on any one circle.
constexpr double kMinWheelScore = 0.5;

// Least axis ratio (minor over major) of a tyre edge fitted as an ellipse: a
// camera a few percent off square, not a wheel seen at a slant nor two edges
// taken for one.
constexpr double kMinWheelAxisRatio = 0.97;

// Smallest image side either function accepts.
constexpr int kMinWheelImageSide = 32;

// How far the rim's or the tyre's centre may move a guess when the hub's own
// outline gives no circle: a line's hub centre is good to three pixels (one
// more for the fit), while a camera off the wheel's axis images those outlines
// about a point up to about 3 % of the tyre's radius off the hub (8 px on the
// rendered line stations at 1 MP, 10 px and more at 5 MP).
constexpr double kMaxOutlineShiftPx = 4.0;

// Refines `guess` (the hub centre a line passed, off by up to maxShiftPx) to the
// hub's centre. With deepest kHub a guess is never moved onto another outline:
// where the hub's outline gives no circle, the rim's (or the tyre's) centre is
// returned only within kMaxOutlineShiftPx of the guess, else the guess itself
// (centreFrom kGiven, edgeUsed 0; the circles are still reported). With
// deepest kRim or kTyre that circle's centre is returned as found; the
// tyre's centre may lie up to the parallax farther. expectedTyreRadiusPx <= 0
// (or not finite): the radius is measured from the image first. maxShiftPx is
// clamped to [0.5, 64]. The refined centre lies within maxShiftPx of the guess,
// or the result is empty. With a background that leaves no circle (other
// light, a tyre as dark as the floor) the image alone is tried.
std::optional<WheelCircle> refineWheelCentre(const cv::Mat& gray, cv::Point2d guess,
                                             const cv::Mat& background,
                                             double expectedTyreRadiusPx /* <= 0: unknown */,
                                             double maxShiftPx = 8.0,
                                             CentreCircle deepest = CentreCircle::kHub);

// deepest: the innermost circle either function goes on to (kRim: the rim's
// centre is returned where it holds, the hub's outline is not looked for).
//
// Finds the wheel with no guess: the largest disc of wheel-like pixels on a
// decimated copy gives a coarse circle, refined as above at full resolution.
// expectedTyreRadiusPx <= 0: unknown; otherwise discs of other sizes are
// refused (more than 15 % off).
std::optional<WheelCircle> findWheelCentre(const cv::Mat& gray, const cv::Mat& background,
                                           double expectedTyreRadiusPx,
                                           CentreCircle deepest = CentreCircle::kHub);

}  // namespace hubvalve
