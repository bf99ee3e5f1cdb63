/*
 * Runs one search from region data to measurements and templates. locateValveAndBar chooses the
 * circles, has geometryFault check them, draws markers on the display, unwraps the ring from the
 * gray image into a strip and then measures in one of two modes picked by flagCircle. Both modes
 * cut patches from the strip through cropTemplate and write into the caller's ValveSearchResult,
 * which finishBackground completes when ifClasify is set. A false return can leave that record
 * partly filled. The other members of ValveLocator pass their arguments on to free functions of
 * the same names.
 */
#include "locator/valve_locator.h"

#include "background/background_branch.h"
#include "background/base_normalisation.h"
#include "background/foreground.h"
#include "background/gray_background.h"
#include "background/radial_flatten.h"
#include "background/ring_mask.h"
#include "background/spoke_symmetric_min.h"
#include "locator/angular_crop.h"
#include "locator/strip_templates.h"
#include "locator/valve_geometry.h"
#include "locator/within_offset.h"
#include "polar/polar_sampling.h"

#include <QDebug>
#include <QMessageLogger>
#include <opencv2/imgproc.hpp>

namespace hubvalve {

namespace {

// rect is taken by value because the crop may clip it in place; the clipped rectangle is dropped
// and only the patch is returned. A crop with no pixels gives an empty patch.
cv::Mat cropTemplate(const ValveLocator& locator, const cv::Mat& strip, cv::Rect rect, int n) {
  cv::Mat patch;
  locator.cropPolarRect(strip, patch, rect, n);
  return patch;
}

// Colours are in BGR order. The casts of the radii and centres to int need circles that
// geometryFault has accepted.
void drawMarkers(cv::Mat& display, const Circle& valve, const Circle& spoke, cv::Point2f hub) {
  const cv::Scalar red(0, 0, 255);
  const cv::Scalar blue(255, 0, 0);
  const auto mark = [&display](cv::Point2f centre, int radius, const cv::Scalar& colour) {
    cv::circle(display, roundToPixel(centre), radius, colour, 2, cv::LINE_8, 0);
  };
  mark(valve.centre, static_cast<int>(valve.radius), red);
  mark(valve.centre, 2, blue);
  mark(spoke.centre, static_cast<int>(spoke.radius), red);
  mark(spoke.centre, 2, blue);
  mark(hub, 2, red);
}

// Here valveOffset holds the spoke's column, and valveTemplate is not written. The patch is as
// wide as the spoke's diameter but as high as the valve's, so the valve circle is needed in this
// mode too.
void measureSpokeOnly(const ValveLocator& locator, const cv::Mat& strip, const Circle& valve,
                      const Circle& spoke, cv::Point hubPx, int angleNum,
                      ValveSearchResult& result) {
  result.valveOffset = columnOfAngle(pointAngle(hubPx, roundToPixel(spoke.centre)), angleNum);
  result.barTemplate = cropTemplate(
      locator, strip,
      templateRect(static_cast<float>(result.valveOffset), spoke.radius, valve.radius), angleNum);
  result.withinOffset = 0;
}

bool measureValveMode(const ValveLocator& locator, const cv::Mat& strip, const Circle& valve,
                      const Circle& spoke, cv::Point hubPx, const ValveSearchInput& input,
                      ValveSearchResult& result) {
  const int n = input.angleNum;
  // A valve straight above the hub has angle 90, which is column 900 of 3600.
  result.valveOffset = columnOfAngle(pointAngle(hubPx, roundToPixel(valve.centre)), n);
  // The spoke's column stays a float, computed in float arithmetic.
  const float spokeColumn = spokeColumnOf(hubPx, roundToPixel(spoke.centre), n);
  result.valveTemplate = cropTemplate(
      locator, strip,
      templateRect(static_cast<float>(result.valveOffset), valve.radius, valve.radius), n);
  result.barTemplate =
      cropTemplate(locator, strip, templateRect(spokeColumn, spoke.radius, valve.radius), n);
  // withinOffset divides by barNum, so zero has to stop here. valveOffset and both patches are
  // already in result by then.
  if (input.barNum < 1) {
    QMessageLogger().warning("%s", "barNum cannot be negative or ZERO");
    return false;
  }
  result.withinOffset = withinOffset(result.valveOffset, spokeColumn, input.barNum, n);
  return true;
}

bool finishBackground(const cv::Mat& gray, const ValveSearchInput& input,
                      ValveSearchResult& result) {
  if (input.ifClasify == 0) {
    result.baseImage = cv::Mat();
    result.weightMat = cv::Mat();
    return true;
  }
  if (input.barNum > kMaxSpokeCount) {
    QMessageLogger().warning() << "barNum too large for the background branch :" << input.barNum;
    return false;
  }
  // The branch works on a separate record, so when it fails baseImage and weightMat in result keep
  // their earlier values.
  BackgroundImages images;
  images.background = result.background;
  if (!runBackgroundBranch(gray, input.backgroundThresh, input.barNum, images)) {
    return false;
  }
  result.baseImage = images.baseImage;
  result.weightMat = images.weightMat;
  result.background = images.background;
  return true;
}

}  // namespace

bool ValveLocator::locateValveAndBar(const cv::Mat& gray, const ValveSearchInput& input,
                                     ValveSearchResult& result, cv::Mat& display) const {
  // One empty list is let through: without a valve circle geometryFault refuses the run, while a
  // missing spoke goes on as a zero circle at (0, 0).
  if (input.ROI.regions.isEmpty() && input.barROI.regions.isEmpty()) {
    return false;
  }
  const std::optional<Circle> chosenValve = chooseValveCircle(input.ROI.regions);
  const Circle spoke = chooseSpokeCircle(input.barROI.regions);
  // Everything below converts these floats to pixels and sizes: refuse what
  // would overflow or ask for a strip out of proportion before touching anything.
  if (const char* fault = geometryFault(gray, display, input, chosenValve, spoke)) {
    QMessageLogger().warning() << "locateValveAndBar :" << fault;
    return false;
  }
  const Circle& valve = *chosenValve;  // present: geometryFault refuses a missing one
  // Markers go on display only; the strip is sampled from gray, so they do not appear in the
  // templates.
  drawMarkers(display, valve, spoke, input.center);
  const Ring ring = valveRing(input.center, valve);
  const cv::Point hubPx = roundToPixel(input.center);
  cv::Mat strip;
  polarUnwrap(gray, strip, hubPx, ring.innerRadius, ring.outerRadius, input.angleNum);

  QMessageLogger().warning() << "outPut param flagCircle :" << input.flagCircle;
  if (input.flagCircle >= 1) {
    measureSpokeOnly(*this, strip, valve, spoke, hubPx, input.angleNum, result);
  } else if (!measureValveMode(*this, strip, valve, spoke, hubPx, input, result)) {
    return false;
  }
  // Set after the mode step, so a valve-mode run refused for its barNum leaves both fields
  // unchanged.
  result.valveDis = ring.distance;
  result.valveWidth = valve.radius;
  return finishBackground(gray, input, result);
}

bool ValveLocator::cropPolarRect(const cv::Mat& strip, cv::Mat& out, cv::Rect& rect, int n) const {
  // The hubvalve:: prefix matters here and in the forwarders below: without it the name would find
  // the member itself and the call would recurse.
  return hubvalve::cropPolarRect(strip, out, rect, n);
}

void ValveLocator::toGrayBackground(const cv::Mat& src, cv::Mat& dst) const {
  hubvalve::toGrayBackground(src, dst);
}

cv::Mat ValveLocator::makeRingMask(cv::Mat& dst, const cv::Mat& reference, cv::Point2f centre,
                                   float inner, float outer, int type) const {
  return hubvalve::makeRingMask(dst, reference, centre, inner, outer, type);
}

// Passing cv::Mat by value copies the header, not the pixels.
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
