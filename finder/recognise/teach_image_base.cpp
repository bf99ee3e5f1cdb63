#include "finder/recognise/teach_image_base.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "background/weight_model.h"
#include "finder/geometry/wheel_centre.h"

namespace hubvalve {
namespace {

// The taught hub centre is the line's; the tyre's circle about it may lie a
// few working pixels off under a perspective camera.
constexpr double kMaxTyreShiftPx = 6.0;

}  // namespace

cv::Mat baseImageFromTeachImage(const TaughtModel& model, std::string& why) {
  if (model.workingTeachImage.empty()) {
    why = "no teach image to cut the wheel out of";
    return {};
  }
  return baseImageAbout(model.workingTeachImage, model.imageSize,
                        cv::Point2d(model.teachCentre.x, model.teachCentre.y), why);
}

cv::Mat baseImageAbout(const cv::Mat& small, cv::Size imageSize, cv::Point2d centre,
                       std::string& why) {
  if (small.empty() || small.type() != CV_8UC1 || imageSize.width <= 0) {
    why = "no image to cut the wheel out of";
    return {};
  }
  const double k = static_cast<double>(small.cols) / imageSize.width;
  // Pixel centres: working pixel x covers camera pixels about (x + 0.5) / k - 0.5.
  const cv::Point2d hub((centre.x + 0.5) * k - 0.5, (centre.y + 0.5) * k - 0.5);
  if (!(hub.x >= 0 && hub.y >= 0 && hub.x <= small.cols - 1 && hub.y <= small.rows - 1)) {
    why = "the centre lies off the image";
    return {};
  }
  std::optional<WheelCircle> circle;
  try {
    circle = refineWheelCentre(small, hub, cv::Mat(), -1.0, kMaxTyreShiftPx, CentreCircle::kTyre);
  } catch (const cv::Exception&) {
    circle.reset();
  }
  if (!circle || !(circle->tyreRadiusPx > 4.0)) {
    why = "no tyre circle in the image about the centre";
    return {};
  }
  // As the teach run crops: the circle enlarged by a pixel, the square's corner
  // truncated; what lies off the image reads as zero, as outside the disc.
  const float r = static_cast<float>(circle->tyreRadiusPx) + 1.0f;
  const int side = static_cast<int>(2.0f * r);
  const int x0 = static_cast<int>(std::floor(hub.x - r + 1.0));
  const int y0 = static_cast<int>(std::floor(hub.y - r + 1.0));
  cv::Mat cut = cv::Mat::zeros(side, side, CV_8UC1);
  const cv::Rect want(x0, y0, side, side);
  const cv::Rect have = want & cv::Rect(0, 0, small.cols, small.rows);
  if (have.empty()) {
    why = "the tyre circle lies off the image";
    return {};
  }
  small(have).copyTo(cut(have - want.tl()));
  cv::Mat disc = cv::Mat::zeros(cut.size(), CV_8UC1);
  cv::circle(disc, cv::Point(cut.cols / 2, cut.rows / 2), static_cast<int>(r), cv::Scalar(1),
             cv::FILLED, cv::LINE_8, 0);
  const cv::Mat base = normalisedForeground(cut.mul(disc));
  if (base.type() != CV_32FC1 || !cv::checkRange(base)) {
    why = "the cut-out could not be normalised";
    return {};
  }
  return base;
}

}  // namespace hubvalve
