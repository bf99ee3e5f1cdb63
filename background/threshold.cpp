#include "background/threshold.h"

namespace hubvalve {

int applyThreshold(const cv::Mat&, cv::Mat&, double, int, cv::Mat) { return 0; }
void grayHistogram(const cv::Mat&, cv::Mat&, int& count, const cv::Mat&) { count = 0; }
int percentileLevel(const cv::Mat&, int, double) { return -1; }
int fuzzyEntropyLevel(const cv::Mat&) { return 0; }

}  // namespace hubvalve
