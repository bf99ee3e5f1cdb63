// The ring of a wheel image that the weight model and the base normalisation use.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// A radius argument of makeRingMask that asks for the default ring instead:
// float(rows * 0.178) for the inner radius, float(rows * 0.425) for the outer.
// Exactly this value; any other negative radius draws nothing.
constexpr float kDefaultRingRadius = -1.0f;

// makeRingMask's `type` that keeps the CV_8UC1 0/255 mask.
constexpr int kRingMaskBytes = 0;

// dst := a new mask of the reference's size: 255 inside the filled circle of
// radius trunc(outer) about `centre` rounded to the nearest pixel (ties to
// even), 0 inside radius trunc(inner) (the hole wins) and outside. A radius of
// kDefaultRingRadius means the default ring, from rows also for a wide
// reference. type kRingMaskBytes keeps CV_8UC1 0/255; any other type converts
// to that type's depth with values 0 and 1. Returns dst.
// A negative or NaN radius draws nothing; a centre that is not finite or lies
// more than cols + rows pixels outside the reference draws nothing; an empty
// or n-dimensional reference gives an empty dst.
cv::Mat makeRingMask(cv::Mat& dst, const cv::Mat& reference, cv::Point2f centre, float inner,
                     float outer, int type);

}  // namespace hubvalve
