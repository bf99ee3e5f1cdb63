// A taught model tried on its own teach image before anyone relies on it.
//
// The teach image is turned about the teach centre to several rotations, each
// copy shifted by a fraction of a pixel, relit (gain 0.8 to 1.2, clipped as a
// sensor clips) and given fresh sensor noise; two more copies are scaled by
// -3 % and +3 %. The model must find its own valve on every copy within
// maxErrorDeg of where it finds it on the teach image, turned by the same
// angle, with a valve score and a margin over the next place the spokes allow
// above the floors of the finder's verdict (selfTestFloors). On the teach image
// itself the valve template must hold more than noise, the finder's verdict
// (hubvalve-find's, with this model alone) must find it on two whole turned
// copies, the spoke
// count must be the spoke period the strip shows (where it shows one), and a
// station background, when given, must match the image off the wheel.
//
// Only the ring the finder reads is rendered for each copy, and the valve is
// located about the copy's exact centre (ValveMatcher::locate), so the test
// judges the model, not the centre search. Angles: degrees counter-clockwise
// on screen from +x (the finder's convention). Never throws; a model or image
// it cannot use gives an NG with the reason.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finder/store/taught_model.h"

namespace hubvalve {

// Least valve score and least margin a find needs to be one the line may act on.
struct SelfTestFloors {
  double minScore = 0;
  double minMargin = 0;
};

// The floors the self-test holds a model's finds to: the finder's verdict for
// this model (floorsOf in finder/recognise/verdict_floors.h: its valve score and valve
// margin floors; most of the self-test's time at 5 MP). A model read from its
// folder has them stored there (finder/recognise/floors_store.h), so the
// finder's first wheel of a model just taught and tested derives none.
SelfTestFloors selfTestFloors(const TaughtModel& model);

struct SelfTestOptions {
  int rotations = 12;         // turned copies, evenly spread over the turn (>= 1)
  double maxErrorDeg = 0.1;   // largest valve angle error a copy may show
  double scalePercent = 3.0;  // the scaled copies: 1 -/+ scalePercent / 100
  // Whether the scaled copies decide the verdict. The finder searches size, but
  // on good teaches with dark rubber caps or swept spokes it still misses the
  // valve on the -3 % copy (14 of 128 refused instead of 1), so they are
  // measured and reported but do not decide (docs/teach.md).
  bool scaledCopiesDecide = false;
  uint32_t seed = 1;  // fresh noise and shifts
};

// One transformed copy of the teach image and what the model found on it.
struct SelfTestCase {
  double rotationDeg = 0;
  cv::Point2d shiftPx;
  double gain = 1;
  double scale = 1;
  bool decides = true;  // counted in the verdict (scaled copies: see SelfTestOptions)
  bool located = false;
  std::string why;      // locate()'s refusal when not located
  double errorDeg = 0;  // found valve angle minus expected, [-180, 180)
  double score = 0;
  double margin = 0;        // score minus the best other place the spokes allow (see below)
  double finderMargin = 0;  // the finder's own margin (ValveFind::margin)
  double distinctness = 0;  // score minus the best score anywhere else on the ring
};

struct ModelSelfTest {
  bool ok = false;
  // One line per failed check, the most telling first; empty when ok.
  std::vector<std::string> reasons;
  SelfTestFloors floors;
  // Spoke period seen in the teach strip; 0: none (spokes that end before the
  // valve's ring, a disc wheel), and barNum is then not judged.
  int spokesSeen = 0;
  // Per spoke count n (index n - 1): the share of the ring's angular power on
  // its harmonics above the 1/n chance gives, scaled to [0, 1] (n = 1: 0).
  std::vector<double> spokeAgreement;
  // The valve template's spread over the teach image's noise.
  double valveContrastInNoise = 0;
  // Share of the pixels off the wheel where the background and the teach image
  // differ (-1: no background, or too little of the image off the wheel).
  double backgroundMismatch = -1;
  // Over the deciding copies: the largest |error|, the least score, margin and
  // distinctness (0 when none was located).
  double worstErrorDeg = 0;
  double worstScore = 0;
  double worstMargin = 0;
  double worstDistinctness = 0;
  double worstFinderMargin = 0;
  // Over the scaled copies, whether they decide or not.
  double worstScaledErrorDeg = 0;
  double worstScaledMargin = 0;
  double referenceAngleDeg = 0;  // the valve as the model finds it on the teach image
  // Where, in image pixels: stored with the model, it measures against the
  // valve circle how the camera's perspective shifts the valve
  // (finder/locate/valve_perspective.h). None when the valve was not located.
  std::optional<cv::Point2d> teachValvePoint;
  // The teach run kept no classification images (baseImage): the finder cuts
  // the wheel out of the teach image itself (finder/recognise/teach_image_base.h).
  bool withoutClassification = false;
  // The finder's own verdict (a library of this model alone, the centre given)
  // on whole turned copies of the teach image: how many, and how many found
  // with the valve within maxErrorDeg of where the turn puts it.
  int verdictCopies = 0;
  int verdictFound = 0;
  // The valve was found where the teach put it on every copy, by the model
  // and by the finder, within kShownErrorDeg: OK, or NG only for the turned
  // copies' precision (worstErrorDeg above maxErrorDeg). Such a teach has
  // shown its circles; one NG for anything else has not.
  bool valveShown = false;
  std::vector<SelfTestCase> cases;
  double elapsedMs = 0;
};

// The least precision on turned copies a teach that has shown its valve keeps (degrees).
constexpr double kShownErrorDeg = 0.5;

// Runs the self-test of `model` on `teachImage` (CV_8UC1, the model's image
// size). `background`: the station without a wheel (CV_8UC1, same size) the
// model was taught with, or empty.
ModelSelfTest selfTestModel(const TaughtModel& model, const cv::Mat& teachImage,
                            const cv::Mat& background, const SelfTestOptions& options = {});

// The verdict and its figures in a few lines, for a terminal or a window.
std::string selfTestSummary(const ModelSelfTest& test);

// What a teach that kept no classification images costs, in one line: for
// the self-test's summary, hubvalve-run and the teach window alike.
extern const char* const kWithoutClassificationCost;

}  // namespace hubvalve
