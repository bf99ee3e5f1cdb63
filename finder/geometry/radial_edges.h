// Edges along rays cast from a centre, and circles fitted to them.
//
// The pieces the centre finder and the teach suggestions share: a bilinear
// sampler of the image or of its difference to the station background, mean
// radial profiles, the strongest edge on each ray of a band, and a robust
// geometric circle fit. Coordinates are image pixels (double), pixel (x, y) at
// its centre; ray k of n points at angle k*360/n degrees, counter-clockwise on
// screen from +x: position (cx + r cos a, cy - r sin a).
#pragma once

#include <opencv2/core.hpp>

#include <cmath>
#include <optional>
#include <vector>

namespace hubvalve {

// What edges are taken on: the image (CV_8UC1), or |image - background| when a
// background (CV_8UC1, same size) is given. Both must outlive the signal.
class EdgeSignal {
 public:
  EdgeSignal(const cv::Mat& image, const cv::Mat* background)
      : image_(image), background_(background) {}

  const cv::Mat& image() const { return image_; }
  bool withBackground() const { return background_ != nullptr; }

  // True when (x, y) can be sampled: inside [0, cols-1] x [0, rows-1].
  bool inside(double x, double y) const {
    return x >= 0.0 && y >= 0.0 && x <= image_.cols - 1.0 && y <= image_.rows - 1.0;
  }
  // Bilinear value at (x, y); (x, y) must be inside().
  float at(double x, double y) const;
  // Value of the pixel nearest to (x, y); (x, y) must be inside().
  float nearest(double x, double y) const;

 private:
  const cv::Mat& image_;
  const cv::Mat* background_;
};

// The mean over rays of the signal at radii rMin + i * step, nearest pixels
// (the mean over many rays smooths what bilinear sampling would).
struct RadialProfile {
  double rMin = 0;
  double step = 1;
  // Samples off the image are left out; the profile ends at the first radius
  // where fewer than half the rays are on the image.
  std::vector<double> mean;

  double radiusAt(double index) const { return rMin + index * step; }
  // Fractional index of the extremum of |values| at i (a parabola through i-1, i, i+1).
  double subpixelPeak(const std::vector<double>& values, size_t i) const;
};

RadialProfile meanRadialProfile(const EdgeSignal& signal, cv::Point2d centre, double rMin,
                                double rMax, double step, int rayCount);

// Radial slope of a profile: sum over k = 1..half of (v[i+k] - v[i-k]); 0 near the ends.
std::vector<double> profileSlope(const RadialProfile& profile, int half);

struct EdgePoint {
  cv::Point2d position;
  double strength = 0;  // |slope|, grey levels over four pixels
};

// The edge on each of rayCount rays between rMin and rMax: the strongest slope
// of the polarity most rays agree on (brighter inside or brighter outside),
// placed to a fraction of a pixel. Rays whose band leaves the image give none.
struct RayEdges {
  std::vector<EdgePoint> points;
  double polarityShare = 0;  // share of rays whose strongest slope has that polarity
};
// eitherPolarity: each ray's strongest edge of whichever polarity (polarityShare
// then 1), for an edge whose sides swap along the circle: a dark tyre over
// rollers brighter and darker than it. cos2, sin2: the band of the ray at
// angle a moves out by cos2 cos 2a + sin2 sin 2a pixels (an oval's band,
// CircleFit below; 0 for a circle).
RayEdges strongestEdgeOnRays(const EdgeSignal& signal, cv::Point2d centre, double rMin, double rMax,
                             int rayCount, bool eitherPolarity = false, double cos2 = 0.0,
                             double sin2 = 0.0);

// A circle fitted to edge points with residual-based weights (Tukey's biweight
// on the geometric distance, scale from the median residual), started at
// (centre, radius). Empty for fewer than 3 points or a fit that does not settle.
//
// A camera a little off square images a circle as an ellipse of nearly equal
// axes, whose radius about its centre is, to first order in the axes'
// difference, radius + cos2 cos 2a + sin2 sin 2a at angle a (the polar
// samplers' convention): a circle has cos2 = sin2 = 0. The ellipse's centre is
// the projected circle's centre to the same order.
struct CircleFit {
  cv::Point2d centre;
  double radius = 0;
  int inliers = 0;   // points within 2.5 scale of the curve, that clamped to 0.75..1.5 px
  double scale = 0;  // robust spread of the residuals, pixels
  double cos2 = 0;   // second harmonic of the radius, pixels (0 for a circle fit)
  double sin2 = 0;

  // Radius at angle a (radians, counter-clockwise on screen from +x).
  double radiusAt(double a) const {
    return radius + cos2 * std::cos(2 * a) + sin2 * std::sin(2 * a);
  }
  // Minor over major axis, in (0, 1]; 1 for a circle.
  double axisRatio() const {
    const double h = std::hypot(cos2, sin2);
    return radius > h ? (radius - h) / (radius + h) : 0.0;
  }
};
std::optional<CircleFit> fitCircleRobust(const std::vector<EdgePoint>& points, cv::Point2d centre,
                                         double radius);

// The same fit with the radius's second harmonic free (an ellipse of axes
// within a few percent of each other), started at `start` (its harmonic
// included). Its axis ratio is not bounded here: the caller judges it.
// harmonicFree false: the harmonic is kept at start's, only the centre and
// radius move (a circle concentric with an oval already fitted, drawn with
// its axis ratio). Empty for fewer than 8 points or a fit that does not settle.
std::optional<CircleFit> fitOvalRobust(const std::vector<EdgePoint>& points, const CircleFit& start,
                                       bool harmonicFree = true);

// The circle through three of `points` that the most points lie within tolPx
// of, tried over `trials` triples drawn by a fixed-seed generator of its own:
// the same points give the same circle on every run and every thread.
// Circles whose centre lies more than maxShiftPx from `centre`, or whose radius
// differs from `radius` by more than maxShiftPx, are not considered. A start
// for fitCircleRobust that a quarter of wrong points (an occluder's edges) does
// not pull off. Empty for fewer than 3 points or no admissible circle;
// `inliers` counts the points within tolPx, `scale` is tolPx.
std::optional<CircleFit> fitCircleConsensus(const std::vector<EdgePoint>& points,
                                            cv::Point2d centre, double radius, double maxShiftPx,
                                            double tolPx, int trials);

}  // namespace hubvalve
