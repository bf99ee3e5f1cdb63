// The one-picture report of a run, for an engineer to read at a glance.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <opencv2/core.hpp>

namespace hubvalve {

// What one run produced, as the command-line host collected it.
struct RunRecord {
  QString imageName;
  bool result = false;
  cv::Mat workingImage;             // the camera image as gray (for the strip), may be empty
  QMap<QString, QVariant> inputs;   // what the host handed in, by key
  QMap<QString, QVariant> outputs;  // what the plug-in published, by key
};

// The report as one CV_8UC3 picture: display image with markers, polar strip
// with the two template rectangles, templates enlarged, baseImage and
// weightMat made viewable, numeric outputs as captions.
cv::Mat renderRunReport(const RunRecord& run);

// renderRunReport() written atomically to `path` (PNG). False with the cause.
bool writeRunReport(const RunRecord& run, const QString& path, QString* error);

}  // namespace hubvalve
