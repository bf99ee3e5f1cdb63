// The valve and spoke circles of one run and the ring unwrapped around the hub.
//
// Coordinates are float pixels of the working image (x right, y down). Every
// conversion to an integer pixel or size happens here or after geometryFault()
// has accepted the values, so none of them can overflow.
#pragma once

#include <QList>
#include <opencv2/core.hpp>

#include <optional>

#include "host/roi_data.h"
#include "locator/valve_search_records.h"

namespace hubvalve {

struct Circle {
  cv::Point2f centre{0.f, 0.f};
  float radius = 0.f;  // absolute value of the shape's radius, pixels
};

// Valve circles are smaller than this (the float nearest 1e13); a larger one is
// not taken, as if it were not there.
constexpr float kValveRadiusBound = 1e13f;

// The smallest circle among the first shapes of the regions (shapeType 1 with at
// least three params; the first of equal radii wins) whose radius is below
// kValveRadiusBound. None (no such circle): nullopt. A NaN or infinite radius is
// never chosen.
std::optional<Circle> chooseValveCircle(const QList<QList<RoiShape>>& regions);

// The first region whose first shape is a usable circle; none: (0, 0), radius 0.
Circle chooseSpokeCircle(const QList<QList<RoiShape>>& regions);

// Nearest integer pixel, ties to even. The value must have passed geometryFault().
cv::Point roundToPixel(cv::Point2f p);

// The ring around the hub that the strip is unwrapped from, all float32:
// distance = |valve centre - hub|, half-width w = trunc(2 r + 60) / 2 (integer
// division), inner = trunc(distance - w), outer = trunc(w + distance). The strip
// has outer - inner + 1 >= trunc(2 r) + 59 rows.
struct Ring {
  float distance = 0.f;
  int innerRadius = 0;
  int outerRadius = 0;
};
Ring valveRing(cv::Point2f hub, const Circle& valve);

// Why the driver cannot go on with these images and circles, or null when it can.
// Accepted: a non-empty CV_8UC1 working image with a CV_8UC3 display of its size;
// angleNum 1..3600; a valve circle (not nullopt); finite centres within (cols + rows)
// pixels of the image; a ring whose outer radius is at most cols + rows (every
// valve circle lying on the image qualifies, and the strip stays at most
// angleNum x (2 (cols + rows) + 1) bytes); a spoke diameter of at most angleNum,
// so the spoke template is never wider than one turn of the strip. (A valve
// template wider than a turn comes out empty from the crop.)
const char* geometryFault(const cv::Mat& gray, const cv::Mat& display,
                          const ValveSearchInput& input, const std::optional<Circle>& valve,
                          const Circle& spoke);

}  // namespace hubvalve
