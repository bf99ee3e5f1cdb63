/*
 * Works out which part of the teach circles a pointer holds, what a drag makes of them, and the
 * run request they lead to. handleAt picks the handle at the press, dragHandle returns changed
 * circles for it, and teachRunRequest joins the circles with the image source. These are plain
 * functions without shared state, so the caller keeps the circles and the held handle between
 * pointer events.
 */
#include "tools/teach/teach_circles.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace hubvalve {

namespace {

bool sameCircle(const RoiCircle& a, const RoiCircle& b) {
  return a.x == b.x && a.y == b.y && a.r == b.r;
}

double distanceTo(const RoiCircle& circle, QPointF point) {
  return QLineF(QPointF(circle.x, circle.y), point).length();
}

// Edge within reach, inside, or neither. The inner half of a circle is always
// its inside, so a circle small on screen can still be moved.
Handle circleHandle(const RoiCircle& circle, QPointF point, double grabPx, Handle body,
                    Handle edge) {
  const double d = distanceTo(circle, point);
  // With r = 10 and grabPx = 8 this is min(8, 5) = 5: the inside is held below distance 5, the
  // edge from 5 to 18, and nothing beyond 18.
  const double edgeInside = std::min(grabPx, circle.r / 2.0);
  if (d > circle.r + grabPx) {
    return Handle::kNone;
  }
  return d >= circle.r - edgeInside ? edge : body;
}

RoiCircle moved(RoiCircle circle, QPointF shift) {
  circle.x = static_cast<float>(std::round(circle.x + shift.x()));
  circle.y = static_cast<float>(std::round(circle.y + shift.y()));
  return circle;
}

RoiCircle resized(RoiCircle circle, QPointF to) {
  // The radius jumps to the pointer, wherever the edge was taken: a distance of 12.34 becomes
  // 12.3, and one of 0.7 is raised to 2.
  const double r = std::round(distanceTo(circle, to) * 10.0) / 10.0;
  circle.r = std::max(kMinCircleRadiusPx, static_cast<float>(r));
  return circle;
}

}  // namespace

bool operator==(const TeachCircles& a, const TeachCircles& b) {
  return a.centre == b.centre && sameCircle(a.valve, b.valve) && sameCircle(a.spoke, b.spoke) &&
         a.spokeCount == b.spokeCount;
}

Handle handleAt(const TeachCircles& circles, QPointF point, double grabPx) {
  if (QLineF(circles.centre, point).length() <= grabPx) {
    return Handle::kCentre;
  }
  const Handle valve =
      circleHandle(circles.valve, point, grabPx, Handle::kValveBody, Handle::kValveEdge);
  const Handle spoke =
      circleHandle(circles.spoke, point, grabPx, Handle::kSpokeBody, Handle::kSpokeEdge);
  // An edge is the thinner target, so it goes first; between equals the valve does.
  for (Handle h :
       {Handle::kValveEdge, Handle::kSpokeEdge, Handle::kValveBody, Handle::kSpokeBody}) {
    // A point inside the valve but on the spoke's edge gives kSpokeEdge. A circle out of reach
    // reports kNone, which is not in the list and so matches nothing.
    if (valve == h || spoke == h) {
      return h;
    }
  }
  return Handle::kNone;
}

TeachCircles dragHandle(const TeachCircles& circles, Handle handle, QPointF from, QPointF to) {
  TeachCircles out = circles;
  // `circles` has to be the state at `from`. Feeding each result back with only the latest small
  // step would lose it to rounding: a shift of 0.4 moves a whole-pixel centre by nothing.
  const QPointF shift = to - from;
  switch (handle) {
    case Handle::kNone:
      break;
    case Handle::kCentre:
      out.centre = QPointF(std::round(circles.centre.x() + shift.x()),
                           std::round(circles.centre.y() + shift.y()));
      break;
    case Handle::kValveBody:
      out.valve = moved(circles.valve, shift);
      break;
    case Handle::kValveEdge:
      out.valve = resized(circles.valve, to);
      break;
    case Handle::kSpokeBody:
      out.spoke = moved(circles.spoke, shift);
      break;
    case Handle::kSpokeEdge:
      out.spoke = resized(circles.spoke, to);
      break;
  }
  return out;
}

RunRequest teachRunRequest(const TeachSource& source, const TeachCircles& circles) {
  RunRequest request;
  request.imagePath = source.imagePath;
  request.name = source.name;
  request.center = circles.centre;
  request.roi = {circles.valve};
  request.barRoi = {circles.spoke};
  request.barNum = circles.spokeCount;
  // Tests for presence, not value, so a record id of 0 still counts as a background. Without one,
  // both switches are 0 and the id is only a filler.
  const bool background = source.backgroundId.has_value();
  request.classify = background ? 1 : 0;
  request.ibackground = background ? 1 : 0;
  request.backgroundId = background ? *source.backgroundId : 0;
  request.backgroundThresh = source.backgroundThresh;
  return request;
}

}  // namespace hubvalve
