#include "background/base_normalisation.h"

namespace hubvalve {

void normaliseBaseImage(cv::Mat&, const cv::Mat&, double, double, int) {}

}  // namespace hubvalve
