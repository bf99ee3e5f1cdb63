#include "polar/polar_sampling.h"

namespace hubvalve {

void polarUnwrap(const cv::Mat&, cv::Mat&, cv::Point, int, int, int) {}

void castRadialRays(const cv::Mat&, cv::Mat&, std::vector<cv::Point>&, cv::Point, int, int, int,
                    int) {}

}  // namespace hubvalve
