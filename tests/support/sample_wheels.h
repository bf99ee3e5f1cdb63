// The bundled sample wheels with their ground truth, and the same wheels turned
// to other rotations on the unchanged station, for tests of the finder's users.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace hubvalve_test {

struct SampleWheel {
  QString name;  // also the model's name in the taught sample library
  cv::Mat gray;  // CV_8UC1
  cv::Point2d centre;
  double tyreRadius = 0;
  double valveAngleDeg = 0;
};

// Reads samples/truth.json and the images it names; empty on any failure.
inline std::vector<SampleWheel> loadSampleWheels(const QString& samplesDir) {
  QFile file(samplesDir + QStringLiteral("/truth.json"));
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  std::vector<SampleWheel> wheels;
  const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object()["wheels"].toArray();
  for (const QJsonValue& v : entries) {
    const QJsonObject w = v.toObject();
    SampleWheel wheel;
    const QString image = w["image"].toString();
    wheel.name = image.left(image.lastIndexOf('.'));
    wheel.gray = cv::imread((samplesDir + '/' + image).toStdString(), cv::IMREAD_GRAYSCALE);
    wheel.centre =
        cv::Point2d(w["centre"].toArray()[0].toDouble(), w["centre"].toArray()[1].toDouble());
    wheel.tyreRadius = w["tyreRadius"].toDouble();
    wheel.valveAngleDeg = w["valveAngleDeg"].toDouble();
    if (wheel.gray.empty()) {
      return {};
    }
    wheels.push_back(wheel);
  }
  return wheels;
}

// The wheel turned by `deg` counter-clockwise on screen about its centre, pasted
// back onto the station it stood on (the floor and rollers stay where they are).
inline cv::Mat turnedWheel(const SampleWheel& wheel, double deg) {
  // getRotationMatrix2D turns counter-clockwise on screen for a positive angle.
  const cv::Mat turn = cv::getRotationMatrix2D(
      cv::Point2f(static_cast<float>(wheel.centre.x), static_cast<float>(wheel.centre.y)), deg,
      1.0);
  cv::Mat turned;
  cv::warpAffine(wheel.gray, turned, turn, wheel.gray.size(), cv::INTER_CUBIC,
                 cv::BORDER_REPLICATE);
  cv::Mat disc = cv::Mat::zeros(wheel.gray.size(), CV_8UC1);
  cv::circle(disc, cv::Point(cvRound(wheel.centre.x), cvRound(wheel.centre.y)),
             cvRound(wheel.tyreRadius + 3.0), cv::Scalar(255), cv::FILLED);
  cv::Mat out = wheel.gray.clone();
  turned.copyTo(out, disc);
  return out;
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
