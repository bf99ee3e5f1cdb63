/*
 * Converts a QImage to an OpenCV matrix through an RGB888 image.
 */
#include "tools/output/image_conversion.h"

#include <opencv2/imgproc.hpp>

namespace hubvalve {

cv::Mat bgrOfImage(const QImage& image) {
  if (image.isNull()) {
    return {};
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  // Qt pads rows to four bytes (3 pixels: 9 bytes, stride 12), hence the explicit step.
  const cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                        static_cast<size_t>(rgb.bytesPerLine()));
  cv::Mat bgr;
  cv::cvtColor(wrapped, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

}  // namespace hubvalve
