#include "background/spoke_symmetric_min.h"

namespace hubvalve {

void spokeSymmetricMin(const cv::Mat& src, cv::Mat& dst, int) {
  dst = cv::Mat(src.size(), src.type(), cv::Scalar::all(255));
}

}  // namespace hubvalve
