// Where the valve and spoke templates lie on the polar strip.
//
// Strip columns follow the angle convention of locator/angular_crop.h (column
// k = k * 360 / angleNum degrees, counter-clockwise on screen from +x); row 0
// is the ring's outer radius. The pipeline cuts its templates with these, and
// the run report draws them with the same calls, so the two never disagree.
#pragma once

#include <opencv2/core.hpp>

namespace hubvalve {

// Templates start this many strip rows below the outer radius, at about the
// outer edge of the valve circle.
constexpr int kTemplateTopRow = 30;

// The strip column of an angle: double precision, then truncation toward zero.
int columnOfAngle(float angleDeg, int angleNum);

// The spoke's column as a float, computed in float arithmetic from the angle
// of its rounded centre about the rounded hub centre.
float spokeColumnOf(cv::Point hubPx, cv::Point spokePx, int angleNum);

// A strip rectangle starting kTemplateTopRow rows down, its height the
// truncated valve diameter; x and width truncated from the float column and
// radius. x may be negative or run past angleNum: the crop wraps.
cv::Rect templateRect(float column, float radius, float valveRadius);

}  // namespace hubvalve
