// Which taught model fits a camera image, and where its valve lies.
//
// The one search both the command-line finder and the find plug-in run. With
// one candidate (a library of one model, or a model named) it only locates the
// valve with that model; with several it recognises the wheel type among them
// (finder/wheel_recogniser.h), which may answer "unknown". No Qt: the callers
// turn paths and host values into what is declared here.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

#include "finder/valve_finder.h"
#include "finder/wheel_recogniser.h"

namespace hubvalve {

struct WheelSearchOptions {
  // Empty: every model of the library is a candidate. Else only the model of that name.
  std::string modelName;
  // Hub centre in image pixels, refined from the image; none: found in the image.
  std::optional<cv::Point2d> centre;
  // The station without a wheel, CV_8UC1 of the image's size, or empty.
  cv::Mat background;
};

struct WheelSearchResult {
  bool recognised = false;  // several candidates were ranked (scores holds them)
  int modelIndex = -1;      // the model that fits; -1: none (an unknown wheel)
  int bestIndex = -1;       // best fit, named or not; -1 when nothing could be scored
  int runnerUpIndex = -1;   // second-best fit when recognised; -1 otherwise
  // How well bestIndex fits, [-1, 1]: the valve score when locating with one
  // model, the combined score of recognition otherwise (whose penalties can
  // reach below -1: clamped to -1).
  double score = -1;
  // Lead of bestIndex: over the runner-up when recognised, over the next best
  // place on the wheel when locating with one model.
  double margin = 0;
  std::vector<double> scores;             // per library model when recognised
  std::optional<ValveFind> find;          // the valve as bestIndex places it
  std::optional<ValveFind> runnerUpFind;  // the valve as runnerUpIndex places it, when located
  std::string why;                        // the cause when modelIndex is -1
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
