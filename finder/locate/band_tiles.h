// Rendering only the ring a reader reads.
//
// The finder's readers (ring signature, fine ring appearance, valve strip)
// read a band of radii about a centre and nothing else, so a camera-sized
// image made up for them (the model self-test's turned copies, the verdict
// floors' renderings of a model's own wheel) needs only the pixels of that
// band. The image is cut into kBandTile x kBandTile tiles (the last ones in a
// row or column smaller); tilesOfBand lists those that meet the band, and
// warpRect renders one rectangle of an affine warp. Pixels outside the tiles
// are left as they are: no reader of the band looks at them.
//
// Coordinates are image pixels (x right, y down), doubles; radii in pixels.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace hubvalve {

constexpr int kBandTile = 32;

// The tiles of an image of `size` that meet the band of radii [inner, outer]
// about `centre` (a tile meets it when its nearest pixel is within `outer` and
// its farthest pixel at least `inner` away). Empty for an empty size or a band
// off the image; inner <= 0 takes the disc.
std::vector<cv::Rect> tilesOfBand(cv::Size size, cv::Point2d centre, double inner, double outer);

// The same tiles joined into runs: each run the tiles of the band that follow
// one another along a row of tiles, as one rectangle (fewer, wider pieces to
// render when a piece costs a call).
std::vector<cv::Rect> tileRunsOfBand(cv::Size size, cv::Point2d centre, double inner, double outer);

// `dst` (rect.size(), src's type) = the warp of `src` over the image-plane
// rectangle `rect`: plane pixel p reads src at toSource * (p, 1), bilinear,
// with `borderMode` (cv::BORDER_*) off src (cv::BORDER_CONSTANT: borderValue). What
// cv::warpAffine(src, plane, toSource, ..., WARP_INVERSE_MAP) puts in plane(rect).
void warpRect(const cv::Mat& src, const cv::Matx23d& toSource, const cv::Rect& rect, int borderMode,
              double borderValue, cv::Mat& dst);

}  // namespace hubvalve
