#include "locator/valve_locator.h"

#include "background/background_branch.h"
#include "background/base_normalisation.h"
#include "background/foreground.h"
#include "background/radial_flatten.h"
#include "background/spoke_symmetric_min.h"
#include "locator/angular_crop.h"

namespace hubvalve {

bool ValveLocator::locateValveAndBar(const cv::Mat&, const ValveSearchInput&, ValveSearchResult&,
                                     cv::Mat&) const {
  return false;
}

bool ValveLocator::cropPolarRect(const cv::Mat& strip, cv::Mat& out, cv::Rect& rect,
                                 int n) const {
  return hubvalve::cropPolarRect(strip, out, rect, n);
}

void ValveLocator::toGrayBackground(const cv::Mat& src, cv::Mat& dst) const {
  hubvalve::toGrayBackground(src, dst);
}

cv::Mat ValveLocator::makeRingMask(cv::Mat& dst, const cv::Mat& reference, cv::Point2f centre,
                                   float inner, float outer, int type) const {
  return hubvalve::makeRingMask(dst, reference, centre, inner, outer, type);
}

cv::Mat ValveLocator::extractForeground(cv::Mat image, cv::Mat background,
                                        int backgroundThresh) const {
  return hubvalve::extractForeground(image, background, backgroundThresh);
}

cv::Mat ValveLocator::subtractResized(const cv::Mat& a, const cv::Mat& b) const {
  return hubvalve::subtractResized(a, b);
}

void ValveLocator::spokeSymmetricMin(const cv::Mat& src, cv::Mat& dst, int barNum) const {
  hubvalve::spokeSymmetricMin(src, dst, barNum);
}

void ValveLocator::normaliseBaseImage(cv::Mat& image, const cv::Mat& support, double targetMean,
                                      double targetStdDev, int upperBound) const {
  hubvalve::normaliseBaseImage(image, support, targetMean, targetStdDev, upperBound);
}

cv::Mat ValveLocator::radialFlatten(const cv::Mat& image, cv::Point2f centre,
                                    const cv::Mat& weights, float targetLevel) const {
  return hubvalve::radialFlatten(image, centre, weights, targetLevel);
}

}  // namespace hubvalve
