/*
 * Picks the valve and spoke circles from the host's regions, derives the ring to unwrap and
 * decides whether the run can go on. The valve choice may come back empty, while the spoke choice
 * falls back to a zero circle. Callers run geometryFault before they use roundToPixel or
 * valveRing, because the casts to int there rely on the bounds it checks. It tests images, then
 * circles, then sizes, and each stage relies on the one before.
 */
#include "locator/valve_geometry.h"

#include <algorithm>
#include <cmath>

namespace hubvalve {
namespace {

// The run always asks for 3600 columns; more would only grow the strip.
constexpr int kMaxAngleNum = 3600;
// Caps the reach for absurdly large images, so that hub-to-valve distances
// (at most about 4.3 x reach) plus the ring half-width stay inside int32.
constexpr double kMaxReach = 1e8;

// Looks only at the region's first shape and reads params as x, y, radius; a radius of -12 counts
// as 12. On false, circle is left as it was.
bool usableCircle(const QList<RoiShape>& region, Circle& circle) {
  if (region.isEmpty()) {
    return false;
  }
  const RoiShape& shape = region.first();
  if (shape.shapeType != kRoiShapeCircle || shape.params.size() < 3) {
    return false;
  }
  circle.centre = cv::Point2f(shape.params[0], shape.params[1]);
  circle.radius = std::fabs(shape.params[2]);
  return true;
}

bool finite(const Circle& c) {
  return std::isfinite(c.centre.x) && std::isfinite(c.centre.y) && std::isfinite(c.radius);
}

bool finite(cv::Point2f p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// Centres may lie off the image (a hub partly outside the view) but not further
// than `reach` pixels from it.
bool withinReach(cv::Point2f p, const cv::Mat& gray, double reach) {
  // For a 640 x 480 image with reach 1120, x may run from -1120 to 1760 and y from -1120 to 1600.
  return p.x >= -reach && p.x <= gray.cols + reach && p.y >= -reach && p.y <= gray.rows + reach;
}

double reachOf(const cv::Mat& gray) {
  // Summed in double, so cols + rows cannot overflow int.
  return std::min(static_cast<double>(gray.cols) + static_cast<double>(gray.rows), kMaxReach);
}

const char* imageFault(const cv::Mat& gray, const cv::Mat& display, int angleNum) {
  if (gray.empty() || gray.dims != 2 || gray.type() != CV_8UC1) {
    return "working image is not an 8-bit single-channel image";
  }
  if (display.dims != 2 || display.type() != CV_8UC3 || display.rows != gray.rows ||
      display.cols != gray.cols) {
    return "display image is not an 8-bit BGR image of the working image's size";
  }
  if (angleNum < 1 || angleNum > kMaxAngleNum) {
    return "angleNum out of range 1..3600";
  }
  return nullptr;
}

const char* circleFault(const cv::Mat& gray, const ValveSearchInput& input,
                        const std::optional<Circle>& chosen, const Circle& spoke) {
  // Must precede the dereference below; the finite tests in turn come before the reach tests, so a
  // NaN is reported as such and not as a distance.
  if (!chosen) {
    return "no usable valve circle in ROI";
  }
  const Circle& valve = *chosen;
  if (!finite(input.center)) {
    return "hub centre is not finite";
  }
  if (!finite(valve)) {
    return "valve circle is not finite";
  }
  if (!finite(spoke)) {
    return "spoke circle is not finite";
  }
  const double reach = reachOf(gray);
  if (!withinReach(input.center, gray, reach)) {
    return "hub centre lies too far outside the image";
  }
  if (!withinReach(valve.centre, gray, reach)) {
    return "valve centre lies too far outside the image";
  }
  if (!withinReach(spoke.centre, gray, reach)) {
    return "spoke centre lies too far outside the image";
  }
  return nullptr;
}

const char* sizeFault(const cv::Mat& gray, const ValveSearchInput& input, const Circle& valve,
                      const Circle& spoke) {
  const double reach = reachOf(gray);
  const float turn = static_cast<float>(input.angleNum);
  if (valve.radius > reach) {
    return "valve circle too large for the image";
  }
  // Negated so that a NaN diameter would be refused too. With 3600 columns a radius of 1800 still
  // passes.
  if (!(2.f * spoke.radius <= turn)) {
    return "spoke circle too large for the strip";
  }
  // Safe now: centres and radius are bounded, so the ring's conversions fit.
  const Ring ring = valveRing(input.center, valve);
  if (ring.outerRadius > reach) {
    return "valve ring does not fit the image";
  }
  return nullptr;
}

}  // namespace

std::optional<Circle> chooseValveCircle(const QList<QList<RoiShape>>& regions) {
  std::optional<Circle> valve;
  for (const QList<RoiShape>& region : regions) {
    Circle candidate;
    // The bound shrinks to the best radius so far and the test is strict: of radii 40, 25, 25 the
    // second is kept, and a NaN fails the comparison.
    const float smallest = valve ? valve->radius : kValveRadiusBound;
    if (usableCircle(region, candidate) && candidate.radius < smallest) {
      valve = candidate;
    }
  }
  return valve;
}

Circle chooseSpokeCircle(const QList<QList<RoiShape>>& regions) {
  Circle spoke;
  for (const QList<RoiShape>& region : regions) {
    if (usableCircle(region, spoke)) {
      return spoke;
    }
  }
  return Circle();
}

cv::Point roundToPixel(cv::Point2f p) {
  // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  return cv::Point(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
}

// Hub (100, 100), valve (400, 500) and radius 20 give distance 500, full width 100 and half-width
// 50, so the ring runs from 450 to 550.
Ring valveRing(cv::Point2f hub, const Circle& valve) {
  Ring ring;
  const float dy = valve.centre.y - hub.y;
  const float dx = valve.centre.x - hub.x;
  ring.distance = std::sqrt(dy * dy + dx * dx);
  // Truncated to a whole number of pixels, halved in integer arithmetic.
  const int fullWidth = static_cast<int>(2.f * valve.radius + 60.f);
  const float halfWidth = static_cast<float>(fullWidth / 2);
  ring.innerRadius = static_cast<int>(ring.distance - halfWidth);
  ring.outerRadius = static_cast<int>(halfWidth + ring.distance);
  return ring;
}

const char* geometryFault(const cv::Mat& gray, const cv::Mat& display,
                          const ValveSearchInput& input, const std::optional<Circle>& valve,
                          const Circle& spoke) {
  if (const char* fault = imageFault(gray, display, input.angleNum)) {
    return fault;
  }
  if (const char* fault = circleFault(gray, input, valve, spoke)) {
    return fault;
  }
  // valve can be dereferenced here because circleFault has already refused nullopt.
  return sizeFault(gray, input, *valve, spoke);
}

}  // namespace hubvalve
