// A substitute host set up for one ordinary run: a 1000 x 1000 wheel image,
// hub (500, 500), valve circle (600, 500) radius 10.4, spoke circle (500, 400)
// radius 15, five spokes, valve mode, no background.
#pragma once

#include <QPointF>
#include <QVariant>
#include <opencv2/core.hpp>

#include "host/roi_data.h"
#include "tools/host/substitute_host.h"

namespace hubvalve_test {

inline HV_DETECTOR_ROI_DATA roiWithCircles(std::initializer_list<hubvalve::RoiCircle> circles,
                                           cv::Size imageSize) {
  return hubvalve::makeRoiData(QVector<hubvalve::RoiCircle>(circles), imageSize);
}

// Gray value of the synthetic camera image at (x, y): a pattern that differs
// between neighbouring pixels, so a sample taken one pixel off shows.
inline uchar patternAt(int x, int y) {
  return static_cast<uchar>((x * 7 + y * 13) % 251);
}

inline cv::Mat patternImage(cv::Size size) {
  cv::Mat image(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      image.at<uchar>(y, x) = patternAt(x, y);
    }
  }
  return image;
}

struct RunHost {
  RunHost() {
    const cv::Size size(1000, 1000);
    source.record.id = 7;
    source.record.name = QStringLiteral("wheel-0001");
    source.record.image = patternImage(size);
    setRoi(roiWithCircles({{600.f, 500.f, 10.4f}}, size));
    setBarRoi(roiWithCircles({{500.f, 400.f, 15.f}}, size));
    channel.inputs["barNum"] = 5;
    channel.inputs["flagCircle"] = 0;
    channel.inputs["backgroundThresh"] = 15;
    channel.inputs["ifClasify"] = 0;
    channel.inputs["ibackground"] = 0;
    channel.inputs["center"] = QPointF(500.0, 500.0);
  }
  void setRoi(const HV_DETECTOR_ROI_DATA& roi) { channel.inputs["ROI"] = QVariant::fromValue(roi); }
  void setBarRoi(const HV_DETECTOR_ROI_DATA& roi) {
    channel.inputs["barROI"] = QVariant::fromValue(roi);
  }
  cv::Mat outputMat(const char* key) const { return channel.outputs.value(key).value<cv::Mat>(); }

  hubvalve::SubstituteImageSource source;
  hubvalve::SubstituteParamChannel channel;
};

}  // namespace hubvalve_test
