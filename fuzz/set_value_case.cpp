/*
 * Turns a byte string into a declared type and a text, hands both to parseTypedValue and judges
 * the answer. A refusal is checked for its error text alone. An accepted value goes on to a check
 * per type, which for circles also builds their region.
 */
#include "fuzz/set_value_case.h"

#include <QPoint>
#include <QPointF>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cmath>

#include "host/param_types.h"
#include "tools/host/substitute_host.h"
#include "tools/run/generic_run.h"

namespace hubvalve {
namespace {

// The order decides which type a first byte picks, so reordering or adding entries changes what
// saved inputs test: byte 14 gives 14 % 8 = 6, kParamRoi.
const int kTypes[] = {kParamInt,    kParamDouble, kParamBoolean, kParamString,
                      kParamPointF, kParamPoint,  kParamRoi,     kParamImage};
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

bool finitePoint(const QPointF& p) {
  return std::isfinite(p.x()) && std::isfinite(p.y());
}

// What an accepted value of `type` must be.
bool acceptedValueConsistent(int type, const QString& text, const QVariant& value,
                             const QVector<RoiCircle>& circles) {
  switch (type) {
    case kParamInt:
      return value.userType() == QMetaType::Int;
    case kParamDouble:
      return value.userType() == QMetaType::Double && std::isfinite(value.toDouble());
    case kParamBoolean:
      return value.userType() == QMetaType::Bool;
    case kParamString:
      // Text must come through unchanged, with no trimming or unescaping.
      return value.toString() == text;
    case kParamPointF:
      return value.userType() == QMetaType::QPointF && finitePoint(value.toPointF());
    case kParamPoint:
      return value.userType() == QMetaType::QPoint;
    case kParamRoi: {
      if (circles.isEmpty()) {
        return false;
      }
      for (const RoiCircle& c : circles) {
        // One infinite or NaN number in any circle fails the whole value.
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.r)) {
          return false;
        }
      }
      // The region the generic line makes per image, on a small one.
      const HV_DETECTOR_ROI_DATA roi = makeRoiData(circles, cv::Size(64, 48));
      // Each circle must become its own region; a dropped or merged one fails here.
      return roi.regions.size() == circles.size();
    }
    default:
      return false;  // no other type is accepted
  }
}

}  // namespace

bool setValueCaseConsistent(const uint8_t* data, size_t size) {
  // Empty input has no byte to read, so it counts as an INT with empty text.
  const int type = size == 0 ? kParamInt : kTypes[data[0] % kTypeCount];
  const QString text = size <= 1 ? QString()
                                 : QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                                     static_cast<int>(size - 1));
  QVariant value;
  QVector<RoiCircle> circles;
  QString error;
  const bool ok = parseTypedValue(type, text, &value, &circles, &error);
  if (!ok) {
    return !error.isEmpty();
  }
  return error.isEmpty() && acceptedValueConsistent(type, text, value, circles);
}

}  // namespace hubvalve
