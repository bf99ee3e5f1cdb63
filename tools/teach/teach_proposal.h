// The circles the teach window starts from: what the image suggests, or a
// plain placement to correct by hand where nothing was found.
#pragma once

#include <QPointF>
#include <QString>
#include <opencv2/core.hpp>

#include <vector>

#include "tools/teach/teach_circles.h"

namespace hubvalve {

// One place that may hold the valve.
struct ProposedValve {
  RoiCircle circle;
  double score = 0.0;  // larger is more valve-like; comparable within one image
};

struct TeachProposal {
  TeachCircles circles;
  bool suggested = false;  // false: the plain placement, nothing was found
  QString note;            // one line: what was found, or why nothing was
  double tyreRadiusPx = 0.0;
  double rimRadiusPx = 0.0;
  std::vector<double> spokeAnglesDeg;  // degrees counter-clockwise on screen from +x
  std::vector<ProposedValve> valves;   // best first; circles.valve is the first
};

// Suggests the circles for `gray` (CV_8UC1) with the station `background`
// (CV_8UC1 of the same size, or empty).
TeachProposal proposeTeachCircles(const cv::Mat& gray, const cv::Mat& background);

// `circles` with the valve circle on candidate `index` and the spoke circle
// moved onto the proposal's spoke axis nearest that valve, at the valve's
// distance from the centre (its size kept; not moved when no spokes are
// known). The circles unchanged for an index out of range.
TeachCircles withValveCandidate(const TeachProposal& proposal, const TeachCircles& circles,
                                int index);

}  // namespace hubvalve
