/*
 * Turns the named outputs and the log of one plug-in run into pictures and text lines.
 * makeResultViews fetches each matrix by key, makes it viewable and converts it to a QImage, which
 * unlike a QPixmap may be made off the interface thread. An output that is absent becomes a null
 * image or a "-" in the numbers, not an error. The order inside counts: the valve angle is set
 * before the number lines, which read it, and the ring before the strip cut from it.
 */
#include "tools/teach/result_views.h"

#include <QPointF>
#include <opencv2/imgproc.hpp>

#include "tools/run/run_checks.h"
#include "tools/run/run_output.h"

namespace hubvalve {

namespace {

constexpr int kTemplateZoom = 4;
constexpr int kStripColumns = 3600;

// A missing key yields an invalid QVariant, which cannot convert, so absent and wrongly typed
// outputs both come back as an empty matrix.
cv::Mat matOutput(const RunOutcome& outcome, const char* key) {
  const QVariant v = outcome.outputs.value(QLatin1String(key));
  return v.canConvert<cv::Mat>() ? v.value<cv::Mat>() : cv::Mat();
}

QImage templateView(const cv::Mat& mat) {
  const cv::Mat bgr = viewableBgr(mat);
  if (bgr.empty()) {
    // cv::resize throws on an empty source, so this return has to come first.
    return {};
  }
  cv::Mat zoomed;
  cv::resize(bgr, zoomed, cv::Size(), kTemplateZoom, kTemplateZoom, cv::INTER_NEAREST);
  return toQImage(zoomed);
}

QString numberText(const QVariant& v) {
  // A point needs its own case, since QVariant::toString gives an empty text for it.
  if (v.userType() == QMetaType::QPointF) {
    const QPointF p = v.toPointF();
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
  }
  if (v.userType() == QMetaType::Float || v.userType() == QMetaType::Double) {
    // Six significant digits hide the tail a float gains as a double: 0.1f prints as 0.1.
    return QString::number(v.toDouble(), 'g', 6);
  }
  return v.toString();
}

QStringList numberLines(const RunOutcome& outcome, double runMs, const ResultViews& views) {
  QStringList lines;
  const QMap<QString, QVariant>& out = outcome.outputs;
  for (const char* key : {"valveOffset", "withinOffset", "valveDis", "valveWidth", "center"}) {
    const QString k = QLatin1String(key);
    lines << QStringLiteral("%1: %2").arg(
        k, out.contains(k) ? numberText(out.value(k)) : QStringLiteral("-"));
  }
  if (views.hasValveAngle) {
    lines << QStringLiteral("valve angle: %1 deg").arg(views.valveAngleDeg, 0, 'f', 1);
  }
  lines << QStringLiteral("run: %1 ms").arg(runMs, 0, 'f', 1);
  return lines;
}

QStringList warningLines(const RunOutcome& outcome, QStringList* notes) {
  QStringList lines;
  for (const LogEntry& entry : outcome.log) {
    // Tested before the level, so a mode message goes to the notes even when it was logged as a
    // warning.
    if (isModeMessage(entry.text)) {
      *notes << entry.text;
      continue;
    }
    if (entry.level == QLatin1String("warning") || entry.level == QLatin1String("critical")) {
      lines << entry.text;
    }
  }
  if (!outcome.error.isEmpty()) {
    lines << QStringLiteral("exception: %1").arg(outcome.error);
  }
  return lines;
}

}  // namespace

QColor qColourOf(const cv::Scalar& bgr) {
  return QColor(static_cast<int>(bgr[2]), static_cast<int>(bgr[1]), static_cast<int>(bgr[0]));
}

QImage toQImage(const cv::Mat& mat) {
  if (mat.empty() || mat.depth() != CV_8U || mat.dims != 2) {
    return {};
  }
  if (mat.channels() == 1) {
    // The QImage only wraps the matrix's memory, with `step` covering padded rows; copy() gives it
    // pixels that outlive the matrix.
    return QImage(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step),
                  QImage::Format_Grayscale8)
        .copy();
  }
  if (mat.channels() == 3) {
    return QImage(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), QImage::Format_RGB888)
        .rgbSwapped();
  }
  return {};
}

ResultViews makeResultViews(const RunRequest& request, const RunOutcome& outcome, double runMs) {
  ResultViews views;
  views.result = outcome.result;
  views.valveTemplate = templateView(matOutput(outcome, "valveTemplate"));
  views.barTemplate = templateView(matOutput(outcome, "barTemplate"));
  views.baseImage = toQImage(viewableBgr(matOutput(outcome, "baseImage")));
  views.weightMat = toQImage(viewableBgr(matOutput(outcome, "weightMat")));
  if (outcome.outputs.contains(QStringLiteral("valveOffset"))) {
    const int offset = outcome.outputs.value(QStringLiteral("valveOffset")).toInt();
    // An offset of 900 gives 900 * 360 / 3600 = 90 degrees. The flag tells a real angle of 0 from
    // no offset at all.
    views.valveAngleDeg = offset * 360.0 / kStripColumns;
    views.hasValveAngle = true;
  }
  const RunRecord record = runRecordOf(request, outcome);
  // Without published numbers the ring would be made of zeros.
  views.ring = outcome.outputs.contains(QStringLiteral("valveDis")) ? stripGeometry(record)
                                                                    : StripGeometry{};
  if (views.ring.valid) {
    // The window labels the ticks itself, at a size that reads on screen.
    views.strip = toQImage(stripView(record, views.ring, false));
  }
  views.numbers = numberLines(outcome, runMs, views);
  views.warnings = warningLines(outcome, &views.notes);
  return views;
}

}  // namespace hubvalve
