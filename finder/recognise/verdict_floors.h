// The floors below which the finder's verdict on a wheel is "not found",
// derived from the taught model itself.
//
// A model holds its wheel as taught (baseImage) and its valve template. The
// wheel is put back on a camera-sized image of its own at many rotations,
// sub-pixel places and centre errors, lighting changes (gain 0.8 to 1.2,
// offsets, noise, blur) and scales within 10 %, and scored as the finder
// scores a camera image (rendered only over the band of radii the scores
// read): the ring signature against the model (type score)
// and the valve finder's score and margin over the model's other spoke-period
// places (valve score, valve margin). What the model reaches on its own wheel
// under those changes sets how high the floors may go; docs/recognition.md
// says how each floor is drawn from the distributions.
//
// Scores are in [-1, 1] (normalised correlations), margins differences of
// scores, all double. Deterministic: a model gives the same floors on every
// run and thread (the draws are seeded from nothing but a fixed constant).
#pragma once

#include "finder/store/taught_model.h"

namespace hubvalve {

// The derivation's version: stored floors (finder/recognise/floors_store.h) of
// another version are derived again. Raise it with any change to how floorsOf
// draws its renderings or its floors.
constexpr int kFloorsVersion = 3;

struct ModelFloors {
  // False for a model whose baseImage is missing or unusable (classification
  // off): the fixed fallbacks below stand and the model's type cannot be told.
  bool derived = false;
  double typeScore = 0.9;  // least ring signature score to call a wheel this type
  double appearance =
      0.8;  // least fine ring score (finder/recognise/ring_appearance.h) to call it so
  double valveScore = 0.35;   // least valve template score to report its valve
  double valveMargin = 0.05;  // least lead of the valve over the model's other spoke-period places

  // The distributions the floors come from, for reports and the teach window's self-test.
  int trials = 0;                    // perturbed renderings scored
  double selfTypeLow = -1;           // lowest type score of the model on its own wheel
  double selfTypeMedian = -1;        //   and the median
  double scaledTypeLow = -1;         // lowest type score at scales 0.9 .. 1.1 (not in the floor)
  double selfAppearanceLow = -1;     // lowest fine ring score of the model on its own wheel
  double selfAppearanceMedian = -1;  //   and the median
  double selfValveLow = -1;          // lowest valve score at the taught valve
  double selfMarginLow = -1;         // lowest valve margin at the taught valve
  double otherPlaceHigh = -1;  // highest valve template score at the other spoke-period places
};

// The floors of one model from its own wheel (about 0.16 s for a 5 MP model
// on one core: each rendering covers only the band the scores read, see
// docs/recognition.md; ModelLibrary keeps them), on the calling thread. Never
// throws; an unusable model gives derived false and the fallbacks above.
ModelFloors floorsOf(const TaughtModel& model);

// The floors of a model in a library: a type score floor at least four tenths
// of the way from the nearest other model's cross-score (`nearestCross`, -1
// for none) to a perfect fit, within the type floor's bounds (0.80 to 0.90).
ModelFloors floorsBeside(const ModelFloors& own, double nearestCross);

// The floors of a model that holds further views of its type
// (finder/recognise/model_views.h): where the views' own spread reaches lower
// than the renderings of the teach image did (`spreadTypeScore`,
// `spreadAppearance`: the lowest a view scored against the type's other
// looks; -1 or below: not measured), the type and fine ring floors follow it less
// kViewFloorSlack, never below kLowestViewFloor nor below four tenths of the
// way from the nearest other model's cross score; never above `floors`.
constexpr double kViewFloorSlack = 0.05;
constexpr double kLowestViewFloor = 0.70;
ModelFloors floorsWithViews(const ModelFloors& floors, double spreadTypeScore,
                            double spreadAppearance, double nearestCross);

}  // namespace hubvalve
