// The optional last step of a run: wheel foreground, weight image and base image.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// The three images the branch hands back. `background` goes in as the stored
// background the run loaded and comes out as its one-channel copy on success.
struct BackgroundImages {
  cv::Mat baseImage;   // normalised foreground, CV_32FC1
  cv::Mat weightMat;   // ring-masked spoke-symmetric minimum, CV_32FC1, values 0 or >= 20
  cv::Mat background;  // in: as loaded; out: one-channel copy
};

// Runs the branch on the working image `gray` (CV_8UC1, only read). True with
// all three images stored; false with nothing stored (images untouched) when no
// foreground is found. Callers refuse barNum above 3600 beforehand.
bool runBackgroundBranch(const cv::Mat& gray, int backgroundThresh, int barNum,
                         BackgroundImages& images);

// One-channel version of src: 1 channel (or empty) a deep copy, 3 channels
// COLOR_RGB2GRAY, 4 channels COLOR_RGBA2GRAY; any other count leaves dst untouched.
void toGrayBackground(const cv::Mat& src, cv::Mat& dst);

// A reference-sized ring mask around `centre` (rounded): 255 inside radius
// trunc(outer), 0 inside trunc(inner) and outside. A radius of exactly -1.0
// means rows * 0.178 (inner) or rows * 0.425 (outer). type 0 keeps it 8-bit
// 0/255; any other type is converted to that type with values 0 and 1.
cv::Mat makeRingMask(cv::Mat& dst, const cv::Mat& reference, cv::Point2f centre, float inner,
                     float outer, int type);

}  // namespace hubvalve
