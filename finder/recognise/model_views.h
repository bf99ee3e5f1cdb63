// What the finder compares a wheel with beside a model's teach image: the
// further views of its type (finder/store/taught_view.h), each cut out about
// its own hub centre as a teach image without classification images is
// (finder/recognise/teach_image_base.h), with its ring signature, its fine
// ring, and the turn from the teach wheel to it.
//
// A wheel whose ring matches a view best is also located with the valve and
// spoke templates cut from that view's strip, as the teach run cut the
// teach's: a face that looks otherwise under the light shows its valve
// otherwise too.
//
// And how far the type's own looks spread: each view in turn is scored against
// the teach's signature and every other view's, as the finder would score it
// as a camera image; the lowest of those best scores is the spread the
// model's floors may follow (floorsWithViews in verdict_floors.h).
//
// Angles as everywhere in the finder: degrees counter-clockwise on screen
// from +x. Scores in [-1, 1].
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "finder/locate/valve_finder.h"
#include "finder/recognise/ring_appearance.h"
#include "finder/recognise/wheel_signature.h"
#include "finder/store/taught_model.h"

namespace hubvalve {

struct ViewSignature {
  std::string name;
  WheelSignature signature;
  RingAppearance appearance;
  // The view is the teach wheel turned by this much: its confirmed valve angle
  // less the taught one. A ring matched to the view at rotation r is the
  // teach wheel turned by r + turnDeg; a whole number of strip columns.
  double turnDeg = 0;
  // The model with its valve and spoke templates cut from the view's own
  // strip at its confirmed valve, the taught places turned by turnDeg: a
  // wheel that looks like the view is located with the view's templates.
  std::shared_ptr<const ValveMatcher> matcher;
};

struct ModelViews {
  std::vector<ViewSignature> views;
  // The lowest best score any view got from the model's other looks (ring
  // signature, and the fine ring at that match); below -1 without a usable view.
  double spreadTypeScore = -2;
  double spreadAppearance = -2;
};

// The views of `model` against its teach `signature` and `appearance` (the
// library's, from baseImage or its stand-in); `warnings` gets a line for each
// view that gives no signature. Never throws.
ModelViews makeModelViews(const TaughtModel& model, const WheelSignature& signature,
                          const RingAppearance& appearance, std::vector<std::string>& warnings);

}  // namespace hubvalve
