// Samplers that walk circles and rays around a centre.
//
// Angle convention: sample k of N belongs to k*360/N degrees; its image
// position at radius r is (cx + r*cos, cy - r*sin), so column 0 points right of
// the centre and angles grow counter-clockwise on the displayed image. Image
// positions become pixel indices by truncation toward zero, so a coordinate in
// (-1, 0) reads column or row 0.
//
// Polar strip layout (polarUnwrap): row 0 is the outer radius, the last row the
// inner radius; column k is sample k. Both samplers take the cosine and sine
// tables from TrigTableCache; no trigonometric call is made per sample.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace hubvalve {

// Unwraps the annulus innerRadius..outerRadius of `src` (CV_8UC1) around
// `centre` into `dst`: (outerRadius - innerRadius + 1) rows by sampleCount
// columns, CV_8UC1; row i holds radius outerRadius - i. Positions are single
// precision, two separate roundings each (no fused multiply-add):
//   x = trunc(float(cos k) * float(r) + float(cx)), y = trunc(float(cy) - float(sin k) * float(r)).
// Samples outside the image are 0. An existing dst of the right shape and type
// keeps its buffer and every element is rewritten; a dst overlapping src gets
// a fresh buffer. Other source types are read one byte per pixel at (y, x).
// Degenerate calls never throw or read out of bounds:
//  - outerRadius == innerRadius - 1 gives a strip with no rows;
//  - a negative row count or a negative sampleCount releases dst (empty);
//  - when the trig cache refuses sampleCount (no free slot), dst is all zeros.
void polarUnwrap(const cv::Mat& src, cv::Mat& dst, cv::Point centre, int innerRadius,
                 int outerRadius, int sampleCount);

// castRadialRays' direction; the numbers are part of its contract.
enum RayDirection : int {
  kRaysOutward = 0,  // from the smaller radius outward
  kRaysInward = 1,   // from the larger radius inward
};

// Casts sampleCount rays from `centre` over the radii between radiusA and
// radiusB (either order) on `mask` (CV_8UC1), looking for a byte of exactly 255.
// direction kRaysOutward walks each ray outward from the smaller radius,
// kRaysInward inward from the larger; any other value casts nothing. Positions are double
// precision:
//   x = trunc(double(r) * cos k + double(cx)), y = trunc(double(cy) - double(r) * sin k).
// radii: 1 x sampleCount CV_32FC1, element k = float(radius) of ray k's first
// hit; elements of rays without a hit are left as they were (unspecified in a
// fresh buffer). hits: the hit pixels in ray order, one per ray at most, so
// shorter than sampleCount when rays miss (cleared first, capacity kept).
// Radii whose circle cannot touch the mask are skipped without changing the
// result, so huge radius ranges cost no more than the mask's extent.
// A negative sampleCount releases radii; when the trig cache refuses the count,
// radii is allocated but nothing is cast. hits is empty in both cases.
void castRadialRays(const cv::Mat& mask, cv::Mat& radii, std::vector<cv::Point>& hits,
                    cv::Point centre, int radiusA, int radiusB, int sampleCount, int direction);

}  // namespace hubvalve
