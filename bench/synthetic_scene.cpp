/*
 * Draws a wheel on a station image from fixed random seeds and packs the matching run inputs, so
 * repeated benchmark runs work on the same pixels. renderScene fixes the geometry first, then
 * paints background, wheel and details in that order. runInputs and scaledWheel read the resulting
 * Scene, so the circles and the crop follow the geometry that was drawn.
 */
#include "bench/synthetic_scene.h"

#include <QPointF>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "host/roi_data.h"

namespace hubvalve {
namespace bench {

namespace {

// Image position of polar (radius, angle in degrees), counter-clockwise on screen.
cv::Point2f polarPoint(cv::Point2f centre, double radius, double angleDeg) {
  const double a = angleDeg * CV_PI / 180.0;
  // Image rows grow downward, so the sine is subtracted to make angles run counter-clockwise; 90
  // degrees lies straight above the centre.
  return {static_cast<float>(centre.x + radius * std::cos(a)),
          static_cast<float>(centre.y - radius * std::sin(a))};
}

cv::Mat stationBackground(int cols, int rows) {
  cv::Mat noise(rows, cols, CV_8UC1);
  cv::RNG rng(0x5eed);
  rng.fill(noise, cv::RNG::NORMAL, 45, 4);
  cv::Mat gradient(1, cols, CV_8UC1);
  for (int x = 0; x < cols; ++x) {
    // Integer division gives a ramp from 0 at the left edge to at most 19 at the right, added to
    // noise centred on 45.
    gradient.at<uchar>(0, x) = static_cast<uchar>(20 * x / cols);
  }
  cv::Mat background;
  cv::add(noise, cv::repeat(gradient, rows, 1), background);
  return background;
}

// One window between two spokes: the annular sector through which the station shows.
std::vector<cv::Point> windowPolygon(cv::Point2f hub, double inner, double outer, double fromDeg,
                                     double toDeg) {
  std::vector<cv::Point> polygon;
  const int steps = 24;
  for (int i = 0; i <= steps; ++i) {
    polygon.push_back(polarPoint(hub, outer, fromDeg + (toDeg - fromDeg) * i / steps));
  }
  // The inner arc runs backwards so that the 50 points form one closed outline; running it
  // forwards would make the outline cross itself.
  for (int i = steps; i >= 0; --i) {
    polygon.push_back(polarPoint(hub, inner, fromDeg + (toDeg - fromDeg) * i / steps));
  }
  return polygon;
}

QVariant circleRegion(cv::Point2f centre, float radius, int cols, int rows) {
  HV_DETECTOR_ROI_DATA roi;
  RoiShape circle;
  circle.shapeType = kRoiShapeCircle;
  circle.params = {centre.x, centre.y, radius};
  roi.regions.append(QList<RoiShape>{circle});
  roi.regionMat = cv::Mat::zeros(rows, cols, CV_8UC1);
  return QVariant::fromValue(roi);
}

}  // namespace

// Order and labels matter: the run benchmarks take the second entry as their goal size, and the
// teach benchmark looks for "2448x2048" by label.
const std::vector<FrameSize>& cameraSizes() {
  static const std::vector<FrameSize> sizes = {
      {1280, 1024, "1280x1024"}, {2448, 2048, "2448x2048"}, {4096, 3000, "4096x3000"}};
  return sizes;
}

Scene renderScene(int cols, int rows, int barNum) {
  Scene s;
  s.barNum = barNum;
  s.hub = {cols / 2.0f, rows / 2.0f};
  s.wheelRadius = 0.42f * static_cast<float>(rows);
  s.valveRadius = 10.4f * static_cast<float>(cols) / 1280.0f;
  // At 0.9 of the wheel radius the valve lies on the solid rim, beyond the windows, which end at
  // 0.8.
  s.valve = polarPoint(s.hub, 0.9 * s.wheelRadius, 40.0);
  s.spoke = polarPoint(s.hub, 0.55 * s.wheelRadius, 90.0);
  s.spokeRadius = 0.07f * s.wheelRadius;
  s.background = stationBackground(cols, rows);

  cv::Mat wheel(rows, cols, CV_8UC1);
  cv::RNG rng(0x3eel);
  rng.fill(wheel, cv::RNG::NORMAL, 185, 6);
  cv::Mat wheelMask = cv::Mat::zeros(rows, cols, CV_8UC1);
  cv::circle(wheelMask, s.hub, static_cast<int>(s.wheelRadius), cv::Scalar(255), cv::FILLED);
  const double period = 360.0 / barNum;
  for (int i = 0; i < barNum; ++i) {
    // The half-period offset leaves a spoke at 90 degrees, where the spoke circle sits. With five
    // spokes the period is 72, so the first window spans 104.4 to 147.6 degrees.
    const double mid = 90.0 + (i + 0.5) * period;
    std::vector<std::vector<cv::Point>> window = {windowPolygon(
        s.hub, 0.3 * s.wheelRadius, 0.8 * s.wheelRadius, mid - 0.3 * period, mid + 0.3 * period)};
    cv::fillPoly(wheelMask, window, cv::Scalar(0));
  }
  // The clone keeps the background free of the wheel, while pixels outside the wheel and in its
  // windows stay identical in both images.
  s.camera = s.background.clone();
  wheel.copyTo(s.camera, wheelMask);
  cv::circle(s.camera, s.hub, static_cast<int>(0.18f * s.wheelRadius), cv::Scalar(210), cv::FILLED);
  cv::circle(s.camera, s.valve, static_cast<int>(s.valveRadius), cv::Scalar(50), cv::FILLED);
  return s;
}

QMap<QString, QVariant> runInputs(const Scene& scene, int ifClasify, int ibackground) {
  const int cols = scene.camera.cols;
  const int rows = scene.camera.rows;
  QMap<QString, QVariant> inputs;
  inputs.insert("ROI", circleRegion(scene.valve, scene.valveRadius, cols, rows));
  inputs.insert("barROI", circleRegion(scene.spoke, scene.spokeRadius, cols, rows));
  inputs.insert("barNum", scene.barNum);
  inputs.insert("flagCircle", 0);
  inputs.insert("backgroundThresh", 30);
  inputs.insert("ifClasify", ifClasify);
  inputs.insert("ibackground", ibackground);
  inputs.insert("center", QPointF(scene.hub.x, scene.hub.y));
  return inputs;
}

cv::Mat scaledWheel(const Scene& scene) {
  const double scale = 416.0 / scene.camera.cols;
  cv::Mat small;
  cv::resize(scene.camera, small, cv::Size(416, static_cast<int>(scene.camera.rows * scale)), 0, 0,
             cv::INTER_LINEAR);
  const int r = static_cast<int>(scene.wheelRadius * scale) + 1;
  const cv::Point c(static_cast<int>(scene.hub.x * scale), static_cast<int>(scene.hub.y * scale));
  // Clipping to the image keeps the crop below valid. At 1280x1024 the scale is 0.325 and r is
  // 140, giving a 280-pixel square.
  const cv::Rect square =
      cv::Rect(c.x - r, c.y - r, 2 * r, 2 * r) & cv::Rect(0, 0, small.cols, small.rows);
  cv::Mat disc = cv::Mat::zeros(square.size(), CV_8UC1);
  cv::circle(disc, cv::Point(disc.cols / 2, disc.rows / 2), r, cv::Scalar(255), cv::FILLED);
  cv::Mat out = cv::Mat::zeros(square.size(), CV_8UC1);
  small(square).copyTo(out, disc);
  return out;
}

}  // namespace bench
}  // namespace hubvalve
