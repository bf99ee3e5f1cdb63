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
// Size: the wheel may show up to kMaxScaleOff larger or smaller than taught.
// The ring is unwrapped at the model's radii times each scale of a ladder (the
// radial step scaled too: turning about the centre keeps angles, so a wheel
// scaled about its centre gives the taught strip again, exactly); the valve
// template's best (scale, radial shift, column) decides, less kScalePrior a
// unit of scale off the hint (or the taught size), and the cap's centre
// measured in the image gives the scale to a fraction of a percent:
// scale = |cap centre - centre| / valveDis. A caller's scale hint (the
// library's, from the ring) narrows the ladder to kHintScaleSlack about it.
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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "finder/geometry/wheel_centre.h"
#include "finder/store/taught_model.h"

namespace hubvalve {

// How far from the taught size the finder looks for a wheel (share either way).
constexpr double kMaxScaleOff = 0.10;
// How far about a scale hint it looks (the hint's own error and more).
constexpr double kHintScaleSlack = 0.025;
// What a unit of scale away from the hint (or the taught size) takes off the
// valve template's score: of two places that fit alike, the one at the
// expected size wins (another size's radius holds other parts of the wheel).
constexpr double kScalePrior = 3.0;

struct FindOptions {
  std::optional<cv::Point2d> centre;  // hub centre the line passes; none: found in the image
  cv::Mat background;        // station without a wheel, CV_8UC1 of the image size, or empty
  bool refineCentre = true;  // refine a given centre from the tyre circle
  // The wheel's size over the taught one, measured about the settled centre
  // (ModelLibrary::locate gives the ring's); empty or <= 0: every scale is searched.
  std::function<double(const cv::Mat& gray, cv::Point2d centre)> scaleHint;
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
  // Size of the wheel in the image over its taught size (valve distance from
  // the centre over the model's valveDis): within the range searched, give or
  // take the radial slack at its ends (1 +- kMaxScaleOff without a hint).
  double scale = 1.0;
  double centreEdgeUsed = -1;  // WheelCircle::edgeUsed of the centre; -1: used as given
  // valvePoint is the cap's own symmetric centre; false: the valve template's
  // best cell, good to a few pixels only.
  bool capCentred = false;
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
  // the result). scaleHint > 0: the wheel's size over the taught one as far as
  // the caller knows it (searched within hintSlack of it, inside the
  // finder's range; hintSlack 0: that scale alone); otherwise every scale
  // within kMaxScaleOff. False with
  // `why` when the image does not fit the model or the ring around `centre`
  // does not lie on the image at any scale searched.
  bool locate(const cv::Mat& gray, cv::Point2d centre, CentreSource source, ValveFind& found,
              std::string& why, double scaleHint = 0.0, double hintSlack = kHintScaleSlack) const;

 private:
  bool imageFits(const cv::Mat& gray, std::string& why) const;

  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
};

// Puts the valve of `find` at `point` (image pixels): valvePoint, and
// valveAngleDeg ([0, 360)) and valveColumn about find.centre, for a strip of
// `columns` columns a turn.
void placeValve(ValveFind& find, cv::Point2d point, int columns);

// One call for one image: ValveMatcher(model).find(gray, options, found, why).
bool findValve(const cv::Mat& gray, const TaughtModel& model, const FindOptions& options,
               ValveFind& found, std::string& why);

}  // namespace hubvalve
