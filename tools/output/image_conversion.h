// A Qt image as OpenCV pixels, for encoding and drawing.
#pragma once

#include <QImage>
#include <opencv2/core.hpp>

namespace hubvalve {

// CV_8UC3 BGR of any QImage (a gray QImage too); empty for a null image.
// Fresh pixels, never shared with the QImage.
cv::Mat bgrOfImage(const QImage& image);

}  // namespace hubvalve
