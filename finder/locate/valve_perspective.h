// How a camera above the wheel shifts the valve the finder sees against the
// valve circle a person drew at the teach.
//
// The finder places the valve at its cap's point-symmetric centre
// (ValveMatcher::locate). The cap's outline, and a chrome ring round a dark
// cap, lie below the cap's top that a person marks, so a camera looking down
// from a height H images them nearer its principal point by a share k of
// their offset from it (k: the height between the two over H, a few tenths of
// a percent; 1 to 2 px at 1 MP near the image's edge, 0.5 to 1 degree of
// valve angle). The share is a property of the camera and the valves, so it
// is measured on the station's own teaches: each teach's self-test records
// where the finder sees the valve on the teach image about the teach centre
// (ModelSelfTest::teachValvePoint, result.json), and the teach circle's centre
// is where the person saw it. One share per camera (image size) is pooled
// over the models of a library that recorded it, shrunk toward none while
// few models speak for it.
//
// The principal point is taken at the image centre ((cols - 1) / 2, (rows - 1)
// / 2, pixel (x, y) at its centre). Points are image pixels, double precision.
// A share of 0 leaves every point as found.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace hubvalve {

// Largest share pooled: a cap outline 1 % of the camera's height below the top.
constexpr double kMaxPerspectiveShare = 0.01;
// A teach whose marked valve lies farther than this from the found one (after
// the pooled shift) is left out: the finder did not see that valve's cap.
constexpr double kMaxPerspectiveResidualPx = 2.0;

// One teach: where the finder saw the valve on the teach image, and where the
// teach circle put it.
struct ValveShiftSample {
  cv::Point2d found;
  cv::Point2d marked;
};

// The share k minimising sum |marked - found - k (found - principal)|^2 plus a
// prior of no share as strong as one teach whose valve lies a tenth of the
// image diagonal from the centre; samples left over kMaxPerspectiveResidualPx
// by a first fit are dropped and the fit repeated once. Clamped to
// +-kMaxPerspectiveShare; 0 without samples or for an empty image size.
double pooledPerspectiveShare(const std::vector<ValveShiftSample>& samples, cv::Size imageSize);

// `found` moved away from the principal point by `share` of its offset.
cv::Point2d perspectiveCorrected(cv::Point2d found, double share, cv::Size imageSize);

}  // namespace hubvalve
