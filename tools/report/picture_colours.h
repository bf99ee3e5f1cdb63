// The colours every picture of the programs gives the same things (the run
// report, the find report, the suggestion's picture, the teach window), BGR,
// so that a person who has learnt one picture reads the others.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

const cv::Scalar kValveColour(255, 0, 255);       // magenta: a valve circle, the valve found
const cv::Scalar kSpokeColour(255, 255, 0);       // cyan: a spoke circle, the spoke template
const cv::Scalar kHubColour(0, 255, 255);         // yellow: the hub centre
const cv::Scalar kRunnerUpColour(255, 170, 50);   // blue: the runner-up model's valve and curve
const cv::Scalar kWithheldColour(160, 160, 160);  // grey, dashed: a best fit not to act on
const cv::Scalar kSuggestedColour(0, 220, 0);     // green: what the suggestion found

}  // namespace hubvalve
