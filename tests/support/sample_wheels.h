// The sample wheels turned to other rotations (build/samples/views, made by
// hubvalve-sample-views) with their ground truth, for tests of the finder's users.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <vector>

namespace hubvalve_test {

struct SampleView {
  QString file;   // absolute path
  QString model;  // the taught sample model of this wheel
  cv::Mat gray;   // CV_8UC1
  cv::Point2d centre;
  double valveAngleDeg = 0;
  cv::Point2d valvePoint;
};

inline cv::Point2d pointOf(const QJsonValue& v) {
  return {v.toArray().at(0).toDouble(), v.toArray().at(1).toDouble()};
}

// Reads <viewsDir>/truth.json and the images it names; empty on any failure.
inline std::vector<SampleView> loadSampleViews(const QString& viewsDir) {
  QFile file(viewsDir + QStringLiteral("/truth.json"));
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  std::vector<SampleView> views;
  for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).object()["views"].toArray()) {
    const QJsonObject o = v.toObject();
    SampleView view;
    view.file = viewsDir + '/' + o["image"].toString();
    view.model = o["model"].toString();
    view.gray = cv::imread(view.file.toStdString(), cv::IMREAD_GRAYSCALE);
    view.centre = pointOf(o["centre"]);
    view.valveAngleDeg = o["valveAngleDeg"].toDouble();
    view.valvePoint = pointOf(o["valvePoint"]);
    if (view.gray.empty()) {
      return {};
    }
    views.push_back(view);
  }
  return views;
}

// Angle difference a - b folded into (-180, 180].
inline double angleDiffDeg(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d <= -180.0) {
    d += 360.0;
  } else if (d > 180.0) {
    d -= 360.0;
  }
  return d;
}

}  // namespace hubvalve_test
