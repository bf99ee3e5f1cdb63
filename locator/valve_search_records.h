// The two records that carry one run's data between the run entry and the pipeline.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

#include "host/roi_data.h"

namespace hubvalve {

// What the run entry read from the host. Coordinates are working-image pixels
// (x right, y down).
struct ValveSearchInput {
  HV_DETECTOR_ROI_DATA ROI;      // valve region; the run also checks its regionMat size
  HV_DETECTOR_ROI_DATA barROI;   // spoke region; only its regions are read
  int32_t flagCircle = 0;        // >= 1: spoke-only mode; <= 0: valve mode
  cv::Point2f center{0.f, 0.f};  // hub centre, the host's doubles narrowed to float
  int32_t barNum = 0;            // spokes of the wheel; >= 1 in valve mode
  int32_t angleNum = 3600;       // angular samples of the strip (0.1 degree each)
  int32_t backgroundThresh = 0;  // level of the background difference
  int32_t ifClasify = 0;         // non-zero: run the background branch
  int32_t ibackground = 0;       // exactly 1: the run entry loads the stored background
};

// What the pipeline measured. Numbers start at 0 so that the early returns of
// the pipeline publish defined values; images start empty.
struct ValveSearchResult {
  float valveDis = 0.f;      // hub centre to valve centre, pixels
  float valveWidth = 0.f;    // absolute valve radius, pixels
  cv::Mat valveTemplate;     // valve patch of the strip (empty in spoke-only mode)
  int32_t valveOffset = 0;   // strip column of the valve (of the spoke in spoke-only mode)
  cv::Mat barTemplate;       // spoke patch of the strip
  int32_t withinOffset = 0;  // valve column after the preceding spoke; 0 in spoke-only mode
  cv::Mat baseImage;         // normalised foreground, CV_32FC1, or empty
  cv::Mat background;        // stored background as loaded, then its one-channel copy
  cv::Mat weightMat;         // masked spoke-symmetric minimum, CV_32FC1, or empty
};

}  // namespace hubvalve
