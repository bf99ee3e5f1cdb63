/*
 * Measures how far the valve lies past its preceding spoke, moving the drawn spoke back one period
 * when it follows the valve.
 */
#include "locator/within_offset.h"

#include "locator/angular_crop.h"

namespace hubvalve {

int withinOffset(int valveOffset, float spokeColumn, int barNum, int angleNum) {
  const int period = angleNum / barNum;
  const float valveColumn = static_cast<float>(valveOffset);
  const float delta = valveColumn - spokeColumn;
  const bool spokeJustAfterValve = delta > static_cast<float>(-period) && delta < 0.f;
  // With 3600 columns, 5 spokes, valve 3500 and spoke 100, delta 3400 exceeds 2880; the spoke
  // becomes -620 and 4120 folds to 520.
  const bool spokeAfterSeam = delta > static_cast<float>((barNum - 1) * period);
  if (spokeJustAfterValve || spokeAfterSeam) {
    spokeColumn -= static_cast<float>(period);
  }
  // Truncation toward zero, then folded into one turn.
  return wrapIndex(static_cast<int>(valveColumn - spokeColumn), angleNum, 1);
}

}  // namespace hubvalve
