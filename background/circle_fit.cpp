#include "background/circle_fit.h"

namespace hubvalve {

std::vector<cv::Point> ransacFit(const std::vector<cv::Point>&, const RansacParams&) { return {}; }
std::vector<cv::Point> randomSubset(const std::vector<cv::Point>&, float) { return {}; }
bool fitCircleLeastSquares(const std::vector<cv::Point>&, float&, cv::Point2f&) { return false; }

}  // namespace hubvalve
