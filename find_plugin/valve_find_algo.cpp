#include "find_plugin/valve_find_algo.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMessageLogger>
#include <QPointF>
#include <QVariant>

#include <cmath>
#include <map>
#include <string>

#include "find_plugin/find_marks.h"
#include "find_plugin/find_schema.h"
#include "find_plugin/wheel_search.h"
#include "host/image_source.h"
#include "host/param_channel.h"
#include "plugin/channel_conversion.h"
#include "plugin/image_export.h"
#include "plugin/stored_background.h"

namespace {

void warn(const QString& text) {
  QMessageLogger().warning("hubvalve_find: %s", qUtf8Printable(text));
}

struct FindInputs {
  QPointF centre;
  QString modelDir;
  QString model;
};

FindInputs readInputs(IParamChannel& channel) {
  FindInputs in;
  in.centre = channel.getInput(QStringLiteral("center"), kParamPointF).toPointF();
  in.modelDir = channel.getInput(QStringLiteral("modelDir"), kParamString).toString();
  in.model = channel.getInput(QStringLiteral("model"), kParamString).toString();
  return in;
}

// The camera image as 8-bit gray, or empty with `why`.
cv::Mat grayOf(const HostImageRecord* record, QString* why) {
  cv::Mat gray;
  if (record == nullptr || record->image.empty()) {
    *why = QStringLiteral("no camera image");
    return gray;
  }
  const cv::Mat& image = record->image;
  if (image.dims != 2 || image.depth() != CV_8U) {
    *why = QStringLiteral("camera image is not a two-dimensional 8-bit image");
    return gray;
  }
  hubvalve::convertChannels(image, gray, hubvalve::ChannelConversion::ToGray);
  if (gray.empty()) {
    *why =
        QStringLiteral("camera image has %1 channels (1, 3 or 4 are read)").arg(image.channels());
  }
  return gray;
}

// Where the host program lives: relative library paths and stored backgrounds
// start there. Empty without an application object.
QString applicationDir() {
  return QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath()
                                                 : QString();
}

QString libraryPath(const QString& modelDir, QString* why) {
  if (modelDir.isEmpty()) {
    *why = QStringLiteral("modelDir is empty");
    return QString();
  }
  if (QDir::isAbsolutePath(modelDir)) {
    return QDir::cleanPath(modelDir);
  }
  const QString base = applicationDir();
  if (base.isEmpty()) {
    *why = QStringLiteral("relative modelDir %1 but no host program folder").arg(modelDir);
    return QString();
  }
  return QDir::cleanPath(QDir(base).filePath(modelDir));
}

// The centre to search around: none for (0, 0), else it must be a point of the image.
bool centreOf(const QPointF& centre, cv::Size size, std::optional<cv::Point2d>* out, QString* why) {
  if (centre.x() == 0.0 && centre.y() == 0.0) {
    out->reset();
    return true;
  }
  if (!std::isfinite(centre.x()) || !std::isfinite(centre.y()) || centre.x() < 0.0 ||
      centre.y() < 0.0 || centre.x() > size.width - 1 || centre.y() > size.height - 1) {
    *why = QStringLiteral("center %1,%2 lies off the %3x%4 image")
               .arg(centre.x())
               .arg(centre.y())
               .arg(size.width)
               .arg(size.height);
    return false;
  }
  *out = cv::Point2d(centre.x(), centre.y());
  return true;
}

// Stored station backgrounds of this run by id, read as the teaching plug-in
// reads them; a missing file is no background.
class RunBackgrounds {
 public:
  explicit RunBackgrounds(const cv::Mat& gray) : gray_(gray) {}
  cv::Mat operator()(const hubvalve::TaughtModel& model) {
    if (model.backgroundId <= 0) {
      return cv::Mat();
    }
    auto it = read_.find(model.backgroundId);
    if (it == read_.end()) {
      const QString path = hubvalve::storedBackgroundPath(applicationDir(), model.backgroundId);
      cv::Mat background = path.isEmpty() ? cv::Mat()
                                          : hubvalve::readStoredBackground(
                                                path, 16 * static_cast<qint64>(gray_.total()));
      if (background.size() != gray_.size()) {
        background.release();
      }
      it = read_.emplace(model.backgroundId, background).first;
    }
    return it->second;
  }

 private:
  cv::Mat gray_;
  std::map<int, cv::Mat> read_;
};

void publish(IParamChannel& channel, const char* key, const QVariant& value) {
  channel.setOutput(QString::fromLatin1(key), value);
}

int stripColumnOf(double valveColumn) {
  int column = static_cast<int>(std::lround(valveColumn));  // finite, 0..3600 from the finder
  return column >= 3600 ? column - 3600 : column;
}

void publishFind(IParamChannel& channel, const cv::Mat& gray, const hubvalve::ModelLibrary& library,
                 const hubvalve::WheelSearchResult& result, const QPointF& givenCentre) {
  const hubvalve::CandidateFind* best = result.best ? &result.candidates[*result.best] : nullptr;
  const bool known = result.model.has_value();
  hubvalve::FindMarks marks;
  marks.centre = best ? best->find.centre : cv::Point2d(givenCentre.x(), givenCentre.y());
  marks.valveFound = known;
  QString name;
  double score = best ? best->find.score : 0.0;
  if (known) {
    const hubvalve::TaughtModel& model = library.matchers[*result.model].model();
    name = QString::fromStdString(model.name);
    marks.valvePoint = best->find.valvePoint;
    marks.valveRadiusPx = model.valveRadius;
    marks.label = model.name;
  } else {
    marks.label = "unknown";
  }
  cv::Mat display;
  hubvalve::convertChannels(gray, display, hubvalve::ChannelConversion::ToBgr);
  hubvalve::drawFindMarks(display, marks);

  publish(channel, "model", QVariant(name));
  publish(channel, "score", QVariant(score));
  publish(channel, "valveOffset",
          QVariant(known ? stripColumnOf(best->find.valveColumn) : hubvalve::kNoValveOffset));
  publish(channel, "valveAngle",
          QVariant(known ? best->find.valveAngleDeg : hubvalve::kNoValveAngle));
  publish(channel, "valvePoint",
          QVariant(known ? QPointF(best->find.valvePoint.x, best->find.valvePoint.y)
                         : QPointF(-1.0, -1.0)));
  publish(channel, "center", QVariant(QPointF(marks.centre.x, marks.centre.y)));
  // rgbSwapped gives the image its own pixels, so it outlives the display matrix.
  publish(channel, "image", QVariant::fromValue(QCV::cvMatToQImage(display, false, true)));
}

}  // namespace

bool ValveFindAlgo::run(IImageSource* source, IParamChannel* channel) {
  if (source == nullptr || channel == nullptr) {
    warn(QStringLiteral("no image source or parameter channel"));
    return false;
  }
  const FindInputs in = readInputs(*channel);
  QString why;
  const cv::Mat gray = grayOf(source->imageRecord(), &why);
  std::optional<cv::Point2d> centre;
  const QString path = gray.empty() ? QString() : libraryPath(in.modelDir, &why);
  if (gray.empty() || path.isEmpty() || !centreOf(in.centre, gray.size(), &centre, &why)) {
    warn(why);
    return false;
  }
  bool reloaded = false;
  const std::shared_ptr<const hubvalve::ModelLibrary> library = library_.get(path, &reloaded, &why);
  if (!library) {
    warn(why);
    return false;
  }
  if (reloaded) {
    for (const std::string& refused : library->refused) {
      warn(QStringLiteral("model refused: %1").arg(QString::fromStdString(refused)));
    }
  }
  if (library->matchers.empty()) {
    warn(QStringLiteral("model library %1 holds no usable model").arg(path));
    return false;
  }
  hubvalve::WheelSearchOptions options;
  options.modelName = in.model.toStdString();
  options.centre = centre;
  RunBackgrounds backgrounds(gray);
  options.background = std::ref(backgrounds);
  hubvalve::WheelSearchResult result;
  std::string searchWhy;
  if (!hubvalve::searchWheel(gray, library->matchers, options, result, searchWhy)) {
    warn(QString::fromStdString(searchWhy));
    return false;
  }
  if (!result.model && !result.candidates.empty() && !result.candidates.front().found) {
    warn(QStringLiteral("no model located a valve: %1")
             .arg(QString::fromStdString(result.candidates.front().why)));
  }
  publishFind(*channel, gray, *library, result, in.centre);
  return true;
}
