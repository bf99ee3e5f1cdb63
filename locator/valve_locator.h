// The localisation pipeline: one stateless object per run.
#pragma once

#include <opencv2/core.hpp>

#include "locator/valve_search_records.h"

namespace hubvalve {

// Holds the pipeline's operations; no data members. The members other than
// locateValveAndBar forward to the free functions of locator/ and background/.
class ValveLocator {
 public:
  // Chooses the valve and spoke circles from the input's regions, draws the
  // markers on `display` (CV_8UC3, BGR), unwraps the ring around the hub centre
  // and fills `result`; with ifClasify set, continues into the background branch.
  // False, silently and touching nothing, when both region lists are empty.
  // False with a warning, before anything is drawn or written, when the images
  // or circles are unusable (no valve circle, non-finite or far-off centres, a
  // ring beyond the image, a spoke wider than a turn, angleNum outside 1..3600).
  // False with a warning after the templates when barNum < 1 in valve mode, and
  // after the measurements when barNum > 3600 with ifClasify set; false when the
  // background branch fails.
  bool locateValveAndBar(const cv::Mat& gray, const ValveSearchInput& input,
                         ValveSearchResult& result, cv::Mat& display) const;

  bool cropPolarRect(const cv::Mat& strip, cv::Mat& out, cv::Rect& rect, int n) const;
  void toGrayBackground(const cv::Mat& src, cv::Mat& dst) const;
  cv::Mat makeRingMask(cv::Mat& dst, const cv::Mat& reference, cv::Point2f centre, float inner,
                       float outer, int type) const;
  cv::Mat extractForeground(cv::Mat image, cv::Mat background, int backgroundThresh) const;
  cv::Mat subtractResized(const cv::Mat& a, const cv::Mat& b) const;
  void spokeSymmetricMin(const cv::Mat& src, cv::Mat& dst, int barNum) const;
  void normaliseBaseImage(cv::Mat& image, const cv::Mat& support, double targetMean,
                          double targetStdDev, int upperBound) const;
  cv::Mat radialFlatten(const cv::Mat& image, cv::Point2f centre, const cv::Mat& weights,
                        float targetLevel) const;
};

}  // namespace hubvalve
