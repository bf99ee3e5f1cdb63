#include "finder/wheel_centre.h"

#include "finder/radial_edges.h"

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

struct TyreFit {
  CircleFit circle;
  double inlierShare = 0.0;
  double polarityShare = 0.0;
};

// One full-resolution pass: the edge on each ray within halfBand of the
// expected radius, then a robust circle fit to those points.
std::optional<TyreFit> fitTyreEdge(const EdgeSignal& signal, cv::Point2d centre, double radius,
                                   double halfBand, int rays) {
  const RayEdges edges =
      strongestEdgeOnRays(signal, centre, radius - halfBand, radius + halfBand, rays);
  if (edges.points.size() < static_cast<size_t>(rays / 4)) {
    return std::nullopt;
  }
  const std::optional<CircleFit> fit = fitCircleRobust(edges.points, centre, radius);
  if (!fit) {
    return std::nullopt;
  }
  TyreFit out;
  out.circle = *fit;
  out.inlierShare = double(fit->inliers) / rays;
  out.polarityShare = edges.polarityShare;
  return out;
}

// radiusSlackPx: how far the tyre's radius may be from `radius`, besides the shift.
std::optional<WheelCircle> refineFrom(const EdgeSignal& signal, cv::Point2d guess, double radius,
                                      double maxShiftPx, double radiusSlackPx) {
  cv::Point2d centre = guess;
  double halfBand = maxShiftPx + radiusSlackPx + kFineHalfBandPx;
  std::optional<TyreFit> fit;
  // Each pass tightens the band around the last circle; two or three settle it.
  for (int pass = 0; pass < 3; ++pass) {
    fit = fitTyreEdge(signal, centre, radius, halfBand, pass == 0 ? kWideRays : kFitRays);
    if (!fit) {
      return std::nullopt;
    }
    const double moved = cv::norm(fit->circle.centre - centre);
    centre = fit->circle.centre;
    radius = fit->circle.radius;
    if (cv::norm(centre - guess) > maxShiftPx + 1e-9 || !insideImage(signal.image(), centre)) {
      return std::nullopt;
    }
    if (moved < 0.05 && pass > 0) {
      break;
    }
    halfBand = kFineHalfBandPx;
  }
  WheelCircle out;
  out.centre = centre;
  out.tyreRadiusPx = radius;
  out.rimRadiusPx = estimateRimRadius(signal, centre, radius);
  out.score = std::clamp(fit->inlierShare * fit->polarityShare, 0.0, 1.0);
  if (out.score < kMinWheelScore) {
    return std::nullopt;
  }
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
  const double slack = 0.1 * c.radius;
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

std::optional<WheelCircle> refineWheelCentre(const cv::Mat& gray, cv::Point2d guess,
                                             const cv::Mat& background, double expectedTyreRadiusPx,
                                             double maxShiftPx) {
  if (!usableImage(gray) || !finitePoint(guess) || !insideImage(gray, guess)) {
    return std::nullopt;
  }
  maxShiftPx = std::isfinite(maxShiftPx) ? std::clamp(maxShiftPx, 0.5, 64.0) : 8.0;
  const EdgeSignal signal(gray, usableBackground(gray, background) ? &background : nullptr);
  double radius = expectedTyreRadiusPx;
  if (!(std::isfinite(radius) && radius > 0.0)) {
    const std::optional<double> measured = estimateTyreRadius(signal, guess, maxShiftPx);
    if (!measured) {
      return std::nullopt;
    }
    radius = *measured;
  }
  // No wheel is larger than the image's diagonal.
  if (radius < kMinWheelImageSide / 4.0 || radius > std::hypot(gray.cols, gray.rows)) {
    return std::nullopt;
  }
  return refineFrom(signal, guess, radius, maxShiftPx, 0.0);
}

std::optional<WheelCircle> findWheelCentre(const cv::Mat& gray, const cv::Mat& background,
                                           double expectedTyreRadiusPx) {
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
        std::optional<WheelCircle> found =
            refineFrom(signal, guess, radius, spread * factor + 2.0, spread * factor);
        if (found) {
          return found;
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
