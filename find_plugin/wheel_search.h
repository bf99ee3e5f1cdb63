// Which taught model fits a camera image, and where its valve lies.
//
// The one search both the command-line finder and the find plug-in run. With
// one candidate (a library of one model, or a model named) it judges the wheel
// against that model's own floors; with several it recognises the wheel type
// among them (finder/recognise/wheel_recogniser.h). Either way the answer carries a
// verdict: found (a model and a valve to act on) or not found with a fixed
// reason (verdict_why), never a valve of a wheel that is not the model's.
// No Qt: the callers turn paths and host values into what is declared here.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

#include "finder/locate/valve_finder.h"
#include "finder/recognise/wheel_recogniser.h"

namespace hubvalve {

struct WheelSearchOptions {
  // Empty: every model of the library is a candidate. Else only the model of that name.
  std::string modelName;
  // Hub centre in image pixels, refined from the image; none: found in the image.
  std::optional<cv::Point2d> centre;
  // The station without a wheel, CV_8UC1 of the image's size, or empty.
  cv::Mat background;
  // Overrides of the type score floor and the margin floors (lead over the
  // runner-up and the valve's over the other spoke places); none: the models' own.
  std::optional<double> minScore;
  std::optional<double> minMargin;
  // Recognition: how far (share of the taught size) a wheel's size may lie from
  // a model's for it to be that model; none: RecognitionThresholds' default.
  // One candidate is held to kNamedScaleTolerance instead.
  std::optional<double> scaleTolerance;
};

struct WheelSearchResult {
  // The verdict: true when modelIndex names the model and `find` holds a valve
  // to act on. False: `reason` says why (verdict_why), `why` with the numbers.
  bool found = false;
  bool recognised = false;  // several candidates were ranked (scores holds them)
  int modelIndex = -1;      // the model that fits; -1: none (an unknown wheel)
  bool valveClear = false;  // modelIndex's valve may be acted on (else only the type is known)
  int bestIndex = -1;       // best fit, named or not; -1 when nothing could be scored
  int runnerUpIndex = -1;   // second-best fit when recognised; -1 otherwise
  // How well bestIndex fits, [-1, 1]: its ring signature score less the
  // valve's penalty (finder/recognise/wheel_recogniser.h), with one candidate or several
  // (penalties can reach below -1: clamped to -1).
  double score = -1;
  // Lead of bestIndex: over the runner-up when recognised; with one candidate
  // the valve's lead over the model's next best spoke-period place.
  double margin = 0;
  double typeScore = -1;   // bestIndex's ring signature score, [-1, 1]
  double appearance = -1;  // bestIndex's fine ring score, [-1, 1] (-1: not located)
  // Image wheel over bestIndex's taught size (ValveFind::scale, or the
  // recognition's); 1 when nothing was found.
  double scale = 1;
  std::vector<double> scores;  // per library model when recognised
  // Per library model when recognised: its score is a bound (at least its own
  // match), left so in a library of more than 20 models (ModelStanding::exact).
  std::vector<char> boundScore;
  std::optional<ValveFind> find;          // the valve as bestIndex places it
  std::optional<ValveFind> runnerUpFind;  // the valve as runnerUpIndex places it, when located
  // The type check's opinion of bestIndex (wheel_recogniser.h): with several
  // candidates it decides the type; with one it is reported beside the verdict.
  TypeCheck typeCheck;
  // With one candidate: the spokes its ring shows (spoke_count.h); 0: none told.
  int spokesSeen = 0;
  std::string why;     // the cause with its numbers when not found
  std::string reason;  // one of verdict_why when not found; empty when found
  // One line per library model left out of this search for another image size
  // ("model \"x\" was taught on WxH images, this image is AxB: left out").
  std::vector<std::string> leftOut;
};

// The library index of the model a background is read for: the named model,
// else the first one; -1 when the name is not in the library or it is empty.
int backgroundModelIndex(const ModelLibrary& library, const std::string& modelName);

// Searches `gray` (CV_8UC1) for the valve with the candidates of `library`.
// False with a one-line `why` when the search cannot be made at all: an empty
// or non-8-bit image, an empty library, a named model the library does not
// hold or that was taught on images of another size (a model of another camera
// would give a guess, not a find), or no model of the library of this image's
// size. Without a name, models of another size are left out (result.leftOut)
// and the others search. An unknown wheel is a true search with modelIndex -1.
bool searchWheel(const cv::Mat& gray, const ModelLibrary& library,
                 const WheelSearchOptions& options, WheelSearchResult& result, std::string& why);

}  // namespace hubvalve
