// Marks of a find drawn on a picture of the wheel, for the host's display and
// the command-line report alike.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace hubvalve {

// What a find looked like on the image; valve fields are ignored when
// `valveFound` is false (an unknown wheel: only the centre is marked).
struct FindMarks {
  cv::Point2d centre;
  bool valveFound = false;
  cv::Point2d valvePoint;
  double valveRadiusPx = 0.0;         // <= 0: a small fixed circle
  cv::Scalar valveColour{0, 0, 255};  // BGR; red
  std::string label;                  // written near the top left; empty: none
};

// Draws into `bgr` (CV_8UC3): a cross on the centre, a line from the centre to
// the valve and a circle around it, the label. Marks outside the picture are
// clipped; non-finite positions are left out.
void drawFindMarks(cv::Mat& bgr, const FindMarks& marks);

}  // namespace hubvalve
