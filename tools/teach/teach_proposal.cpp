#include "tools/teach/teach_proposal.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "finder/wheel_centre.h"

namespace hubvalve {

namespace {

// Where nothing was found: the centre of the image, a valve circle to the
// right of it and a spoke circle above it, sized by the image, to drag into place.
TeachProposal plainPlacement(cv::Size size, const QString& why) {
  TeachProposal p;
  const float half = static_cast<float>(std::min(size.width, size.height)) / 2.0f;
  const float cx = static_cast<float>(size.width / 2);
  const float cy = static_cast<float>(size.height / 2);
  const float reach = static_cast<float>(static_cast<int>(half * 0.6f));
  const float r = std::max(kMinCircleRadiusPx, static_cast<float>(static_cast<int>(half * 0.04f)));
  p.circles.centre = QPointF(cx, cy);
  p.circles.valve = {cx + reach, cy, r};
  p.circles.spoke = {cx, cy - reach, 2.0f * r};
  p.circles.spokeCount = 5;
  p.note = why;
  return p;
}

}  // namespace

TeachProposal proposeTeachCircles(const cv::Mat& gray, const cv::Mat& background) {
  const std::optional<WheelCircle> wheel = findWheelCentre(gray, background, 0.0);
  if (!wheel) {
    return plainPlacement(gray.size(), QStringLiteral("no wheel found: place the circles by hand"));
  }
  // The wheel found, its valve and spokes not yet: the circles inside the rim.
  TeachProposal p;
  const double inner = wheel->rimRadiusPx > 0.0 ? wheel->rimRadiusPx : 0.8 * wheel->tyreRadiusPx;
  const float cx = static_cast<float>(std::round(wheel->centre.x));
  const float cy = static_cast<float>(std::round(wheel->centre.y));
  const float reach = static_cast<float>(std::round(0.8 * inner));
  const float r = std::max(kMinCircleRadiusPx, static_cast<float>(std::round(0.05 * inner)));
  p.circles.centre = QPointF(cx, cy);
  p.circles.valve = {cx + reach, cy, r};
  p.circles.spoke = {cx, cy - reach, 2.0f * r};
  p.tyreRadiusPx = wheel->tyreRadiusPx;
  p.rimRadiusPx = wheel->rimRadiusPx;
  p.note = QStringLiteral("wheel found (tyre radius %1 px): place the valve and spoke circles")
               .arg(wheel->tyreRadiusPx, 0, 'f', 1);
  return p;
}

TeachCircles withValveCandidate(const TeachProposal& proposal, const TeachCircles& circles,
                                int index) {
  if (index < 0 || index >= static_cast<int>(proposal.valves.size())) {
    return circles;
  }
  TeachCircles out = circles;
  out.valve = proposal.valves[static_cast<size_t>(index)].circle;
  return out;
}

}  // namespace hubvalve
