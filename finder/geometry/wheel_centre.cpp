#include "finder/geometry/wheel_centre.h"

#include "finder/geometry/radial_edges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace hubvalve {

namespace {

// Rays of the full-resolution fit: enough that a few hundred edge points
// average the pixel grid and the noise away, few enough to stay well under a
// millisecond at 5 MP.
constexpr int kFitRays = 360;
// Rays of the first, wide pass: it only has to bring the centre within a pixel or two.
constexpr int kWideRays = 180;
// Rays of the coarse radius estimate and of the rim search (mean profiles).
constexpr int kProfileRays = 32;
// Band half-width around the expected edge once the centre is within a pixel or two.
constexpr double kFineHalfBandPx = 4.0;
// Side of the decimated copy used to find the wheel with no guess.
constexpr int kCoarseSide = 256;
// Consensus circles: a point within this of a circle supports it; triples tried.
constexpr double kConsensusTolPx = 1.0;
constexpr int kConsensusTrials = 64;
// An edge circle holding less than this of its rays with one polarity is tried
// with either: clutter rarely lines up either way, a wheel's edge does.
constexpr double kEitherPolarityBelow = 0.8;
// Least edge share of a circle concentric with a wheel already found, outside
// it, for it to be taken as the tyre: such a circle is no chance alignment, and
// a dark tyre over a striped conveyor shows little more than half its edge.
constexpr double kMinOuterShare = 0.4;
// Most the centres of the tyre's outer edge and of the rim may part, as a share
// of the tyre's radius. For a wheel X off the camera's axis, its rim lip dh
// above the tyre's equator and the camera D above the wheel, the two centres
// part by X dh / (R D) tyre radii: a wheel its own diameter off the axis,
// dh = R / 4 and D = 6 R give 0.08.
constexpr double kMaxParallax = 0.08;

bool usableBackground(const cv::Mat& gray, const cv::Mat& background) {
  return !background.empty() && background.type() == CV_8UC1 && background.size() == gray.size();
}

bool usableImage(const cv::Mat& gray) {
  return !gray.empty() && gray.type() == CV_8UC1 && gray.dims == 2 &&
         gray.rows >= kMinWheelImageSide && gray.cols >= kMinWheelImageSide;
}

bool finitePoint(cv::Point2d p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

bool insideImage(const cv::Mat& gray, cv::Point2d p) {
  return p.x >= 0.0 && p.y >= 0.0 && p.x <= gray.cols - 1.0 && p.y <= gray.rows - 1.0;
}

// Distance from p to the farthest image corner: no edge of the image lies farther.
double farthestCorner(const cv::Mat& gray, cv::Point2d p) {
  const double dx = std::max(p.x, gray.cols - 1.0 - p.x);
  const double dy = std::max(p.y, gray.rows - 1.0 - p.y);
  return std::hypot(dx, dy);
}

// The tyre's outer radius around `centre` from the mean radial profile: the
// outermost strong edge, smeared by however far the centre is off.
std::optional<double> estimateTyreRadius(const EdgeSignal& signal, cv::Point2d centre,
                                         double smearPx) {
  const double minRadius = kMinWheelImageSide / 4.0;
  const double maxRadius = farthestCorner(signal.image(), centre);
  if (maxRadius <= minRadius + 8.0) {
    return std::nullopt;
  }
  const RadialProfile profile =
      meanRadialProfile(signal, centre, minRadius, maxRadius, 3.0, kProfileRays);
  const std::vector<double> slope = profileSlope(profile, std::max(1, int(smearPx / 3.0)));
  if (slope.size() < 4) {
    return std::nullopt;
  }
  double strongest = 0.0;
  for (double s : slope) {
    strongest = std::max(strongest, std::abs(s));
  }
  if (!(strongest > 0.0)) {
    return std::nullopt;
  }
  // Outermost local extremum of at least a third of the strongest: the tyre
  // against the floor, not the rim's brighter but inner circles.
  for (size_t i = slope.size() - 2; i >= 1; --i) {
    const double a = std::abs(slope[i]);
    if (a >= strongest / 3.0 && a >= std::abs(slope[i - 1]) && a >= std::abs(slope[i + 1])) {
      return profile.radiusAt(static_cast<double>(i));
    }
  }
  return std::nullopt;
}

// The first strong edge inward from the tyre's outer edge: where the tyre meets the rim.
double estimateRimRadius(const EdgeSignal& signal, cv::Point2d centre, double tyreRadius) {
  const RadialProfile profile =
      meanRadialProfile(signal, centre, 0.6 * tyreRadius, tyreRadius + 6.0, 1.0, kProfileRays);
  const std::vector<double> slope = profileSlope(profile, 2);
  if (slope.size() < 8) {
    return 0.0;
  }
  const size_t outer = slope.size() - 1;
  double tyreEdge = 0.0;
  size_t tyreIndex = outer;
  for (size_t i = outer; i + 12 > outer && i > 0; --i) {
    if (std::abs(slope[i]) > tyreEdge) {
      tyreEdge = std::abs(slope[i]);
      tyreIndex = i;
    }
  }
  // Inside the tyre's ribs: start a few pixels in from its edge.
  const size_t start = tyreIndex > 6 ? tyreIndex - 6 : 0;
  for (size_t i = start; i >= 1; --i) {
    const double a = std::abs(slope[i]);
    if (a >= 0.3 * tyreEdge && a >= std::abs(slope[i - 1]) && a >= std::abs(slope[i + 1])) {
      return profile.radiusAt(profile.subpixelPeak(slope, i));
    }
  }
  return 0.0;
}

// Where the rim's circles lie inside the tyre, as shares of its outer radius:
// a tyre's sidewall seen from above is a tenth of the radius or more wide (its
// own shading lies outside that), a rim half the tyre's size or more.
constexpr double kRimInnerShare = 0.55;
constexpr double kRimOuterShare = 0.92;
constexpr size_t kRimCandidates = 5;
// Where the hub's outline lies, as shares of the tyre's radius (inside it the
// bore and the bolt holes, which a cap may cover); how far its centre may lie
// from the rim's.
constexpr double kHubInnerShare = 0.12;
constexpr double kHubOuterShare = 0.34;
constexpr double kHubToRimShare = 0.02;
// Where the hub face's outline holds too little edge (spokes of its own grey
// joining it), the centre cap's or the bore's outline, inside it.
constexpr double kCapInnerShare = 0.03;
// Least edge share of the hub's outline: one that spokes break up is pulled by
// their sides (rendered wheels: a few tenths of a pixel below 0.6, none above 0.8),
// and the rim's circle is the better centre then.
constexpr double kMinHubShare = 0.8;
// Least slope of a rim candidate, as a share of the strongest in the zone: metal
// against rubber or against a window is a step, the tyre's shading a slope.
constexpr double kRimPeakShare = 0.3;

struct SharpCircle {
  double radius = 0;
  double strength = 0;  // |slope| of the mean profile
};

// The sharp circles between rMin and rMax about `centre`, innermost first:
// every local peak of the mean profile's slope of at least kRimPeakShare of
// the strongest there.
std::vector<SharpCircle> sharpCircles(const EdgeSignal& signal, cv::Point2d centre, double rMin,
                                      double rMax) {
  const RadialProfile profile =
      meanRadialProfile(signal, centre, rMin, rMax, 1.0, 2 * kProfileRays);
  const std::vector<double> slope = profileSlope(profile, 2);
  double strongest = 0.0;
  for (double v : slope) {
    strongest = std::max(strongest, std::abs(v));
  }
  std::vector<SharpCircle> out;
  if (slope.size() < 8 || !(strongest > 0.0)) {
    return out;
  }
  for (size_t i = 1; i + 1 < slope.size(); ++i) {
    const double a = std::abs(slope[i]);
    if (a >= kRimPeakShare * strongest && a > std::abs(slope[i - 1]) &&
        a >= std::abs(slope[i + 1])) {
      out.push_back({profile.radiusAt(profile.subpixelPeak(slope, i)), a});
    }
  }
  return out;
}

struct EdgeCircle {
  CircleFit circle;
  double edgeUsed = 0.0;  // share of the rays cast whose edge lies on the circle
};

// An oval is taken over the circle when it holds this share of the rays more:
// on a round wheel the two hold the same points, and the circle stays.
constexpr double kOvalGain = 0.03;

// The second harmonic of `shape` for a concentric circle of radius `radius`:
// every circle of a flat wheel face is drawn with the same axis ratio.
CircleFit scaledShape(const CircleFit& shape, double radius) {
  CircleFit out;
  const double f = shape.radius > 0.0 ? radius / shape.radius : 0.0;
  out.cos2 = f * shape.cos2;
  out.sin2 = f * shape.sin2;
  return out;
}

// One full-resolution pass: the edge on each ray within halfBand of the
// expected radius (of the oval `shape` holds, when given), a consensus circle
// through them (occluders' edges left out), then a robust fit started there;
// then the same with the radius's second harmonic free, taken when it holds
// clearly more of the edge (a camera a little off square).
std::optional<EdgeCircle> fitEdgeCircleOnce(const EdgeSignal& signal, cv::Point2d centre,
                                            double radius, double halfBand, int rays,
                                            bool eitherPolarity, const CircleFit& shape,
                                            bool shapeFree) {
  const RayEdges edges = strongestEdgeOnRays(signal, centre, radius - halfBand, radius + halfBand,
                                             rays, eitherPolarity, shape.cos2, shape.sin2);
  if (edges.points.size() < static_cast<size_t>(rays / 4)) {
    return std::nullopt;
  }
  const std::optional<CircleFit> start =
      fitCircleConsensus(edges.points, centre, radius, halfBand, kConsensusTolPx, kConsensusTrials);
  std::optional<CircleFit> fit = start ? fitCircleRobust(edges.points, start->centre, start->radius)
                                       : fitCircleRobust(edges.points, centre, radius);
  // The oval is started from the circle, with the harmonic the band followed.
  CircleFit ovalStart = fit ? *fit : CircleFit{centre, radius, 0, 0, 0, 0};
  ovalStart.cos2 = shape.cos2;
  ovalStart.sin2 = shape.sin2;
  const bool round = shape.cos2 == 0.0 && shape.sin2 == 0.0;
  // Not tried where the circle leaves too few points off it for an oval to gain.
  const bool roomToGain =
      !fit || fit->inliers + kOvalGain * rays <= static_cast<double>(edges.points.size());
  const std::optional<CircleFit> oval = (shapeFree || !round) && roomToGain
                                            ? fitOvalRobust(edges.points, ovalStart, shapeFree)
                                            : std::nullopt;
  if (oval && oval->axisRatio() >= kMinWheelAxisRatio &&
      cv::norm(oval->centre - centre) <= halfBand &&
      (!fit || oval->inliers >= fit->inliers + kOvalGain * rays)) {
    fit = oval;
  }
  if (!fit) {
    return std::nullopt;
  }
  EdgeCircle out;
  out.circle = *fit;
  out.edgeUsed = double(fit->inliers) / rays;
  return out;
}

// The edge of the polarity most rays agree on; where that leaves too much of
// the circle unused, each ray's strongest edge of either polarity (a tyre as
// dark as the rollers between brighter ones) when that holds more of it.
std::optional<EdgeCircle> fitEdgeCircle(const EdgeSignal& signal, cv::Point2d centre, double radius,
                                        double halfBand, int rays,
                                        const CircleFit& shape = CircleFit(),
                                        bool shapeFree = true) {
  std::optional<EdgeCircle> fit =
      fitEdgeCircleOnce(signal, centre, radius, halfBand, rays, false, shape, shapeFree);
  if (!fit || fit->edgeUsed < kEitherPolarityBelow) {
    const std::optional<EdgeCircle> either =
        fitEdgeCircleOnce(signal, centre, radius, halfBand, rays, true, shape, shapeFree);
    if (either && (!fit || either->edgeUsed > fit->edgeUsed)) {
      fit = either;
    }
  }
  return fit;
}

// The rim's circle about the tyre's centre: the rim lip lies at about the hub
// face's height, the tyre's outer edge below it, so under a perspective camera
// off the wheel's axis the rim's centre is the one the valve turns about. Of
// the sharp circles inside the tyre the outermost that holds most of the way
// round is taken: where the tyre meets the rim (the tyre's own shading is too
// soft to count, the spoke windows' edge lies deeper, on the face). Empty
// when none holds.
// The circles are looked for about `from` (the tyre's centre, or a rim centre
// found before: a narrow lip smeared by the parallax can hide in the profile).
std::optional<EdgeCircle> fitRimCircle(const EdgeSignal& signal, const CircleFit& tyre,
                                       cv::Point2d from) {
  // Wide enough for the parallax between the two circles.
  const double parallax = std::max(3.0, kMaxParallax * tyre.radius);
  const double offset = cv::norm(from - tyre.centre);
  std::vector<SharpCircle> circles =
      sharpCircles(signal, from, kRimInnerShare * tyre.radius, kRimOuterShare * tyre.radius);
  std::reverse(circles.begin(), circles.end());
  circles.resize(std::min(circles.size(), kRimCandidates));
  for (const SharpCircle& candidate : circles) {
    const double rimRadius = candidate.radius;
    // Clear of the tyre's outer edge.
    const double gap = tyre.radius - rimRadius - offset;
    std::optional<EdgeCircle> rim =
        fitEdgeCircle(signal, from, rimRadius, std::min(parallax - offset + 2.0, 0.5 * gap),
                      kFitRays, scaledShape(tyre, rimRadius), false);
    if (rim) {
      rim = fitEdgeCircle(signal, rim->circle.centre, rim->circle.radius, kFineHalfBandPx, kFitRays,
                          scaledShape(tyre, rim->circle.radius), false);
    }
    if (rim && rim->edgeUsed >= kMinWheelScore &&
        cv::norm(rim->circle.centre - tyre.centre) <= parallax &&
        rim->circle.radius < tyre.radius - 2.0) {
      return rim;
    }
  }
  return std::nullopt;
}

// The hub's circle about the rim's centre: the hub face's own outline (its
// edge against the spokes' windows or the face around it), at the height of
// the hub face the line's centre refers to. Of the sharp circles between
// kHubInnerShare and kHubOuterShare of the tyre's radius, the strongest that
// holds kMinHubShare of the way round and lies within kHubToRimShare of the
// tyre's radius of the rim's centre (the two lie at about one height). Empty
// when none does.
std::optional<EdgeCircle> fitHubCircleIn(const EdgeSignal& signal, cv::Point2d rimCentre,
                                         double tyreRadius, const CircleFit& tyreShape,
                                         double innerShare, double outerShare) {
  std::vector<SharpCircle> circles =
      sharpCircles(signal, rimCentre, innerShare * tyreRadius, outerShare * tyreRadius);
  std::stable_sort(circles.begin(), circles.end(), [](const SharpCircle& a, const SharpCircle& b) {
    return a.strength > b.strength;
  });
  circles.resize(std::min(circles.size(), kRimCandidates));
  const double near = std::max(2.0, kHubToRimShare * tyreRadius);
  for (const SharpCircle& candidate : circles) {
    std::optional<EdgeCircle> hub =
        fitEdgeCircle(signal, rimCentre, candidate.radius, std::min(near + 1.0, 0.05 * tyreRadius),
                      kFitRays, scaledShape(tyreShape, candidate.radius), false);
    if (hub) {
      hub = fitEdgeCircle(signal, hub->circle.centre, hub->circle.radius, 3.0, kFitRays,
                          scaledShape(tyreShape, hub->circle.radius), false);
    }
    if (hub && hub->edgeUsed >= kMinHubShare && cv::norm(hub->circle.centre - rimCentre) <= near) {
      return hub;
    }
  }
  return std::nullopt;
}

std::optional<EdgeCircle> fitHubCircle(const EdgeSignal& signal, cv::Point2d rimCentre,
                                       double tyreRadius, const CircleFit& tyreShape) {
  std::optional<EdgeCircle> hub =
      fitHubCircleIn(signal, rimCentre, tyreRadius, tyreShape, kHubInnerShare, kHubOuterShare);
  if (!hub) {
    hub = fitHubCircleIn(signal, rimCentre, tyreRadius, tyreShape, kCapInnerShare, kHubInnerShare);
  }
  return hub;
}

// The tyre's circle near `guess`, then the rim's about it. tyreShiftPx: how far
// the tyre's centre may lie from the guess; centreShiftPx: how far the centre
// returned (the rim's) may. radiusSlackPx: how far the tyre's radius may be
// from `radius`, besides the shift.
std::optional<WheelCircle> refineFrom(const EdgeSignal& signal, cv::Point2d guess, double radius,
                                      double tyreShiftPx, double centreShiftPx,
                                      double radiusSlackPx, CentreCircle deepest,
                                      double minTyreShare = kMinWheelScore) {
  cv::Point2d centre = guess;
  // Never so wide that the band reaches the rim's edge, a fifth of the radius in.
  double halfBand = std::min(tyreShiftPx + radiusSlackPx + kFineHalfBandPx,
                             std::max(kFineHalfBandPx, 0.15 * radius));
  std::optional<EdgeCircle> fit;
  CircleFit shape;  // the last pass's oval: the next band follows it
  // Each pass tightens the band around the last circle; two or three settle it.
  for (int pass = 0; pass < 3; ++pass) {
    fit = fitEdgeCircle(signal, centre, radius, halfBand, pass == 0 ? kWideRays : kFitRays, shape);
    if (!fit) {
      return std::nullopt;
    }
    const double moved = cv::norm(fit->circle.centre - centre);
    centre = fit->circle.centre;
    radius = fit->circle.radius;
    shape = fit->circle;
    if (cv::norm(centre - guess) > tyreShiftPx + 1e-9 || !insideImage(signal.image(), centre)) {
      return std::nullopt;
    }
    if (moved < 0.05 && pass > 0) {
      break;
    }
    halfBand = kFineHalfBandPx;
  }
  if (fit->edgeUsed < minTyreShare) {
    return std::nullopt;
  }
  WheelCircle out;
  out.tyreCentre = centre;
  out.tyreRadiusPx = radius;
  out.tyreEdgeUsed = fit->edgeUsed;
  out.axisRatio = fit->circle.axisRatio();
  out.score = std::clamp(fit->edgeUsed, 0.0, 1.0);
  // Inside the tyre the wheel hides the station: the rim's edge is taken on
  // the image itself, which a background under other light cannot blur.
  const EdgeSignal inside(signal.image(), nullptr);
  std::optional<EdgeCircle> rim = deepest == CentreCircle::kTyre
                                      ? std::nullopt
                                      : fitRimCircle(inside, fit->circle, fit->circle.centre);
  if (rim && cv::norm(rim->circle.centre - centre) > 1.0) {
    // Looked for again about the rim's own centre, where its circles are sharp.
    std::optional<EdgeCircle> again = fitRimCircle(inside, fit->circle, rim->circle.centre);
    if (again) {
      rim = again;
    }
  }
  out.centre = centre;
  out.rimCentre = centre;
  out.edgeUsed = out.tyreEdgeUsed;
  if (rim) {
    out.centre = out.rimCentre = rim->circle.centre;
    out.edgeUsed = out.rimEdgeUsed = rim->edgeUsed;
    out.centreFrom = CentreCircle::kRim;
    const std::optional<EdgeCircle> hub =
        deepest == CentreCircle::kHub
            ? fitHubCircle(inside, rim->circle.centre, radius, fit->circle)
            : std::nullopt;
    if (hub) {
      out.centre = hub->circle.centre;
      out.edgeUsed = out.hubEdgeUsed = hub->edgeUsed;
      out.centreFrom = CentreCircle::kHub;
    }
  }
  out.rimRadiusPx = estimateRimRadius(inside, out.rimCentre, radius);
  if (cv::norm(out.centre - guess) > centreShiftPx + 1e-9 ||
      !insideImage(signal.image(), out.centre)) {
    return std::nullopt;
  }
  return out;
}

// A faint tyre against the station (a dim exposure, a background difference,
// dark rubber over rollers as dark) leaves only the rim's disc in the coarse
// mask, or the rim's circle the strongest: a concentric circle farther out
// that holds kMinOuterShare of its edge is the tyre.
WheelCircle outermostCircle(const EdgeSignal& signal, const WheelCircle& found,
                            CentreCircle deepest) {
  const double r = found.tyreRadiusPx;
  const std::optional<EdgeCircle> outer =
      fitEdgeCircle(signal, found.tyreCentre, 1.23 * r, 0.17 * r, kWideRays);
  const double parallax = std::max(3.0, kMaxParallax * r);
  if (!outer || outer->edgeUsed < kMinOuterShare ||
      cv::norm(outer->circle.centre - found.tyreCentre) > parallax) {
    return found;
  }
  const std::optional<WheelCircle> wider =
      refineFrom(signal, outer->circle.centre, outer->circle.radius, 4.0, 4.0 + parallax, 2.0,
                 deepest, kMinOuterShare);
  if (!wider || !(wider->tyreRadiusPx > r + 2.0)) {
    return found;
  }
  // The circle first taken for the tyre is where the tyre meets the rim.
  WheelCircle out = *wider;
  out.rimRadiusPx = r;
  return out;
}

// The decimated signal: each pixel the mean of a 2x2 block in the middle of
// its factor x factor cell, of the image or of |image - background|. Two rows in
// `factor` are read, which keeps finding the wheel cheap at 5 MP.
cv::Mat coarseSignal(const cv::Mat& gray, const cv::Mat* background, int factor) {
  const cv::Size small(gray.cols / factor, gray.rows / factor);
  cv::Mat out(small, CV_8UC1);
  const int off = factor / 2 - (factor > 1 ? 1 : 0);
  const int second = factor > 1 ? 1 : 0;
  for (int y = 0; y < small.height; ++y) {
    const int gy = y * factor + off;
    const uchar* a = gray.ptr<uchar>(gy);
    const uchar* b = gray.ptr<uchar>(gy + second);
    const uchar* ba = background ? background->ptr<uchar>(gy) : nullptr;
    const uchar* bb = background ? background->ptr<uchar>(gy + second) : nullptr;
    uchar* dst = out.ptr<uchar>(y);
    for (int x = 0; x < small.width; ++x) {
      const int gx = x * factor + off;
      int v = a[gx] + a[gx + second] + b[gx] + b[gx + second];
      if (background) {
        v = std::abs(v - (ba[gx] + ba[gx + second] + bb[gx] + bb[gx + second]));
      }
      dst[x] = static_cast<uchar>((v + 2) / 4);
    }
  }
  return out;
}

// Full-image position of decimated pixel (x, y): the middle of its 2x2 block.
cv::Point2d fullPosition(cv::Point2d small, int factor) {
  const double off = factor > 1 ? factor / 2 - 0.5 : 0.0;
  return {small.x * factor + off, small.y * factor + off};
}

struct CoarseCircle {
  cv::Point2d centre;  // in the decimated image
  double radius = 0;
  double quality = 0;
};

constexpr int kCoarseRays = 180;

// Outer boundary of one mask component, fitted as a circle from its centroid:
// each ray walks inward from beyond the component's box to its first pixel.
std::optional<CoarseCircle> componentCircle(const cv::Mat& labels, int label, cv::Rect box,
                                            cv::Point2d centroid) {
  const double far = std::hypot(std::max(centroid.x - box.x, box.x + box.width - centroid.x),
                                std::max(centroid.y - box.y, box.y + box.height - centroid.y)) +
                     1.0;
  std::vector<EdgePoint> points;
  points.reserve(kCoarseRays);
  for (int k = 0; k < kCoarseRays; ++k) {
    const double a = 2.0 * CV_PI * k / kCoarseRays;
    const double c = std::cos(a), s = std::sin(a);
    for (double r = far; r >= 0.0; r -= 1.0) {
      const int x = cvRound(centroid.x + r * c);
      const int y = cvRound(centroid.y - r * s);
      if (box.contains({x, y}) && labels.at<int>(y, x) == label) {
        // The last inside pixel; the boundary lies half a pixel farther.
        points.push_back(
            {cv::Point2d(centroid.x + (r + 0.5) * c, centroid.y - (r + 0.5) * s), 1.0});
        break;
      }
    }
  }
  if (points.size() < kCoarseRays / 2) {
    return std::nullopt;
  }
  double meanRadius = 0.0;
  for (const EdgePoint& p : points) {
    meanRadius += cv::norm(p.position - centroid);
  }
  meanRadius /= points.size();
  const std::optional<CircleFit> fit = fitCircleRobust(points, centroid, meanRadius);
  if (!fit) {
    return std::nullopt;
  }
  CoarseCircle out;
  out.centre = fit->centre;
  out.radius = fit->radius;
  out.quality = double(fit->inliers) / kCoarseRays;
  return out;
}

// A wheel may reach over the image's edge a little, not by much: the floor
// around a wheel is a "component" too, whose boundary is the image frame.
bool mostlyInside(const cv::Mat& signal, const CoarseCircle& c) {
  // A quarter of the edge beyond the border leaves 0.29 R of the disc outside.
  const double slack = 0.3 * c.radius;
  return c.centre.x - c.radius >= -slack && c.centre.y - c.radius >= -slack &&
         c.centre.x + c.radius <= signal.cols - 1 + slack &&
         c.centre.y + c.radius <= signal.rows - 1 + slack;
}

// |image - background| of the station alone is noise and whatever the light
// changed; the image's border (where a wheel seldom reaches) says how much.
double differenceThreshold(const cv::Mat& difference) {
  std::vector<uchar> border;
  const int band = 2;
  for (int y = 0; y < difference.rows; ++y) {
    const uchar* row = difference.ptr<uchar>(y);
    const bool edgeRow = y < band || y >= difference.rows - band;
    for (int x = 0; x < difference.cols; ++x) {
      if (edgeRow || x < band || x >= difference.cols - band) {
        border.push_back(row[x]);
      }
    }
  }
  const size_t mid = border.size() / 2;
  std::nth_element(border.begin(), border.begin() + mid, border.end());
  const double median = border[mid];
  std::vector<double> deviation(border.size());
  for (size_t i = 0; i < border.size(); ++i) {
    deviation[i] = std::abs(border[i] - median);
  }
  std::nth_element(deviation.begin(), deviation.begin() + mid, deviation.end());
  return std::min(250.0, median + std::max(6.0 * 1.4826 * deviation[mid], 12.0));
}

cv::Rect componentBox(const cv::Mat& stats, int label) {
  return {stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
          stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT)};
}

// The most disc-like large component of the wheel-like pixels of `signal`.
std::optional<CoarseCircle> coarseWheel(const cv::Mat& signal, bool withBackground,
                                        double expectedRadius) {
  cv::Mat bright;
  if (withBackground) {
    cv::threshold(signal, bright, differenceThreshold(signal), 255, cv::THRESH_BINARY);
  } else {
    cv::threshold(signal, bright, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  }
  std::vector<cv::Mat> masks{bright};
  if (!withBackground) {
    // A wheel may be darker than its station.
    cv::Mat dark;
    cv::bitwise_not(bright, dark);
    masks.push_back(dark);
  }
  const double minSide = std::min(signal.cols, signal.rows);
  const double minArea = CV_PI * std::pow(0.08 * minSide, 2);
  std::optional<CoarseCircle> best;
  for (cv::Mat& mask : masks) {
    // Noise specks and thin bridges to the rollers would bend the outer boundary.
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    // The few largest plausible components: a wheel is the largest thing on
    // the station but for the floor itself.
    std::vector<std::pair<int, int>> byArea;
    for (int label = 1; label < n; ++label) {
      const cv::Rect box = componentBox(stats, label);
      if (stats.at<int>(label, cv::CC_STAT_AREA) >= minArea &&
          std::min(box.width, box.height) >= 0.6 * std::max(box.width, box.height) &&
          std::min(box.width, box.height) >= 0.16 * minSide) {
        byArea.push_back({stats.at<int>(label, cv::CC_STAT_AREA), label});
      }
    }
    std::sort(byArea.rbegin(), byArea.rend());
    byArea.resize(std::min<size_t>(byArea.size(), 3));
    for (const auto& [area, label] : byArea) {
      const cv::Rect box = componentBox(stats, label);
      const cv::Point2d centroid(centroids.at<double>(label, 0), centroids.at<double>(label, 1));
      std::optional<CoarseCircle> c = componentCircle(labels, label, box, centroid);
      if (!c || c->radius < 0.08 * minSide || !mostlyInside(signal, *c)) {
        continue;
      }
      if (expectedRadius > 0.0 && std::abs(c->radius - expectedRadius) > 0.15 * expectedRadius) {
        continue;
      }
      // A wheel is round (most rays agree) and large.
      c->quality *= std::sqrt(c->radius / minSide);
      if (!best || c->quality > best->quality) {
        best = c;
      }
    }
  }
  return best;
}

}  // namespace

namespace {

std::optional<WheelCircle> refineOn(const EdgeSignal& signal, cv::Point2d guess,
                                    double expectedTyreRadiusPx, double maxShiftPx,
                                    CentreCircle deepest) {
  const cv::Mat& gray = signal.image();
  // The tyre's centre may lie the parallax from the rim's, which is what must
  // come within maxShiftPx of the guess.
  const bool radiusKnown = std::isfinite(expectedTyreRadiusPx) && expectedTyreRadiusPx > 0.0;
  const auto refineAt = [&](double radius) -> std::optional<WheelCircle> {
    // No wheel is larger than the image's diagonal.
    if (radius < kMinWheelImageSide / 4.0 || radius > std::hypot(gray.cols, gray.rows)) {
      return std::nullopt;
    }
    const double parallax = std::max(3.0, kMaxParallax * radius);
    const std::optional<WheelCircle> c =
        refineFrom(signal, guess, radius, maxShiftPx + parallax, maxShiftPx, 0.0, deepest);
    if (!c || radiusKnown) {
      return c;
    }
    const WheelCircle outer = outermostCircle(signal, *c, deepest);
    return cv::norm(outer.centre - guess) <= maxShiftPx + 1e-9 ? outer : *c;
  };
  if (radiusKnown) {
    return refineAt(expectedTyreRadiusPx);
  }
  // The tyre's edge in the mean profile is smeared by the guess's error and by
  // the parallax between it and the rim (whose centre the guess is): first
  // looked for as smeared by a parallax as large as the image allows, then by
  // the guess's error alone (an occluder's ends can outdo a smeared edge).
  const double imageParallax = kMaxParallax * 0.5 * std::min(gray.cols, gray.rows);
  std::optional<double> tried;
  for (double smear : {maxShiftPx + imageParallax, maxShiftPx}) {
    const std::optional<double> radius = estimateTyreRadius(signal, guess, smear);
    if (!radius || (tried && std::abs(*radius - *tried) < 2.0)) {
      continue;
    }
    tried = radius;
    if (std::optional<WheelCircle> c = refineAt(*radius)) {
      return c;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

// A hub centre is the hub's: where its own outline gave no circle, the rim's
// or the tyre's centre replaces the guess only within kMaxOutlineShiftPx of it.
// Farther off, that circle images about another point than the hub (a camera
// off the wheel's axis), and the guess stays as it was passed.
WheelCircle keptAtHub(WheelCircle c, cv::Point2d guess) {
  if (c.centreFrom != CentreCircle::kHub && cv::norm(c.centre - guess) > kMaxOutlineShiftPx) {
    c.centre = guess;
    c.centreFrom = CentreCircle::kGiven;
    c.edgeUsed = 0.0;
  }
  return c;
}

}  // namespace

std::optional<WheelCircle> refineWheelCentre(const cv::Mat& gray, cv::Point2d guess,
                                             const cv::Mat& background, double expectedTyreRadiusPx,
                                             double maxShiftPx, CentreCircle deepest) {
  if (!usableImage(gray) || !finitePoint(guess) || !insideImage(gray, guess)) {
    return std::nullopt;
  }
  maxShiftPx = std::isfinite(maxShiftPx) ? std::clamp(maxShiftPx, 0.5, 64.0) : 8.0;
  std::optional<WheelCircle> c;
  if (usableBackground(gray, background)) {
    c = refineOn(EdgeSignal(gray, &background), guess, expectedTyreRadiusPx, maxShiftPx, deepest);
    // A background under other light than the image, or a tyre as dark as the
    // floor it hides, can leave too little of the edge in the difference.
  }
  if (!c) {
    c = refineOn(EdgeSignal(gray, nullptr), guess, expectedTyreRadiusPx, maxShiftPx, deepest);
  }
  if (c && deepest == CentreCircle::kHub) {
    return keptAtHub(*c, guess);
  }
  return c;
}

std::optional<WheelCircle> findWheelCentre(const cv::Mat& gray, const cv::Mat& background,
                                           double expectedTyreRadiusPx, CentreCircle deepest) {
  if (!usableImage(gray)) {
    return std::nullopt;
  }
  const int factor = std::max(1, std::min(gray.cols, gray.rows) / kCoarseSide);
  const double expectedSmall = (std::isfinite(expectedTyreRadiusPx) && expectedTyreRadiusPx > 0.0)
                                   ? expectedTyreRadiusPx / factor
                                   : 0.0;
  // A background taken under other light than the image can hide the wheel
  // in the difference: then the image alone decides.
  const cv::Mat* backgrounds[2] = {usableBackground(gray, background) ? &background : nullptr,
                                   nullptr};
  for (const cv::Mat* bg : backgrounds) {
    const cv::Mat small = coarseSignal(gray, bg, factor);
    const std::optional<CoarseCircle> coarse = coarseWheel(small, bg != nullptr, expectedSmall);
    const cv::Point2d guess = coarse ? fullPosition(coarse->centre, factor) : cv::Point2d();
    if (coarse && insideImage(gray, guess)) {
      const EdgeSignal signal(gray, bg);
      const double radius = coarse->radius * factor;
      // The coarse circle is good to a decimated pixel or so; where the mask's
      // boundary strayed (a roller joined it), a wider band gets the edge back.
      for (double spread : {1.5, 4.0}) {
        // The mask's disc is the tyre's silhouette: the rim's centre may lie the parallax off it.
        const double shift = spread * factor + 2.0;
        std::optional<WheelCircle> found =
            refineFrom(signal, guess, radius, shift, shift + std::max(3.0, kMaxParallax * radius),
                       spread * factor, deepest);
        if (found) {
          return outermostCircle(signal, *found, deepest);
        }
      }
    }
    if (bg == nullptr) {
      break;
    }
  }
  return std::nullopt;
}

}  // namespace hubvalve
