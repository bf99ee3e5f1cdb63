/*
 * Cuts an image into fixed tiles, keeps those that a band of radii can touch, and warps single
 * rectangles of the plane. The run builder depends on the tile lister's order, row by row and left
 * to right.
 */
#include "finder/locate/band_tiles.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace hubvalve {

std::vector<cv::Rect> tilesOfBand(cv::Size size, cv::Point2d centre, double inner, double outer) {
  std::vector<cv::Rect> tiles;
  for (int y = 0; y < size.height; y += kBandTile) {
    for (int x = 0; x < size.width; x += kBandTile) {
      const cv::Rect r(x, y, std::min(kBandTile, size.width - x),
                       std::min(kBandTile, size.height - y));
      // Clamping the centre to the tile's pixels gives its closest point, at distance 0 when the
      // centre is inside. For a tile spanning x 32 to 63 and centre.x 20, nx is 32.
      const double nx = std::clamp(centre.x, double(r.x), double(r.x + r.width - 1));
      const double ny = std::clamp(centre.y, double(r.y), double(r.y + r.height - 1));
      const double nearest = std::hypot(nx - centre.x, ny - centre.y);
      // Distance from a point peaks at a corner of a rectangle, so four checks suffice; bit 0
      // picks the right side, bit 1 the bottom.
      double farthest = 0;
      for (int corner = 0; corner < 4; ++corner) {
        const double cx = corner & 1 ? r.x + r.width - 1 : r.x;
        const double cy = corner & 2 ? r.y + r.height - 1 : r.y;
        farthest = std::max(farthest, std::hypot(cx - centre.x, cy - centre.y));
      }
      if (nearest <= outer && farthest >= inner) {
        tiles.push_back(r);
      }
    }
  }
  return tiles;
}

std::vector<cv::Rect> tileRunsOfBand(cv::Size size, cv::Point2d centre, double inner,
                                     double outer) {
  std::vector<cv::Rect> runs;
  for (const cv::Rect& r : tilesOfBand(size, centre, inner, outer)) {
    // Tiles at x 0, 32 and 96 in one row give runs 64 and 32 wide: the band's hole breaks a run.
    if (!runs.empty() && runs.back().y == r.y && runs.back().x + runs.back().width == r.x) {
      runs.back().width += r.width;
    } else {
      runs.push_back(r);
    }
  }
  return runs;
}

void warpRect(const cv::Mat& src, const cv::Matx23d& toSource, const cv::Rect& rect, int borderMode,
              double borderValue, cv::Mat& dst) {
  // The rectangle's own pixel (u, v) is plane pixel (rect.x + u, rect.y + v).
  const cv::Matx23d map(toSource(0, 0), toSource(0, 1),
                        toSource(0, 2) + toSource(0, 0) * rect.x + toSource(0, 1) * rect.y,
                        toSource(1, 0), toSource(1, 1),
                        toSource(1, 2) + toSource(1, 0) * rect.x + toSource(1, 1) * rect.y);
  // WARP_INVERSE_MAP makes warpAffine use map as destination to source; without it the matrix
  // would be inverted first.
  cv::warpAffine(src, dst, map, rect.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, borderMode,
                 cv::Scalar::all(borderValue));
}

}  // namespace hubvalve
