// The one-picture report of a find: the wheel with the found valve and centre
// marked (and the runner-up's valve), the ring around the centre unwrapped,
// the score along the angle of the best and the runner-up model, captions.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

#include "find_plugin/wheel_search.h"
#include "finder/wheel_recogniser.h"

namespace hubvalve {

// The report as a CV_8UC3 picture; `gray` is the camera image (CV_8UC1) the
// search ran on.
cv::Mat findReportImage(const cv::Mat& gray, const ModelLibrary& library,
                        const WheelSearchResult& result);

}  // namespace hubvalve
