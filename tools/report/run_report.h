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

// The ring of the polar strip and the two template rectangles (strip columns
// and rows, row 0 outer) as the pipeline derived them, recomputed from what a
// run published. Not valid when a published number is unusable.
struct StripGeometry {
  bool valid = false;
  cv::Point centre;
  int inner = 0;
  int outer = 0;
  cv::Rect valveRect;  // empty in spoke-only mode
  cv::Rect spokeRect;
};
StripGeometry stripGeometry(const RunRecord& run);

// The polar strip of a run in three bands of 1200 columns (0-119.9,
// 120-239.9, 240-359.9 degrees), 8-bit BGR, valve template framed red and
// spoke template orange. Empty when the geometry is not valid.
cv::Mat stripView(const RunRecord& run, const StripGeometry& geometry);

// Any matrix as 8-bit BGR: 8-bit data as it is, other depths stretched over
// their robust range (non-finite values shown black). Empty for matrices of
// other than 1 or 3 channels or more than two dimensions.
cv::Mat viewableBgr(const cv::Mat& m);

// The report as one CV_8UC3 picture: display image with markers, polar strip
// with the two template rectangles, templates enlarged, baseImage and
// weightMat made viewable, numeric outputs as captions.
cv::Mat renderRunReport(const RunRecord& run);

// renderRunReport() written atomically to `path` (PNG). False with the cause.
bool writeRunReport(const RunRecord& run, const QString& path, QString* error);

}  // namespace hubvalve
