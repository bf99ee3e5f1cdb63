// The spoke count of a wheel in a camera image, and the centre its spokes turn about.
//
// Rings through the spokes' span (0.34 to 0.69 of the tyre radius) are read
// about a centre and their angular power spectra summed: n spokes put the
// power on the harmonics k * n. Read about a point a few pixels off the
// spokes' own centre, each harmonic's power spreads to its neighbours k * n +- 1
// (a ring 80 px out read 10 px off turns each 14-spoke period by up to
// 1.8 rad), and no count fits any more. That is where a perspective camera
// leaves the circles the wheel's outline gives on chrome and gloss black
// faces, whose hub outline does not show: the rim's circle about a point up to
// 6 % of the tyre radius from the hub. So the centre is searched first, as the
// point about which the rings' power gathers most on the multiples of one
// count, and the spokes counted there.
//
// Positions: image pixels, double precision, pixel (x, y) at its centre.
// Angles: degrees counter-clockwise on screen from +x. Accepted images:
// CV_8UC1; the sampling reads nearest pixels and never leaves the image.
#pragma once

#include "finder/geometry/radial_edges.h"

#include <opencv2/core.hpp>

#include <vector>

namespace hubvalve {

// Spoke counts considered.
constexpr int kMinSpokes = 3;
constexpr int kMaxSpokes = 24;
// How far the spokes' centre may lie from the tyre outline's, as a fraction of
// the tyre radius (a camera beside the wheel's axis, a little off square).
constexpr double kMaxHubOffset = 0.06;

struct SpokePeriod {
  int count = 0;       // spokes; 0 when no count fits (no spokes, or noise)
  cv::Point2d centre;  // the point the rings were counted about; `start` when count is 0
};

// Counts the spokes of the wheel of tyre radius `tyreRadiusPx` about the
// point near `start` (within kMaxHubOffset of the radius) where the rings'
// period shows best. Spokes that differ in brightness by where they lie
// (chrome mirrors the station) are counted over their envelope when no count
// fits as they are. Never throws; count 0 for a radius below 8 px or a start
// off the image.
SpokePeriod findSpokePeriod(const EdgeSignal& image, cv::Point2d start, double tyreRadiusPx);

// The point within kMaxHubOffset of the radius of `start` about which the
// spokes are n-fold symmetric (the image turned by a spoke period maps onto
// itself), searched from `start` and from `alsoFrom` (where they were
// counted) to an eighth of a pixel: `start` itself unless the fit there is
// clearly worse.
cv::Point2d spokeCentre(const EdgeSignal& image, cv::Point2d start, cv::Point2d alsoFrom,
                        double tyreRadiusPx, int n);

}  // namespace hubvalve
