// Further views of a model's type: camera images of other wheels of the type,
// or of the same wheel at other turns and places, each with the hub centre and
// valve angle a person confirmed. One teach image shows a face under one
// light: a machined, chrome or dark face turned under a station's fixed
// lights looks otherwise at every turn, and the finder compares a wheel with
// every view it holds of its type (finder/recognise/wheel_recogniser.h).
//
// Stored in the model folder beside the plug-in's files, which stay as they
// are: views/<name>.png, the camera image (8-bit gray, the model's imageSize),
// and views/<name>.json, {"centre": [x, y], "valveAngle": degrees} (camera
// pixels; the valve's angle about that centre, counter-clockwise on screen
// from +x, [0, 360)). A view whose files cannot be used is passed over with a
// line saying why; the model stands without it.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace hubvalve {

inline constexpr const char* kViewsFolder = "views";
// Views read a model: the finder keeps their camera images in memory.
constexpr int kMaxTaughtViews = 8;

struct TaughtView {
  std::string name;          // the files' stem in views/
  cv::Mat image;             // CV_8UC1 camera image of the model's imageSize
  cv::Point2d centre;        // hub centre, camera pixels
  double valveAngleDeg = 0;  // the valve about `centre`, [0, 360)
};

// The first kMaxTaughtViews views of `modelFolder`/views/ in name order whose
// files are whole and of `imageSize`; each view passed over adds one line to
// `skipped` ("views/a.json: valveAngle missing"). No views/ folder: none.
// Never throws.
std::vector<TaughtView> readTaughtViews(const QString& modelFolder, cv::Size imageSize,
                                        std::vector<std::string>& skipped);

// `name` made a plain file stem for a view: each other character '-', a
// leading '.' or an empty name prefixed with 'v', at most 128 characters.
std::string plainViewName(const std::string& name);

// Writes `view` into `modelFolder`/views/ (made when missing), each file
// whole or not at all; its name must be a plain file stem (letters, digits,
// '-', '_', '.', not starting with '.'). false with a one-line `why`.
bool writeTaughtView(const QString& modelFolder, const TaughtView& view, std::string& why);

}  // namespace hubvalve
