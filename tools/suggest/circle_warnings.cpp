/*
 * Hands a teach run's circles and a gray view of its image to checkTeachCircles and turns the
 * answer into one warning or none.
 */
#include "tools/suggest/circle_warnings.h"

#include <opencv2/imgproc.hpp>

#include "finder/teach/teach_suggestion.h"

namespace hubvalve {

QStringList teachCircleWarnings(const RunRequest& request, const cv::Mat& image) {
  // Also what makes request.center-> and both front() calls below valid.
  if (!request.center || request.roi.size() != 1 || request.barRoi.size() != 1 ||
      request.barNum < 1 || image.depth() != CV_8U || image.dims != 2) {
    return {};
  }
  cv::Mat gray;
  if (image.channels() == 1) {
    gray = image;
  } else if (image.channels() == 3 || image.channels() == 4) {
    cv::cvtColor(image, gray, image.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
  } else {
    return {};
  }
  const RoiCircle& v = request.roi.front();
  const RoiCircle& s = request.barRoi.front();
  const CircleCheck check =
      checkTeachCircles(gray, cv::Mat(), {request.center->x(), request.center->y()},
                        {{v.x, v.y}, v.r}, {{s.x, s.y}, s.r}, request.barNum);
  // Silence needs both circles right and an empty message; a message alone is enough to warn.
  if (check.valveLooksRight && check.spokeLooksRight && check.message.empty()) {
    return {};
  }
  return {QStringLiteral("teach circles: %1").arg(QString::fromStdString(check.message))};
}

}  // namespace hubvalve
