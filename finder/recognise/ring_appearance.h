// The wheel's ring compared with a taught model's at fine angular resolution,
// once the ring signature has given the rotation.
//
// The ring signature (finder/recognise/wheel_signature.h) keeps angular harmonics up to
// 48: it tells spoke counts and coarse shapes apart, not a spoke a third wider
// or a straight bar from a slightly tapered one. This check unwraps the ring
// from 0.40 to 0.80 of the wheel's radius into kAppearanceRows rows of
// kAppearanceColumns columns (half a degree each) on the model's baseImage and
// on the camera image, each image cell the mean over the footprint of one
// baseImage pixel, divides every row by its mean (gain and the light's radial
// fall-off do not count), drops the angular harmonics 0 to 2 as the signature
// does, and correlates the two at the signature's rotation, give or take two
// degrees.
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

// A model's ring at fine resolution. valid false for a model without a usable baseImage.
struct RingAppearance {
  bool valid = false;
  float toCamera = 1;       // camera pixels a baseImage pixel
  float wheelRadiusPx = 0;  // camera pixels
  cv::Mat rows;             // kAppearanceRows x kAppearanceColumns CV_32F, normalised
};

// Reads the model's ring from its baseImage (CV_32FC1) for camera images `teachImageSize`.
RingAppearance makeRingAppearance(const cv::Mat& baseImage, cv::Size teachImageSize);

// Correlation of the ring of `gray` (CV_8UC1) about `centre` with the model's,
// at rotationDeg give or take two degrees; -1 when either side has no
// structure or `model` is not valid. Pixels off the image read as the border.
double appearanceScore(const RingAppearance& model, const cv::Mat& gray, cv::Point2d centre,
                       double rotationDeg);

}  // namespace hubvalve
