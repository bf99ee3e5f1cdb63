// What the teach window shows of one plug-in run, made ready to paint.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

#include "tools/host/plugin_host.h"
#include "tools/report/run_report.h"
#include "tools/run/run_job.h"

namespace hubvalve {

// Images of one run (null where the run published nothing) and its numbers as
// "key: value" lines.
struct ResultViews {
  bool result = false;
  QStringList numbers;   // valveOffset, withinOffset, valveDis, valveWidth, the valve angle, ...
  QStringList warnings;  // the run's warning and critical log lines, and an exception's text
  QStringList notes;     // what the plug-in says of its mode on every run: information, not warning
  QImage valveTemplate, barTemplate;  // enlarged 4x without smoothing
  QImage strip;                       // three bands of 120 degrees, template rectangles framed
  QImage baseImage, weightMat;        // made viewable over their robust range
  StripGeometry ring;                 // where the strip was cut, for the image view
  double valveAngleDeg = 0.0;         // angle of valveOffset's column; valid with hasValveAngle
  bool hasValveAngle = false;
};

// Builds the views of a run that took `runMs`. Never fails: what cannot be
// shown stays null.
ResultViews makeResultViews(const RunRequest& request, const RunOutcome& outcome, double runMs);

// A BGR colour of the pictures (kValveColour, ...) as Qt takes it.
QColor qColourOf(const cv::Scalar& bgr);

// An 8-bit BGR or gray matrix as a QImage with its own pixels (null otherwise).
QImage toQImage(const cv::Mat& mat);

}  // namespace hubvalve
