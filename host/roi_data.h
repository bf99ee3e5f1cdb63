// The user-drawn region value and the matrix type as Qt variants.
//
// Both types are declared to Qt's metatype system by name ("HV_DETECTOR_ROI_DATA",
// "cv::Mat"). Qt's registry is process-wide and keyed by name, so a host that
// declares a layout-identical type under the same name gets the same id and its
// variants are taken over without conversion.
#pragma once

#include <QList>
#include <QMetaType>
#include <QVariant>
#include <opencv2/core.hpp>

#include <cstdint>

// One shape of a region. shapeType 1 is a circle whose params are centre x,
// centre y and radius in image pixels (further entries are ignored).
struct RoiShape {
  int32_t shapeType = 0;
  QList<float> params;
};

constexpr int32_t kRoiShapeCircle = 1;

// A list of regions, each a list of shapes, plus a matrix of the image's size.
// Copies share list data and matrix pixels; nothing is deep-copied.
struct HV_DETECTOR_ROI_DATA {
  QList<QList<RoiShape>> regions;
  cv::Mat regionMat;
};

Q_DECLARE_METATYPE(HV_DETECTOR_ROI_DATA)
Q_DECLARE_METATYPE(cv::Mat)

// Variant to region value: the stored value when the variant holds the type,
// else whatever Qt's registered conversions give, else a value with no regions
// and an empty matrix.
inline HV_DETECTOR_ROI_DATA roiDataFromVariant(const QVariant& value) {
  return value.value<HV_DETECTOR_ROI_DATA>();
}

// Matrix to variant: the variant shares the matrix's pixels (no copy), so the
// receiver keeps them alive after the source header is gone.
inline QVariant matToVariant(const cv::Mat& mat) {
  QVariant value;
  value.setValue(mat);
  return value;
}
