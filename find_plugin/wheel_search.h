// Which taught model fits a camera image, and where its valve lies.
//
// The one search both the command-line finder and the find plug-in run: pick
// the candidates (one named model, or the whole library), check that they were
// taught on images of this size, locate the valve with each and rank them.
// No Qt: the callers turn paths and host values into what is declared here.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "finder/taught_model.h"
#include "finder/valve_finder.h"

namespace hubvalve {

struct WheelSearchOptions {
  // Empty: every model of the library is a candidate. Else only the model of that name.
  std::string modelName;
  // Hub centre in image pixels, refined from the image; none: found in the image.
  std::optional<cv::Point2d> centre;
  // The station background for a model (CV_8UC1 of the image's size), or an
  // empty matrix when there is none; unset: no background for any model.
  std::function<cv::Mat(const TaughtModel&)> background;
};

// One candidate model's attempt on the image.
struct CandidateFind {
  size_t model = 0;    // index into the library
  bool found = false;  // the finder located a valve; `find` holds it
  ValveFind find;
  std::string why;  // the finder's reason when not found
};

struct WheelSearchResult {
  // Index into the library of the model that fits; none: no model fits (an unknown wheel).
  std::optional<size_t> model;
  // Index into `candidates` of the best and the second-best candidate that were
  // found, best first; none when fewer were found.
  std::optional<size_t> best;
  std::optional<size_t> runnerUp;
  // Score of the best minus score of the runner-up; the best's own margin
  // (to its next candidate place) with a single candidate.
  double margin = 0.0;
  std::vector<CandidateFind> candidates;  // in library order
};

// Searches `gray` (CV_8UC1) for the valve with the candidates of `library`
// (one prepared matcher per taught model; indices above are into it).
// False with a one-line `why` when the search cannot be made at all: an empty
// or non-8-bit image, an empty library, a named model the library does not
// hold, or a candidate taught on images of another size (a model of another
// camera would give a guess, not a find). An unknown wheel is a true search
// with no `model`.
bool searchWheel(const cv::Mat& gray, const std::vector<ValveMatcher>& library,
                 const WheelSearchOptions& options, WheelSearchResult& result, std::string& why);

}  // namespace hubvalve
