#include "background/radial_flatten.h"

namespace hubvalve {

cv::Mat radialFlatten(const cv::Mat& image, cv::Point2f, const cv::Mat&, float) {
  return cv::Mat::zeros(image.size(), image.type());
}

}  // namespace hubvalve
