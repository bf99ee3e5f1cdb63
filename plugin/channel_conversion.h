// Working and display images made from the camera image.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

enum class ChannelConversion {
  ToGray,  // one channel: a copy of 1, COLOR_BGR2GRAY of 3, COLOR_BGRA2GRAY of 4 channels
  ToBgr,   // three channels: COLOR_GRAY2BGR of 1, a copy of 3, COLOR_BGRA2BGR of 4 channels
};

// Converts `src` into `dst` by the source's channel count; the result keeps the
// source's depth and always has its own pixels. `dst` is left unchanged for an
// empty source, for other channel counts, for more than two dimensions and for
// depths the colour conversions do not take (only CV_8U, CV_16U and CV_32F are).
void convertChannels(const cv::Mat& src, cv::Mat& dst, ChannelConversion mode);

}  // namespace hubvalve
