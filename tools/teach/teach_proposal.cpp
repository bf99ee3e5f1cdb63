/*
 * Turns what the detector finds in an image into starting circles for the teach window.
 * proposeTeachCircles places circles by the wheel's size, or by the image's size without one, then
 * overlays the spokes and valve candidates that came back, even from an incomplete suggestion.
 * withValveCandidate puts the valve circle on one candidate and brings the spoke circle along.
 * Angles run counter-clockwise from +x, so y is negated on the way in and out of image
 * coordinates.
 */
#include "tools/teach/teach_proposal.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "finder/teach/teach_suggestion.h"

namespace hubvalve {

namespace {

// Circles to drag into place where the valve was not found: a valve circle
// right of `centre` at `reach` and a spoke circle above it, sized by `scale`.
TeachCircles placedAround(QPointF centre, double reach, double scale) {
  TeachCircles c;
  const float cx = static_cast<float>(std::round(centre.x()));
  const float cy = static_cast<float>(std::round(centre.y()));
  const float d = static_cast<float>(std::round(reach));
  const float r = std::max(kMinCircleRadiusPx, static_cast<float>(std::round(0.05 * scale)));
  c.centre = QPointF(cx, cy);
  c.valve = {cx + d, cy, r};
  c.spoke = {cx, cy - d, 2.0f * r};
  c.spokeCount = 5;
  return c;
}

// Whole-pixel centres as a host passes them, radii to 0.1 px.
RoiCircle roiOf(const SuggestedCircle& c) {
  return {static_cast<float>(std::round(c.centre.x)), static_cast<float>(std::round(c.centre.y)),
          std::max(kMinCircleRadiusPx, static_cast<float>(std::round(c.radiusPx * 10.0) / 10.0))};
}

// Shortest way round the circle: 350 and 10 differ by 340, and 360 - 340 gives 20.
double angleDistanceDeg(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

double angleAboutDeg(QPointF centre, QPointF p) {
  // atan2 gives -180 to 180, so negative angles are lifted by 360: a point straight below the
  // centre reads -90 and becomes 270.
  const double a = std::atan2(-(p.y() - centre.y()), p.x() - centre.x()) * 180.0 / CV_PI;
  return a < 0.0 ? a + 360.0 : a;
}

}  // namespace

TeachProposal proposeTeachCircles(const cv::Mat& gray, const cv::Mat& background) {
  TeachSuggestion s;
  std::string why;
  const bool found = suggestTeach(gray, background, s, why);
  TeachProposal p;
  if (s.wheel.tyreRadiusPx > 0.0) {
    // Without a rim the inner radius is estimated: a tyre of 500 px gives 400, which puts the
    // valve circle 320 px out with a radius of 20 px, or the minimum if that is larger.
    const double inner =
        s.wheel.rimRadiusPx > 0.0 ? s.wheel.rimRadiusPx : 0.8 * s.wheel.tyreRadiusPx;
    p.circles = placedAround(QPointF(s.wheel.centre.x, s.wheel.centre.y), 0.8 * inner, inner);
    p.tyreRadiusPx = s.wheel.tyreRadiusPx;
    p.rimRadiusPx = s.wheel.rimRadiusPx;
  } else {
    const double half = std::min(gray.cols, gray.rows) / 2.0;
    p.circles = placedAround(QPointF(gray.cols / 2, gray.rows / 2), 0.6 * half, half);
  }
  if (s.spokeCount > 0) {
    p.circles.spokeCount = std::clamp(s.spokeCount, kMinSpokeCount, kMaxSpokeCount);
    p.spokeAnglesDeg = s.spokeAnglesDeg;
  }
  for (const ValveCandidate& v : s.valves) {
    p.valves.push_back({roiOf(v.circle), v.score});
  }
  const QString cause = QString::fromStdString(why);
  if (found) {
    p.suggested = true;
    p.circles.valve = roiOf(s.roi);
    p.circles.spoke = roiOf(s.barRoi);
    p.note = QStringLiteral("suggested: %1 spokes, %2 valve candidates (Ctrl+R returns here)")
                 .arg(p.circles.spokeCount)
                 .arg(p.valves.size());
  } else if (!p.valves.empty()) {
    // Candidates and spoke angles must be filled in by now, since both are read from `p`. The
    // result is built in a copy, so p.circles can be both source and target.
    p.circles = withValveCandidate(p, p.circles, 0);
    p.note = QStringLiteral("suggestion incomplete (%1): check the circles").arg(cause);
  } else {
    p.note = QStringLiteral("no suggestion (%1): place the circles by hand").arg(cause);
  }
  return p;
}

TeachCircles withValveCandidate(const TeachProposal& proposal, const TeachCircles& circles,
                                int index) {
  if (index < 0 || index >= static_cast<int>(proposal.valves.size())) {
    return circles;
  }
  TeachCircles out = circles;
  out.valve = proposal.valves[static_cast<size_t>(index)].circle;
  if (proposal.spokeAnglesDeg.empty()) {
    return out;
  }
  // The spoke circle goes onto the spoke nearest the new valve, at the valve's
  // distance from the centre, where the spoke template is cut.
  const QPointF valve(out.valve.x, out.valve.y);
  const double valveDeg = angleAboutDeg(circles.centre, valve);
  const double distance =
      std::hypot(valve.x() - circles.centre.x(), valve.y() - circles.centre.y());
  // With the valve at 350 and spokes at 5 and 300, the distances are 15 and 50, so the spoke at 5
  // wins across the zero mark.
  const double spokeDeg = *std::min_element(
      proposal.spokeAnglesDeg.begin(), proposal.spokeAnglesDeg.end(), [&](double a, double b) {
        return angleDistanceDeg(a, valveDeg) < angleDistanceDeg(b, valveDeg);
      });
  const double a = spokeDeg * CV_PI / 180.0;
  out.spoke.x = static_cast<float>(std::round(circles.centre.x() + distance * std::cos(a)));
  out.spoke.y = static_cast<float>(std::round(circles.centre.y() - distance * std::sin(a)));
  return out;
}

}  // namespace hubvalve
