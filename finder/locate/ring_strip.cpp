/*
 * Tests whether a ring fits on an image and resamples it by radius and angle into a float matrix.
 * All refusals come before the strip is allocated, so the sampling loops need no bounds test of
 * their own.
 */
#include "finder/locate/ring_strip.h"

#include <algorithm>
#include <cmath>

#include "polar/trig_table_cache.h"

namespace hubvalve {

bool ringOnImage(cv::Size size, cv::Point2d centre, double outerRadiusPx, int rows,
                 double radiusStepPx) {
  const double inner = outerRadiusPx - (rows - 1) * radiusStepPx;
  // The negated comparisons also refuse NaN. An outer radius of 100 with step 2 allows 51 rows
  // (inner 0); 52 rows give -2 and are refused.
  if (rows < 1 || !(inner >= 0.0) || !(radiusStepPx > 0.0 && radiusStepPx < 1e6) ||
      !std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(outerRadiusPx)) {
    return false;
  }
  // The 2 x 2 neighbourhood of every sample must exist: x in [0, cols - 1].
  return centre.x - outerRadiusPx >= 0.0 && centre.y - outerRadiusPx >= 0.0 &&
         centre.x + outerRadiusPx <= size.width - 1.0 &&
         centre.y + outerRadiusPx <= size.height - 1.0;
}

bool unwrapRing(const cv::Mat& gray, cv::Point2d centre, double outerRadiusPx, int rows,
                double radiusStepPx, int columns, cv::Mat& strip) {
  // Released first so that every refusal below leaves the strip empty.
  strip.release();
  if (gray.type() != CV_8UC1 || gray.dims != 2 || gray.cols < 2 || gray.rows < 2 || columns < 1 ||
      !ringOnImage(gray.size(), centre, outerRadiusPx, rows, radiusStepPx) ||
      !TrigTableCache::ensure(columns)) {
    return false;
  }
  // Fetched only after ensure has succeeded for this column count.
  const double* cosTable = TrigTableCache::cosTable(columns);
  const double* sinTable = TrigTableCache::sinTable(columns);
  strip.create(rows, columns, CV_32FC1);
  const size_t step = gray.step[0];
  // The last usable top-left pixel: with 100 columns, x = 99 gives x0 = 98 and fx = 1, which
  // yields pixel 99 without touching column 100.
  const int maxX = gray.cols - 2;
  const int maxY = gray.rows - 2;
  for (int i = 0; i < rows; ++i) {
    const double r = outerRadiusPx - i * radiusStepPx;
    float* out = strip.ptr<float>(i);
    for (int k = 0; k < columns; ++k) {
      const double x = centre.x + r * cosTable[k];
      // Minus because image y grows downwards while angles run counter-clockwise.
      const double y = centre.y - r * sinTable[k];
      // x, y >= 0 by ringOnImage: truncation is the floor. The last pixel
      // row or column is read as the right or lower neighbour of the one before.
      const int x0 = std::min(static_cast<int>(x), maxX);
      const int y0 = std::min(static_cast<int>(y), maxY);
      const float fx = static_cast<float>(x - x0);
      const float fy = static_cast<float>(y - y0);
      const uchar* p = gray.ptr<uchar>(y0) + x0;
      // The uchar operands are promoted to int, so a falling edge gives a negative difference
      // instead of wrapping.
      const float top = p[0] + fx * (p[1] - p[0]);
      const float bottom = p[step] + fx * (p[step + 1] - p[step]);
      out[k] = top + fy * (bottom - top);
    }
  }
  return true;
}

}  // namespace hubvalve
