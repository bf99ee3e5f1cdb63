/*
 * Supplies the accuracy suites with a fixed table of wheel looks, a generated list of
 * line-condition rows and the image count per row. The split is written by hand in the look table,
 * while `heldOut` derives it from a style's own fields, so a change to one has to be matched in
 * the other. For conditions, `conditionSplit` is the single source that `conditionRows` consults.
 */
#include "tests/accuracy/look_families.h"

#include <cstdlib>

namespace hubvalve::accuracy {

using synth::SpokeFinish;
using synth::SpokeShape;
using synth::ValveCapLook;
using synth::WindowBackdrop;

const char* splitName(Split split) {
  return split == Split::kHeldOut ? "held-out" : "dev";
}

const std::vector<LookFamily>& lookFamilies() {
  // Built once on the first call, so the returned reference stays valid for later callers.
  static const std::vector<LookFamily> families = {
      {"classic straight, ringed cap",
       Split::kDevelopment,
       {SpokeShape::kStraight, ValveCapLook::kRingedMetal, SpokeFinish::kPlain,
        WindowBackdrop::kDark}},
      {"round-window disc, bright cap, painted",
       Split::kDevelopment,
       {SpokeShape::kDiscRound, ValveCapLook::kBrightCap, SpokeFinish::kPainted,
        WindowBackdrop::kRollers}},
      {"unequal twins, dark cap, machined",
       Split::kDevelopment,
       {SpokeShape::kTwinUnequal, ValveCapLook::kDarkCap, SpokeFinish::kMachined,
        WindowBackdrop::kBelt}},
      {"tapered, metal cap, rollers behind",
       Split::kDevelopment,
       {SpokeShape::kTapered, ValveCapLook::kPlainMetal, SpokeFinish::kPlain,
        WindowBackdrop::kRollers}},
      {"straight, bare stem",
       Split::kHeldOut,
       {SpokeShape::kStraight, ValveCapLook::kBareStem, SpokeFinish::kPlain,
        WindowBackdrop::kDark}},
      {"slotted disc, shadowed cap",
       Split::kHeldOut,
       {SpokeShape::kDiscSlotted, ValveCapLook::kShadowedCap, SpokeFinish::kPainted,
        WindowBackdrop::kBelt}},
      {"twin, rubber cap, dark finish",
       Split::kHeldOut,
       {SpokeShape::kTwin, ValveCapLook::kDarkRubber, SpokeFinish::kDark,
        WindowBackdrop::kRollers}},
  };
  return families;
}

std::vector<LookFamily> lookFamilies(Split split) {
  std::vector<LookFamily> out;
  for (const LookFamily& f : lookFamilies()) {
    if (f.split == split) {
      out.push_back(f);
    }
  }
  return out;
}

bool heldOut(const synth::TypeStyle& style) {
  // One held-out trait is enough. The twin family qualifies through its dark finish alone, since
  // neither the twin shape nor the rubber cap is tested here.
  return style.look == ValveCapLook::kBareStem || style.look == ValveCapLook::kShadowedCap ||
         style.shape == SpokeShape::kDiscSlotted || style.finish == SpokeFinish::kDark;
}

Split conditionSplit(synth::LineCondition condition) {
  return condition == synth::LineCondition::kClamps || condition == synth::LineCondition::kTilt
             ? Split::kHeldOut
             : Split::kDevelopment;
}

std::vector<ConditionRow> conditionRows(double scaleSpread) {
  std::vector<ConditionRow> rows;
  synth::LineConditions none;
  none.scaleSpread = scaleSpread;
  rows.push_back({"none", none, Split::kDevelopment});
  // Copied from `none` so that `scaleSpread` carries over; the loop then accumulates development
  // conditions in it.
  synth::LineConditions dev = none;
  for (int i = 0; i < synth::kLineConditionCount; ++i) {
    // The cast relies on the enumerators running from 0 to `kLineConditionCount` - 1 without gaps.
    const auto c = static_cast<synth::LineCondition>(i);
    synth::LineConditions one = none;
    one.set(c, true);
    rows.push_back({synth::lineConditionName(c), one, conditionSplit(c)});
    if (conditionSplit(c) == Split::kDevelopment) {
      dev.set(c, true);
    }
  }
  rows.push_back({"all dev", dev, Split::kDevelopment});
  // Held out because clamps and tilt are among the conditions switched on.
  rows.push_back({"all", synth::LineConditions::all(scaleSpread), Split::kHeldOut});
  return rows;
}

int lineImagesPerRow(int fallback) {
  const char* text = std::getenv("HUBVALVE_LINE_IMAGES");
  if (text == nullptr) {
    return fallback;
  }
  const int n = std::atoi(text);
  // Text without a leading number parses as 0 and yields `fallback`, as does 1001; "12abc" gives
  // 12. `fallback` itself is not range-checked.
  return n >= 1 && n <= 1000 ? n : fallback;
}

}  // namespace hubvalve::accuracy
