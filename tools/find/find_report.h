// The one-picture report of a find: a banner with the answer (found, not
// sure, unknown) and its reason, the wheel with the found valve and centre
// marked (and the runner-up's valve), the ring around the centre unwrapped,
// the score along the angle of the best and the runner-up model with angle
// ticks every 30 degrees and a labelled score axis, captions.
//
// Colours say how far the line may act on the answer: the banner green for a
// sure find, amber for a doubtful one, red for an unknown wheel. The marks
// speak the pictures' common language (tools/report/picture_colours.h): the
// hub centre yellow, a found valve magenta with its curve green, a withheld
// best fit (not sure, not found) dashed grey with "not sure" and no number
// the printed answer withholds; the runner-up is blue, its caption too, and
// only captioned in blue when its curve is drawn.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "find_plugin/wheel_search.h"
#include "finder/recognise/wheel_recogniser.h"

namespace hubvalve {

// How the answer is shown.
enum class ReportVerdict {
  kFound,    // the search's verdict is found: green
  kNotSure,  // not found, the model kept with its valve withheld (valve ambiguous): amber
  kUnknown,  // not found, no model named (or nothing searched): red
};

// The verdict the report draws for `result` (the search's own,
// WheelSearchResult::found) and its reason in words: the lead when found, the
// fixed reason and its cause otherwise.
ReportVerdict reportVerdictOf(const WheelSearchResult& result, std::string* reason);

// The banner across the top, `width` pixels wide (CV_8UC3): the verdict in
// large letters in its colour ("FOUND <headline>", "NOT SURE <headline>",
// "NOT FOUND") and the reason below it.
cv::Mat verdictBanner(ReportVerdict verdict, const std::string& headline, const std::string& reason,
                      int width);

// The report as a CV_8UC3 picture; `gray` is the camera image (CV_8UC1) the
// search ran on.
cv::Mat findReportImage(const cv::Mat& gray, const ModelLibrary& library,
                        const WheelSearchResult& result);

}  // namespace hubvalve
