/*
 * Reduces an image to one channel by cloning it or converting its colours, so dst never shares
 * pixels with a single-channel src.
 */
#include "background/gray_background.h"

#include <opencv2/imgproc.hpp>

namespace hubvalve {
namespace {

bool grayConvertible(const cv::Mat& src) {
  const int depth = src.depth();
  return depth == CV_8U || depth == CV_16U || depth == CV_32F;
}

}  // namespace

void toGrayBackground(const cv::Mat& src, cv::Mat& dst) {
  if (src.empty() || src.channels() == 1) {
    dst = src.clone();
    return;
  }
  // cvtColor throws on other depths, so they return before it.
  if (src.dims != 2 || !grayConvertible(src))
    return;
  if (src.channels() == 3)
    cv::cvtColor(src, dst, cv::COLOR_RGB2GRAY);
  if (src.channels() == 4)
    cv::cvtColor(src, dst, cv::COLOR_RGBA2GRAY);
}

}  // namespace hubvalve
