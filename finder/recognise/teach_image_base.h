// A stand-in for the teach run's baseImage, cut out of the teach image itself.
//
// The teach run keeps its cut-out of the wheel (baseImage) only when its
// background step finds the wheel against the station's stored background;
// on a station it cannot (a floor as bright as the tyre, another light since
// the background was stored) a model has no baseImage and the finder could
// neither recognise nor judge its type. The teach image holds the same
// wheel: at the teach run's working width (TaughtModel::workingTeachImage) the
// tyre's circle is fitted about the taught hub centre (without a background),
// the square about the hub as wide as that circle is cut out, zero outside
// the circle, and normalised as the teach run normalises its cut-out (the
// background module's normalisedForeground). The cut-out
// is centred on the hub rather than on the tyre's circle: a camera off the
// wheel's axis images the two apart, and the finder reads every camera image's
// ring about the hub.
//
// What it costs: the station round the tyre is not taken out (the ring the
// type is judged on lies inside the tyre, where that does not matter), and
// the tyre's radius comes from the image's own edges (within a pixel of the
// working scale where the tyre stands out from the floor).
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "finder/store/taught_model.h"

namespace hubvalve {

// CV_32FC1 square cut-out of model.workingTeachImage, as baseImage is; empty
// with `why` when the model holds no working teach image, its teach centre
// lies off it, or no tyre circle fits about that centre. Never throws.
cv::Mat baseImageFromTeachImage(const TaughtModel& model, std::string& why);

// The same cut-out of any camera image of the type at the teach run's working
// width (`small`, CV_8UC1, of a camera image of `imageSize`) about the hub
// `centre` (camera pixels): a further view's (finder/store/taught_view.h).
cv::Mat baseImageAbout(const cv::Mat& small, cv::Size imageSize, cv::Point2d centre,
                       std::string& why);

}  // namespace hubvalve
