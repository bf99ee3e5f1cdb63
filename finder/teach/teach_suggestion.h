// Teach circles suggested from one camera image of a wheel.
//
// From the image (and the station background where there is one) the wheel's
// circles are measured (a black tyre's faint edge outside the rim lip is the
// tyre), the spokes counted from rings through them (a twin spoke is one spoke),
// the hub centre taken where the spokes are n-fold symmetric, and the valve
// searched, from the hub out to the tyre's bead, as a round compact feature that
// breaks the spokes' symmetry, whatever its look. The result holds what a teach
// run needs: the hub centre, a valve circle fitted to the cap (its centre, a
// tenth wider than its edge: roi), a spoke circle on the axis of a spoke next to
// the valve, as wide as the spoke, level with the valve or on the spokes' span
// when the valve lies past them (barRoi), and the spoke count (barNum).
//
// Angles: degrees in [0, 360), counter-clockwise on screen from +x around the
// centre. Positions: image pixels, double precision.
#pragma once

#include "finder/geometry/wheel_centre.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace hubvalve {

// A circle in image pixels.
struct SuggestedCircle {
  cv::Point2d centre;
  double radiusPx = 0;
};

// One place that may hold the valve, best first in TeachSuggestion::valves.
struct ValveCandidate {
  SuggestedCircle circle;  // around the feature, as a teach run's valve circle
  double angleDeg = 0;     // around the wheel's centre
  double distancePx = 0;   // from the wheel's centre
  double score = 0;        // larger is more valve-like; comparable within one image
};

struct TeachSuggestion {
  WheelCircle wheel;
  CentreSource centreSource = CentreSource::kFound;
  int spokeCount = 0;                  // barNum
  std::vector<double> spokeAnglesDeg;  // axis angle of each spoke, ascending
  std::vector<ValveCandidate> valves;  // ranked, best first; at most kMaxValveCandidates
  SuggestedCircle roi;                 // the first candidate's valve circle
  SuggestedCircle barRoi;              // the spoke circle next to that valve
  int barRoiSpoke = 0;                 // index into spokeAnglesDeg of barRoi's spoke
};

constexpr int kMaxValveCandidates = 8;

// Suggests the teach circles for `gray` (CV_8UC1; other types are refused).
// background: CV_8UC1 of the image's size, or empty. centreGuess: a hub centre
// to refine instead of finding one. Returns false with a one-line cause in
// `why` when no wheel, no spoke period or no valve candidate was found; `out`
// then holds what was found so far.
bool suggestTeach(const cv::Mat& gray, const cv::Mat& background, TeachSuggestion& out,
                  std::string& why);
bool suggestTeach(const cv::Mat& gray, const cv::Mat& background, cv::Point2d centreGuess,
                  TeachSuggestion& out, std::string& why);

// How well given teach circles sit on the image: the valve circle on something
// valve-like (near one of the first three candidates, or on a round, cap-sized
// feature breaking the spokes' symmetry about as strongly as the best one, clear
// of the hub), the spoke circle on a spoke (the suggestion's own always is).
// Used to warn about mis-drawn circles.
struct CircleCheck {
  bool valveLooksRight = true;
  bool spokeLooksRight = true;
  std::string
      message;  // one line naming what looks wrong and the suggestion; empty when both right
};

// Checks a teach run's circles (centre, valve circle, spoke circle, spoke count)
// against the image. Never throws; circles off the image look wrong.
CircleCheck checkTeachCircles(const cv::Mat& gray, const cv::Mat& background, cv::Point2d centre,
                              const SuggestedCircle& valve, const SuggestedCircle& spoke,
                              int spokeCount);

}  // namespace hubvalve
