// Warnings for a teach run whose circles sit on nothing valve-like or on no spoke.
#pragma once

#include <QStringList>
#include <opencv2/core.hpp>

#include "tools/run/run_inputs.h"

namespace hubvalve {

// For a teach run (a centre, one valve circle, one spoke circle, barNum >= 1)
// on an 8-bit image: one warning naming each circle that looks wrong and the
// suggested circle instead, as checkTeachCircles finds them. Empty for other
// runs, images of other depths, and circles that look right. The run itself is
// not touched.
QStringList teachCircleWarnings(const RunRequest& request, const cv::Mat& image);

}  // namespace hubvalve
