// The wheel's ring compared with a taught model's at fine angular resolution,
// once the ring signature has given the rotation.
//
// The ring signature (finder/recognise/wheel_signature.h) keeps angular harmonics up to
// 48: it tells spoke counts and coarse shapes apart, not a spoke a third wider
// or a straight bar from a slightly tapered one. This check unwraps the ring
// from 0.40 to 0.80 of the wheel's radius into kAppearanceRows rows of
// kAppearanceColumns columns (half a degree each) on the model's baseImage and
// on the camera image, each image cell the mean over the footprint of one
// baseImage pixel at the wheel's measured size, and correlates the two at the
// signature's rotation, give or take two degrees.
//
// What is compared is what turns with the wheel. Lights, a machined face's
// highlight and the conveyor seen through the windows stay where they are in
// the image while the wheel turns; over exactly one spoke period the wheel's
// own pattern has the same mean and contrast at every angle, so each row is
// divided by its mean, has its mean over one spoke period about every cell
// taken off, and is scaled by its contrast over one spoke period about the
// cell (what is left of the light's envelope is then the pattern's own). Image
// cells that hold a saturated pixel where the taught ring is not bright (a
// glare spot, a glint on a dark face) are left out of both sides' sums; a
// bright face saturated as taught is kept. Harmonics 0 to 2 are dropped as the
// signature does.
//
// Angles: degrees counter-clockwise on screen from +x; rotationDeg is how far
// the image is the model turned (SignatureMatch::rotationDeg). Scores are
// normalised correlations in [-1, 1]; float samples, double sums.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "finder/store/taught_model.h"

namespace hubvalve {

constexpr int kAppearanceRows = 16;
constexpr int kAppearanceColumns = 720;

// Camera grey at or above which a pixel is taken as saturated (glare, a glint).
constexpr int kSaturatedGrey = 250;

// A model's ring at fine resolution. valid false for a model without a usable baseImage.
struct RingAppearance {
  bool valid = false;
  float toCamera = 1;       // camera pixels a baseImage pixel
  float wheelRadiusPx = 0;  // camera pixels
  int spokeCount = 1;       // the period the rows are normalised over is 360 / spokeCount degrees
  cv::Mat rows;             // kAppearanceRows x kAppearanceColumns CV_32F, normalised
  // The same size, CV_8UC1: 1 where the taught ring is bright (above halfway
  // between its row's 10th and 90th percentiles) within the rotation search
  // either side; an image cell saturated there is the wheel's own bright face.
  cv::Mat bright;
};

// Reads the model's ring from its baseImage (CV_32FC1) for camera images
// `teachImageSize`, normalised over the spoke period of `spokeCount` spokes
// (values below 1 count as 1).
RingAppearance makeRingAppearance(const cv::Mat& baseImage, cv::Size teachImageSize,
                                  int spokeCount);

// Correlation of the ring of `gray` (CV_8UC1) about `centre` with the model's
// drawn `scale` times its taught size, at rotationDeg give or take two
// degrees, leaving out the image cells that hold a saturated pixel where the
// taught ring is not bright (glare on a dark face or window); -1 when
// either side has no structure, `model` is not valid, the scale is not
// positive and finite, or fewer than half the cells are left. Pixels off the
// image read as the border.
double appearanceScore(const RingAppearance& model, const cv::Mat& gray, cv::Point2d centre,
                       double rotationDeg, double scale = 1.0);

}  // namespace hubvalve
