#include "tests/host/foreign_roi_declaration.h"

#include <QMetaType>

// Deliberately does not include host/roi_data.h.
namespace foreign_host {

QVariant makeForeignRoiVariant(const RoiData& value) {
  static const int id = qRegisterMetaType<RoiData>("HV_DETECTOR_ROI_DATA");
  return QVariant(id, &value);
}

}  // namespace foreign_host
