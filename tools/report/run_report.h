// The one-picture report of a run, for an engineer to read at a glance.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>
#include <opencv2/core.hpp>

#include "tools/report/picture_colours.h"

namespace hubvalve {

// What one run produced, as the command-line host collected it.
struct RunRecord {
  QString imageName;
  bool result = false;
  cv::Mat workingImage;             // the camera image as gray (for the strip), may be empty
  QMap<QString, QVariant> inputs;   // what the host handed in, by key
  QMap<QString, QVariant> outputs;  // what the plug-in published, by key
  // The model self-test's verdict as result.json's "selfTest" holds it ("ok",
  // "reasons" or "error", "worstErrorDeg", "worstMargin", "minMargin"); empty
  // when none was made.
  QJsonObject selfTest;
};

// The ring of the polar strip and the two template rectangles (strip columns
// and rows, row 0 outer), from the run's inputs through the locator's own
// functions (circle choice, ring, template rectangles), so the report shows
// what the run used. Not valid without a valve circle, without an 8-bit gray
// working image, or when the driver would refuse the circles.
struct StripGeometry {
  bool valid = false;
  cv::Point centre;
  int inner = 0;
  int outer = 0;
  cv::Rect valveRect;  // empty in spoke-only mode
  cv::Rect spokeRect;
};
StripGeometry stripGeometry(const RunRecord& run);

// The strip's layout in stripView(): bands of this many columns, each followed
// by a gap of this many pixels holding its angle ticks, one every kStripTickColumns.
constexpr int kStripBandColumns = 1200;
constexpr int kStripBandGap = 18;
constexpr int kStripTickColumns = 300;

// The polar strip of a run in three bands of 1200 columns (0-119.9,
// 120-239.9, 240-359.9 degrees), 8-bit BGR, valve template framed magenta and
// spoke template cyan (a box cut by the seam or a band edge stays open there),
// angle ticks every 30 degrees under each band, labelled unless tickLabels is
// false (a caller that draws them at its own size). Empty when the geometry is
// not valid.
cv::Mat stripView(const RunRecord& run, const StripGeometry& geometry, bool tickLabels = true);

// Any matrix as 8-bit BGR: 8-bit data as it is, other depths stretched over
// their robust range (non-finite values shown black). Empty for matrices of
// other than 1 or 3 channels or more than two dimensions.
cv::Mat viewableBgr(const cv::Mat& m);

// The report as one CV_8UC3 picture, 1240 pixels wide: the display image with
// the report's own circles (valve magenta, spoke cyan, hub yellow), a pixel
// grid with coordinates and a legend; the numbers with their units;
// full-resolution crops around the valve and the spoke; the polar strip (or a
// note when no valve circle was given); templates enlarged, baseImage and
// weightMat made viewable.
cv::Mat renderRunReport(const RunRecord& run);

// renderRunReport() written atomically to `path` (PNG). False with the cause.
bool writeRunReport(const RunRecord& run, const QString& path, QString* error);

}  // namespace hubvalve
