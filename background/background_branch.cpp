#include "background/background_branch.h"

namespace hubvalve {

bool runBackgroundBranch(const cv::Mat&, int, int, BackgroundImages&) {
  return false;
}
void toGrayBackground(const cv::Mat&, cv::Mat&) {}
cv::Mat makeRingMask(cv::Mat& dst, const cv::Mat&, cv::Point2f, float, float, int) {
  return dst;
}

}  // namespace hubvalve
