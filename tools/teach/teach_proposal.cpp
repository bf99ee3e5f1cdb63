#include "tools/teach/teach_proposal.h"

#include <algorithm>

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
  (void)background;
  return plainPlacement(gray.size(), QStringLiteral("no suggestion: place the circles by hand"));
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
