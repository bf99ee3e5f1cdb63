/*
 * Brings an image to one or three channels by its channel count, after a check that turns away
 * what cvtColor would throw on.
 */
#include "plugin/channel_conversion.h"

#include <opencv2/imgproc.hpp>

namespace hubvalve {
namespace {

bool colourConvertible(const cv::Mat& src) {
  const int depth = src.depth();
  return !src.empty() && src.dims == 2 && (depth == CV_8U || depth == CV_16U || depth == CV_32F);
}

}  // namespace

void convertChannels(const cv::Mat& src, cv::Mat& dst, ChannelConversion mode) {
  if (!colourConvertible(src)) {
    return;
  }
  const bool toGray = mode == ChannelConversion::ToGray;
  switch (src.channels()) {
    case 1:
      if (toGray) {
        src.copyTo(dst);
      } else {
        // Gray is repeated in each channel: an 8-bit 77 becomes (77, 77, 77).
        cv::cvtColor(src, dst, cv::COLOR_GRAY2BGR);
      }
      break;
    case 3:
      if (toGray) {
        cv::cvtColor(src, dst, cv::COLOR_BGR2GRAY);
      } else {
        src.copyTo(dst);
      }
      break;
    case 4:
      // Alpha is ignored, not blended in, so transparent pixels keep their colour.
      cv::cvtColor(src, dst, toGray ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGRA2BGR);
      break;
    default:
      break;
  }
}

}  // namespace hubvalve
