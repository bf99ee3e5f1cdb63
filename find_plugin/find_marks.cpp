/*
 * Paints a find over a BGR picture in place, in layers: centre cross, valve circle, the line
 * joining them, then the label on top. Positions are tested and clamped before any drawing call,
 * so a non-finite one drops only the marks that need it.
 */
#include "find_plugin/find_marks.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hubvalve {

namespace {

// Image positions far outside the picture are clamped before the integer
// conversion: the drawing functions clip, the conversion must not overflow.
bool drawable(const cv::Point2d& p, const cv::Mat& image, cv::Point& out) {
  // NaN would pass through the clamp unchanged, and lround has no defined result for it.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    return false;
  }
  // A 1000x800 picture gives 4016: a mark at x = 1e9 becomes 4016, still off the picture and well
  // inside int.
  const double limit = 4.0 * std::max(image.cols, image.rows) + 16.0;
  out = cv::Point(static_cast<int>(std::lround(std::clamp(p.x, -limit, limit))),
                  static_cast<int>(std::lround(std::clamp(p.y, -limit, limit))));
  return true;
}

const cv::Scalar kCentreColour(255, 160, 0);  // BGR: light blue
const cv::Scalar kLabelColour(0, 255, 255);   // yellow

}  // namespace

void drawFindMarks(cv::Mat& bgr, const FindMarks& marks) {
  if (bgr.empty() || bgr.type() != CV_8UC3) {
    return;
  }
  const int thickness = std::max(1, std::min(bgr.cols, bgr.rows) / 400);
  const int arm = std::max(6, std::min(bgr.cols, bgr.rows) / 40);
  cv::Point centre;
  const bool haveCentre = drawable(marks.centre, bgr, centre);
  if (haveCentre) {
    cv::drawMarker(bgr, centre, kCentreColour, cv::MARKER_CROSS, 2 * arm, thickness);
  }
  cv::Point valve;
  if (marks.valveFound && drawable(marks.valvePoint, bgr, valve)) {
    const double radius = std::isfinite(marks.valveRadiusPx) && marks.valveRadiusPx > 0.0
                              ? std::min(marks.valveRadiusPx, 1000.0)
                              : arm / 2.0;
    // The 2 added pixels put the circle just outside the valve's edge.
    cv::circle(bgr, valve, static_cast<int>(std::lround(radius)) + 2, marks.valveColour, thickness);
    if (haveCentre) {
      cv::line(bgr, centre, valve, marks.valveColour, thickness);
    }
  }
  if (!marks.label.empty()) {
    const double scale = std::max(0.5, bgr.rows / 1000.0);
    // putText takes the text's baseline, so it moves down with the scale: 2000 rows give scale 2
    // and y = 48.
    cv::putText(bgr, marks.label, cv::Point(8, static_cast<int>(24 * scale)),
                cv::FONT_HERSHEY_SIMPLEX, scale, kLabelColour, thickness);
  }
}

}  // namespace hubvalve
