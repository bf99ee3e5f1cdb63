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

// One-channel version of src: 1 channel (or empty) a deep copy, 3 channels
// COLOR_RGB2GRAY (the first channel weighted as red), 4 channels
// COLOR_RGBA2GRAY. Any other channel count, and 3 or 4 channels of a depth
// other than 8U, 16U or 32F or with more than two dimensions, leave dst untouched.
void toGrayBackground(const cv::Mat& src, cv::Mat& dst);

// dst := a new mask of the reference's size: 255 inside the filled circle of
// radius trunc(outer) about `centre` rounded to the nearest pixel (ties to
// even), 0 inside radius trunc(inner) (the hole wins) and outside. A radius of
// exactly -1.0 means float(rows * 0.178) for inner or float(rows * 0.425) for
// outer, rows also for a wide reference. type 0 keeps CV_8UC1 0/255; any other
// type converts to that type's depth with values 0 and 1. Returns dst.
// A negative or NaN radius draws nothing; a centre that is not finite or lies
// more than cols + rows pixels outside the reference draws nothing; an empty
// or n-dimensional reference gives an empty dst.
cv::Mat makeRingMask(cv::Mat& dst, const cv::Mat& reference, cv::Point2f centre, float inner,
                     float outer, int type);

}  // namespace hubvalve
