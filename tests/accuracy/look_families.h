// The families of wheel looks and line conditions the accuracy suites draw
// from, split into development and held out. Thresholds and parameters are set
// on development images only; held-out figures are printed beside them as
// reported, never tuned on: they stand for wheels and lines that are not ours.
//
// Held out: bare-stem and shadowed-cap valves, slotted-disc spokes and the dark
// (anthracite) finish among the looks; the clamps and the camera tilt among the
// conditions (and so the row with every condition on).
#pragma once

#include <string>
#include <vector>

#include "tools/synth/line_conditions.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve::accuracy {

enum class Split { kDevelopment, kHeldOut };
const char* splitName(Split split);  // "dev", "held-out"

// One look of a wheel type: spoke shape, valve look, finish and backdrop.
struct LookFamily {
  const char* name;
  Split split;
  synth::TypeStyle style;
};
// Every family, development first; every listed held-out look appears in a
// held-out family and in no development one.
const std::vector<LookFamily>& lookFamilies();
std::vector<LookFamily> lookFamilies(Split split);

// Whether a look or a condition is held out.
bool heldOut(const synth::TypeStyle& style);
Split conditionSplit(synth::LineCondition condition);

// One row of a per-condition table: no condition, each alone, every development
// condition together, and every condition together.
struct ConditionRow {
  std::string name;
  synth::LineConditions conditions;
  Split split;  // held out when any held-out condition is on
};
std::vector<ConditionRow> conditionRows(double scaleSpread);

// Images a split gets in each row: HUBVALVE_LINE_IMAGES when set (1 to 1000),
// else `fallback` (small: the default run stays cheap).
int lineImagesPerRow(int fallback);

}  // namespace hubvalve::accuracy
