// The optional last step of a run: wheel foreground, weight image and base image.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Most spokes the branch folds, far above any cast or forged wheel. Each spoke
// costs a full-image cubic warp (3600 of them took seconds a run), so larger
// counts are refused rather than ground through.
constexpr int kMaxSpokeCount = 100;

// The three images the branch hands back. `background` goes in as the stored
// background the run loaded and comes out as its one-channel copy on success.
struct BackgroundImages {
  cv::Mat baseImage;   // normalised foreground, CV_32FC1
  cv::Mat weightMat;   // ring-masked spoke-symmetric minimum, CV_32FC1, values 0 or >= 20
  cv::Mat background;  // in: as loaded; out: one-channel copy
};

// Runs the branch on the working image `gray` (CV_8UC1, only read; the
// extraction works on a deep copy). True with all three images stored, sharing
// the branch's pixels. False with `images` untouched when no foreground is found
// (no or unusable background, a narrow image, no wheel circle) or it is not one
// channel, and when barNum exceeds kMaxSpokeCount (bounded here as well as by
// the caller, which logs it). barNum <= 0 folds nothing: the weight is 255 on the ring.
bool runBackgroundBranch(const cv::Mat& gray, int backgroundThresh, int barNum,
                         BackgroundImages& images);

}  // namespace hubvalve
