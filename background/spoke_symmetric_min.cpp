#include "background/spoke_symmetric_min.h"

#include "background/cubic_warp.h"

#include <opencv2/imgproc.hpp>

#include <climits>

namespace hubvalve {
namespace {

// The depths and sizes the warp and the dilation accept without throwing.
bool warpable(const cv::Mat& src) {
  if (src.empty() || src.dims != 2 || src.channels() > 4)
    return false;
  if (src.cols >= SHRT_MAX || src.rows >= SHRT_MAX)
    return false;
  const int depth = src.depth();
  return depth == CV_8U || depth == CV_16U || depth == CV_16S || depth == CV_32F || depth == CV_64F;
}

// One spoke's copy: rotated about the centre, then widened to forgive
// misalignments of about a pixel.
cv::Mat widenedRotation(const cv::Mat& src, cv::Point2f centre, double angleDeg,
                        const cv::Mat& kernel) {
  const cv::Mat rotation = cv::getRotationMatrix2D(centre, angleDeg, 1.0);
  cv::Mat rotated;
  // The 8-bit gray case (the foreground disc) has a faster warp with identical pixels.
  if (!warpAffineCubic8u(src, rotated, rotation, src.size())) {
    cv::warpAffine(src, rotated, rotation, src.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
  }
  cv::Mat widened;
  cv::dilate(rotated, widened, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  return widened;
}

}  // namespace

double spokeAngleDeg(int i, int barNum) {
  const float step = static_cast<float>(360.0 / barNum);
  return static_cast<double>(static_cast<float>(i) * step);
}

void spokeSymmetricMin(const cv::Mat& src, cv::Mat& dst, int barNum) {
  if (!warpable(src)) {
    dst = cv::Mat();
    return;
  }
  cv::Mat acc(src.size(), src.type(), cv::Scalar::all(255));
  const cv::Point2f centre(static_cast<float>(src.cols * 0.5), static_cast<float>(src.rows * 0.5));
  const cv::Mat kernel = cv::Mat::ones(3, 3, CV_32F);
  for (int i = 0; i < barNum; ++i) {
    acc = cv::min(acc, widenedRotation(src, centre, spokeAngleDeg(i, barNum), kernel));
  }
  dst = acc;
}

}  // namespace hubvalve
