#include "locator/angular_crop.h"

namespace hubvalve {

float pointAngle(cv::Point, cv::Point) { return 0.f; }
int wrapIndex(int v, int, int) { return v; }
bool clipRect(int, int, cv::Rect&) { return true; }
bool cropPolarRect(const cv::Mat&, cv::Mat&, cv::Rect&, int) { return true; }

}  // namespace hubvalve
