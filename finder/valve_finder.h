// Finds the valve on a camera image of a wheel of a taught type, at any rotation.
//
// Steps: the wheel's centre (given and refined, or found); the ring around it
// at the model's radii unwrapped into a strip of angleNum columns; the spoke
// phase from the spoke template folded over the spoke period; the barNum places
// where the valve can sit (spoke phase plus the taught withinOffset, one a
// period); the valve template's normalised correlation at each, which decides
// the place; then the valve's own centre measured in the image around the best
// place, to a fraction of a column.
//
// Images: CV_8UC1, the size the model was taught on. Coordinates are image
// pixels, double precision, pixel (x, y) at its centre. Angles are degrees in
// [0, 360), counter-clockwise on screen from +x about the centre used (the
// convention of the model's valveOffset / 10); column = angle * angleNum / 360.
// Scores are normalised correlations, invariant to the image's gain and offset.
//
// Nothing here throws or reads outside the image; refusals return false with a
// one-line reason.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "finder/taught_model.h"
#include "finder/wheel_centre.h"

namespace hubvalve {

struct FindOptions {
  std::optional<cv::Point2d> centre;  // hub centre the line passes; none: found in the image
  cv::Mat background;        // station without a wheel, CV_8UC1 of the image size, or empty
  bool refineCentre = true;  // refine a given centre from the tyre circle
};

struct ValveFind {
  double valveAngleDeg = 0;  // [0, 360)
  double valveColumn = 0;    // valveAngleDeg * angleNum / 360, [0, angleNum)
  cv::Point2d valvePoint;    // valve centre in the image
  double spokePhaseDeg = 0;  // angle of the spoke before the valve, [0, 360)
  double score = 0;          // valve template's correlation at the chosen place, [-1, 1]
  double margin = 0;         // score minus the next best place's score (barNum 1: score + 1)
  cv::Point2d centre;        // wheel centre the angles are measured about
  CentreSource centreSource = CentreSource::kGiven;
  double centreEdgeUsed = -1;  // WheelCircle::edgeUsed of the centre; -1: used as given
  std::vector<float>
      scoreByColumn;  // valve template's correlation per strip column, angleNum values
};

// A model with everything the search needs computed once: the templates as
// zero-mean unit-norm floats and the ring geometry. Build one per model and
// reuse it for every image (it is immutable, so threads may share it).
class ValveMatcher {
 public:
  explicit ValveMatcher(const TaughtModel& model);
  ~ValveMatcher();
  ValveMatcher(ValveMatcher&&) noexcept;
  ValveMatcher& operator=(ValveMatcher&&) noexcept;

  const TaughtModel& model() const;

  // The whole search: the centre, then locate(). A given centre is refined from
  // the tyre's edge (options.refineCentre; kept as given when that fails), none
  // is found in the image; options.background helps both when it is there.
  // False with `why` when the image is not CV_8UC1 of the model's size, the
  // given centre is off the image, no wheel is found, or locate() refuses.
  bool find(const cv::Mat& gray, const FindOptions& options, ValveFind& found,
            std::string& why) const;

  // Locates the valve about a centre already settled (recorded as `source` in
  // the result). False with `why` when the image does not fit the model or the
  // ring around `centre` does not lie on the image.
  bool locate(const cv::Mat& gray, cv::Point2d centre, CentreSource source, ValveFind& found,
              std::string& why) const;

 private:
  bool imageFits(const cv::Mat& gray, std::string& why) const;

  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
};

// One call for one image: ValveMatcher(model).find(gray, options, found, why).
bool findValve(const cv::Mat& gray, const TaughtModel& model, const FindOptions& options,
               ValveFind& found, std::string& why);

}  // namespace hubvalve
