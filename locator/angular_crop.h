// Angles about the hub centre and rectangles cut out of the circular polar strip.
//
// Angles are float degrees in [0, 360), counter-clockwise on screen from +x:
// right 0, up (smaller y) 90, left 180, down 270 -- the strip's column
// convention, so a column is angle / 360 * angleNum. Strip columns wrap: column
// 0 follows column n - 1; rows do not.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Angle of `point` about `centre`, float degrees in [0, 360). Equal x gives 90
// when the point is above the centre, else 270 (the centre itself gives 270).
float pointAngle(cv::Point centre, cv::Point point);

// Adds n * turns once when v is negative, then returns v % n (truncating
// remainder). With 1 turn every v > -n lands in [0, n).
int wrapIndex(int v, int n, int turns);

// Clips `rect` in place to a width x height image: a negative x or y becomes 0
// (the width or height is not reduced for it), then width and height are cut at
// the right and bottom edges. True when nothing was changed.
bool clipRect(int width, int height, cv::Rect& rect);

// Cuts `rect` out of `strip` into `out` (fresh pixels, never shared with the
// strip), wrapping across the seam when rect.x < 0 or rect.x + rect.width > n:
// the output then is rect.height x rect.width of the strip's type, its columns
// taken modulo n. A rectangle inside one turn is clipped to the strip instead.
// Always true.
bool cropPolarRect(const cv::Mat& strip, cv::Mat& out, cv::Rect& rect, int n);

}  // namespace hubvalve
