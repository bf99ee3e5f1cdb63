// Synthetic inspection scenes for the benchmarks: a wheel (bright rim disc with
// spoke windows, hub cap and a dark valve) on a darker textured station
// background, plus the inputs a host would hand the plug-in for it.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace hubvalve {
namespace bench {

struct FrameSize {
  int cols;
  int rows;
  const char* label;  // "1280x1024"
};

// The camera sizes the figures are given for: 1.3, 5 and 12 megapixels.
const std::vector<FrameSize>& cameraSizes();

struct Scene {
  cv::Mat camera;      // CV_8UC1, the mono camera image of the wheel
  cv::Mat background;  // CV_8UC1, the same station without the wheel
  cv::Point2f hub;     // hub centre, pixels
  cv::Point2f valve;   // valve centre
  float valveRadius;   // grows with the camera width: 10.4 px at 1280 columns
  cv::Point2f spoke;   // centre of the circle drawn around one spoke
  float spokeRadius;
  float wheelRadius;
  int barNum;
};

// Deterministic for a given size and spoke count.
Scene renderScene(int cols, int rows, int barNum = 5);

// The eight inputs of a run on `scene`, keyed as the plug-in reads them.
QMap<QString, QVariant> runInputs(const Scene& scene, int ifClasify, int ibackground);

// The scene's wheel as the background branch sees it: scaled to 416 columns.
cv::Mat scaledWheel(const Scene& scene);

}  // namespace bench
}  // namespace hubvalve
