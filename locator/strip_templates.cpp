/*
 * Turns angles about the hub into strip columns and sizes the template rectangles around them;
 * columnOfAngle drops the fraction, spokeColumnOf keeps it.
 */
#include "locator/strip_templates.h"

#include "locator/angular_crop.h"

namespace hubvalve {

int columnOfAngle(float angleDeg, int angleNum) {
  // Double precision, then truncation toward zero: decides the column.
  return static_cast<int>(static_cast<double>(angleNum) * (static_cast<double>(angleDeg) / 360.0));
}

float spokeColumnOf(cv::Point hubPx, cv::Point spokePx, int angleNum) {
  return pointAngle(hubPx, spokePx) / 360.f * static_cast<float>(angleNum);
}

// Column 5 with radius 20 gives x = -15, left for the crop to wrap.
cv::Rect templateRect(float column, float radius, float valveRadius) {
  return cv::Rect(static_cast<int>(column - radius), kTemplateTopRow,
                  static_cast<int>(2.f * radius), static_cast<int>(2.f * valveRadius));
}

}  // namespace hubvalve
