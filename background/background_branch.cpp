/*
 * Turns the stored background grey, extracts the wheel from the working image against it and
 * builds the weight model from the result, storing nothing for the caller until the last check has
 * passed.
 */
#include "background/background_branch.h"

#include "background/foreground.h"
#include "background/gray_background.h"
#include "background/weight_model.h"

namespace hubvalve {

bool runBackgroundBranch(const cv::Mat& gray, int backgroundThresh, int barNum,
                         BackgroundImages& images) {
  if (barNum > kMaxSpokeCount)
    return false;
  cv::Mat grayBackground;
  // Converted into a local, because images.background must stay as loaded if a later step refuses.
  toGrayBackground(images.background, grayBackground);
  const cv::Mat foreground = extractForeground(gray.clone(), grayBackground, backgroundThresh);
  if (foreground.empty())
    return false;
  WeightModel model = buildWeightModel(foreground, barNum);
  if (model.baseImage.empty())
    return false;
  images.baseImage = model.baseImage;
  images.weightMat = model.weightMat;
  images.background = grayBackground;
  return true;
}

}  // namespace hubvalve
