// A host-side declaration of the region type, written independently of
// host/roi_data.h: another C++ name, the same layout and the same Qt type name.
#pragma once

#include <QVariant>
#include <opencv2/core.hpp>

#include <cstdint>

namespace foreign_host {

struct Shape {
  int32_t shapeType = 0;
  QList<float> params;
};

struct RoiData {
  QList<QList<Shape>> regions;
  cv::Mat regionMat;
};

// A variant holding `value`, registered under "HV_DETECTOR_ROI_DATA" the way a
// separately built host would do it.
QVariant makeForeignRoiVariant(const RoiData& value);

}  // namespace foreign_host
