#include "background/foreground.h"

namespace hubvalve {

cv::Mat extractForeground(cv::Mat, cv::Mat, int) { return cv::Mat(); }
cv::Mat subtractResized(const cv::Mat& a, const cv::Mat&) { return a.clone(); }

}  // namespace hubvalve
