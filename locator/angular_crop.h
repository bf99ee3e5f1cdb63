// Angles about the hub centre and rectangles cut out of the circular polar strip.
//
// Angles are float degrees in [0, 360), counter-clockwise on screen from +x:
// right 0, up (smaller y) 90, left 180, down 270 -- the strip's column
// convention, so a column is angle / 360 * angleNum. Strip columns wrap: column
// 0 follows column n - 1; rows do not.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Angle of `point` about `centre`, float degrees in [0, 360): atan of the
// double differences, narrowed to float, shifted by pi (left half) or 2 pi
// (lower right quarter) in double and narrowed again, then * 180 / pi in double.
// Equal x gives 90 when the point is above the centre, else 270 (the centre
// itself gives 270). An angle that rounds up to a full turn is returned as 0.
float pointAngle(cv::Point centre, cv::Point point);

// Adds n * turns once when v is negative, then returns v % n (truncating
// remainder, sign of the dividend). With 1 turn every v > -n lands in [0, n);
// v <= -n stays negative. n == 0 returns v unchanged.
int wrapIndex(int v, int n, int turns);

// Clips `rect` in place to a width x height image, in this order: a negative x
// or y becomes 0 (the width or height is not reduced for it), then width and
// height are cut at the right and bottom edges. True when nothing was changed.
// A rectangle lying beyond the image ends with a width or height <= 0.
bool clipRect(int width, int height, cv::Rect& rect);

// Cuts `rect` (x, width in strip columns; y, height in strip rows) out of
// `strip` into `out` (fresh pixels, never shared with the strip; an existing
// out of the right size and type is reused). n is the number of columns of one
// full turn (the strip's cols). Three cases:
//  - rect.x >= 0 and rect.x + rect.width <= n: rect is clipped to the strip
//    with clipRect and out is a copy of that region;
//  - otherwise the rectangle runs across the seam: out is rect.height x
//    rect.width of the strip's type and output column j is strip column
//    (rect.x + j) modulo n, so (-10, y, 30, h) and (n - 10, y, 30, h) give the
//    same image: columns n-10 .. n-1, then 0 .. 19.
// Wrapping crops never read outside the strip: their rows are clipped to the
// strip (rect updated), and a width above n, n above strip.cols or n <= 0
// gives an empty out. An empty strip, or a crop left with no pixels, gives an
// empty out. Always true.
bool cropPolarRect(const cv::Mat& strip, cv::Mat& out, cv::Rect& rect, int n);

}  // namespace hubvalve
