/*
 * Keeps a taught model behind a pointer and passes a search from findValve through find to locate,
 * with refusals returned as false and a reason in why.
 */
#include "finder/valve_finder.h"

namespace hubvalve {

struct ValveMatcher::Prepared {
  TaughtModel model;
};

// Copies the model, so the caller's may be changed or destroyed afterwards.
ValveMatcher::ValveMatcher(const TaughtModel& model) : prepared_(new Prepared{model}) {}
// Defined here, where Prepared is complete, because unique_ptr cannot delete an incomplete type.
ValveMatcher::~ValveMatcher() = default;
ValveMatcher::ValveMatcher(ValveMatcher&&) noexcept = default;
ValveMatcher& ValveMatcher::operator=(ValveMatcher&&) noexcept = default;

const TaughtModel& ValveMatcher::model() const {
  // A moved-from matcher holds a null pointer, so calling this on one is undefined.
  return prepared_->model;
}

bool ValveMatcher::find(const cv::Mat& gray, const FindOptions& options, ValveFind& found,
                        std::string& why) const {
  if (!options.centre) {
    why = "no centre given";
    return false;
  }
  return locate(gray, *options.centre, CentreSource::kGiven, found, why);
}

bool ValveMatcher::locate(const cv::Mat&, cv::Point2d, CentreSource, ValveFind&,
                          std::string& why) const {
  why = "not implemented yet";
  return false;
}

bool findValve(const cv::Mat& gray, const TaughtModel& model, const FindOptions& options,
               ValveFind& found, std::string& why) {
  return ValveMatcher(model).find(gray, options, found, why);
}

}  // namespace hubvalve
