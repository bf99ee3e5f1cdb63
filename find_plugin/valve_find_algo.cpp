#include "find_plugin/valve_find_algo.h"

#include <QDir>
#include <QImage>
#include <QMessageLogger>
#include <QPointF>
#include <QVariant>

#include <cmath>
#include <exception>
#include <new>
#include <string>

#include "find_plugin/find_marks.h"
#include "find_plugin/find_schema.h"
#include "find_plugin/wheel_search.h"
#include "finder/store/printable_text.h"
#include "host/image_source.h"
#include "host/param_channel.h"
#include "plugin/channel_conversion.h"
#include "plugin/image_export.h"
#include "plugin/stored_background.h"

namespace {

void warn(const QString& text) {
  QMessageLogger().warning("hubvalve_find: %s", qUtf8Printable(hubvalve::printableLine(text)));
}

struct FindInputs {
  QPointF centre;
  QString modelDir;
  QString model;
  double scaleTolerance = 0;
  int maxModels = 0;
};

// Longest `model` and `modelDir` inputs read: a folder name and a path as file systems allow them.
constexpr int kMaxModelNameChars = 255;
constexpr int kMaxModelDirChars = 4096;

FindInputs readInputs(IParamChannel& channel) {
  FindInputs in;
  in.centre = channel.getInput(QStringLiteral("center"), kParamPointF).toPointF();
  in.modelDir = channel.getInput(QStringLiteral("modelDir"), kParamString).toString();
  in.model = channel.getInput(QStringLiteral("model"), kParamString).toString();
  in.scaleTolerance = channel.getInput(QStringLiteral("scaleTolerance"), kParamDouble).toDouble();
  in.maxModels = channel.getInput(QStringLiteral("maxModels"), kParamInt).toInt();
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
  return hubvalve::hostProgramDir();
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

// The stored background of the model's teach run, read as the teaching plug-in
// reads it; empty when there is none of this image's size.
cv::Mat storedBackgroundOf(const hubvalve::TaughtModel& model, const cv::Mat& gray) {
  const QString path = model.backgroundId > 0
                           ? hubvalve::storedBackgroundPath(applicationDir(), model.backgroundId)
                           : QString();
  if (path.isEmpty()) {
    return cv::Mat();
  }
  cv::Mat background = hubvalve::readStoredBackground(path, 16 * static_cast<qint64>(gray.total()));
  return background.size() == gray.size() ? background : cv::Mat();
}

void publish(IParamChannel& channel, const char* key, const QVariant& value) {
  channel.setOutput(QString::fromLatin1(key), value);
}

// The verdict outputs, appended after the find's own.
void publishVerdict(IParamChannel& channel, bool found, const std::string& reason, double margin) {
  publish(
      channel, "verdict",
      QVariant(QString::fromLatin1(found ? hubvalve::kVerdictFound : hubvalve::kVerdictNotFound)));
  publish(channel, "why", QVariant(found ? QString() : QString::fromStdString(reason)));
  publish(channel, "margin", QVariant(found ? margin : hubvalve::kNoMargin));
}

int stripColumnOf(double valveColumn) {
  int column = static_cast<int>(std::lround(valveColumn));  // finite, 0..3600 from the finder
  return column >= 3600 ? column - 3600 : column;
}

// False, publishing nothing, when there is no memory for the display image.
bool publishFind(IParamChannel& channel, const cv::Mat& gray, const hubvalve::ModelLibrary& library,
                 const hubvalve::WheelSearchResult& result, const QPointF& givenCentre) {
  // Only a found verdict publishes a valve; a type known without a clear valve keeps its name.
  const bool found = result.found && result.find.has_value();
  hubvalve::FindMarks marks;
  marks.centre = result.find ? result.find->centre : cv::Point2d(givenCentre.x(), givenCentre.y());
  marks.valveFound = found;
  QString name;
  if (result.modelIndex >= 0) {
    const hubvalve::TaughtModel& model = library.model(result.modelIndex);
    name = QString::fromStdString(model.name);
    marks.label = found ? model.name : model.name + ": " + result.reason;
  } else {
    marks.label = "not found: " + result.reason;
  }
  if (found) {
    marks.valvePoint = result.find->valvePoint;
    marks.valveRadiusPx = library.model(result.modelIndex).valveRadius;
  }
  cv::Mat display;
  hubvalve::convertChannels(gray, display, hubvalve::ChannelConversion::ToBgr);
  hubvalve::drawFindMarks(display, marks);
  // With red and blue swapped the image has pixels of its own, so it outlives the display matrix.
  const QImage image = QCV::cvMatToQImage(display, false, true);
  if (image.isNull()) {
    warn(QStringLiteral("no memory for the %1x%2 display image").arg(gray.cols).arg(gray.rows));
    return false;
  }

  publish(channel, "model", QVariant(name));
  publish(channel, "score", QVariant(result.bestIndex >= 0 ? result.score : 0.0));
  publish(channel, "valveOffset",
          QVariant(found ? stripColumnOf(result.find->valveColumn) : hubvalve::kNoValveOffset));
  publish(channel, "valveAngle",
          QVariant(found ? result.find->valveAngleDeg : hubvalve::kNoValveAngle));
  publish(channel, "valvePoint",
          QVariant(found ? QPointF(result.find->valvePoint.x, result.find->valvePoint.y)
                         : QPointF(-1.0, -1.0)));
  publish(channel, "center", QVariant(QPointF(marks.centre.x, marks.centre.y)));
  publish(channel, "image", QVariant::fromValue(image));
  publishVerdict(channel, found, result.reason, result.margin);
  publish(channel, "scale", QVariant(result.find || result.recognised ? result.scale : 1.0));
  const hubvalve::TypeCheck& check = result.typeCheck;
  publish(channel, "typeCheck",
          QVariant(!check.judged  ? QString()
                   : check.agrees ? QStringLiteral("agrees")
                                  : QString::fromStdString(check.reason)));
  publish(channel, "typeScore", QVariant(check.judged ? check.score : -1.0));
  return true;
}

}  // namespace

cv::Size ValveFindAlgo::lastLeftOutSize(cv::Size size) {
  std::lock_guard<std::mutex> lock(sizeMutex_);
  const cv::Size last = lastImageSize_;
  lastImageSize_ = size;
  return last;
}

bool ValveFindAlgo::run(IImageSource* source, IParamChannel* channel) {
  // A buffer that cannot be had (a large image under a memory limit) throws
  // from deep inside OpenCV or the standard library: a failed run with a
  // warning, never an exception through the host's call.
  try {
    return runSteps(source, channel);
  } catch (const std::bad_alloc&) {
    warn(QStringLiteral("out of memory"));
  } catch (const cv::Exception& e) {
    warn(e.code == cv::Error::StsNoMem
             ? QStringLiteral("out of memory: %1").arg(QString::fromStdString(e.err))
             : QStringLiteral("run failed: %1").arg(QString::fromStdString(e.err)));
  } catch (const std::exception& e) {
    warn(QStringLiteral("run failed: %1").arg(QString::fromLocal8Bit(e.what()).simplified()));
  }
  return false;
}

bool ValveFindAlgo::runSteps(IImageSource* source, IParamChannel* channel) {
  if (source == nullptr || channel == nullptr) {
    warn(QStringLiteral("no image source or parameter channel"));
    return false;
  }
  // A refused run publishes nothing: the host sees the failed run itself.
  const auto refuse = [](const QString& cause) {
    warn(cause);
    return false;
  };
  const FindInputs in = readInputs(*channel);
  // A name or path beyond these is no model's: refused before it is repeated into the log.
  if (in.model.size() > kMaxModelNameChars || in.modelDir.size() > kMaxModelDirChars) {
    const bool name = in.model.size() > kMaxModelNameChars;
    return refuse(QStringLiteral("%1 input of %2 characters, more than %3")
                      .arg(name ? QStringLiteral("model") : QStringLiteral("modelDir"))
                      .arg(name ? in.model.size() : in.modelDir.size())
                      .arg(name ? kMaxModelNameChars : kMaxModelDirChars));
  }
  QString why;
  const cv::Mat gray = grayOf(source->imageRecord(), &why);
  std::optional<cv::Point2d> centre;
  const QString path = gray.empty() ? QString() : libraryPath(in.modelDir, &why);
  if (gray.empty() || path.isEmpty() || !centreOf(in.centre, gray.size(), &centre, &why)) {
    return refuse(why);
  }
  bool reloaded = false;
  if (in.maxModels < 0 || in.maxModels > hubvalve::kLargestModelCap) {
    warn(QStringLiteral("maxModels %1 is not in [0, %2]: %3 used")
             .arg(in.maxModels)
             .arg(hubvalve::kLargestModelCap)
             .arg(hubvalve::kMaxLibraryModels));
  }
  const int maxModels = in.maxModels > 0 && in.maxModels <= hubvalve::kLargestModelCap
                            ? in.maxModels
                            : hubvalve::kMaxLibraryModels;
  const std::shared_ptr<const hubvalve::LoadedLibrary> loaded =
      library_.get(path, &reloaded, &why, maxModels);
  if (!loaded) {
    return refuse(why);
  }
  const hubvalve::ModelLibrary& library = loaded->library;
  if (reloaded) {
    for (const std::string& refused : loaded->refused) {
      warn(QStringLiteral("model refused: %1").arg(QString::fromStdString(refused)));
    }
    for (const std::string& line : library.warnings()) {
      warn(QStringLiteral("model not recognisable: %1").arg(QString::fromStdString(line)));
    }
    for (int i = 0; i < library.size(); ++i) {
      const std::string& ng = library.model(i).selfTestNg;
      if (!ng.empty()) {
        warn(QStringLiteral("model %1 was saved with a self-test NG: %2")
                 .arg(QString::fromStdString(library.model(i).name), QString::fromStdString(ng)));
      }
    }
  }
  if (library.size() == 0) {
    return refuse(QStringLiteral("model library %1 holds no usable model").arg(path));
  }
  hubvalve::WheelSearchOptions options;
  options.modelName = in.model.toStdString();
  options.centre = centre;
  options.scaleTolerance =
      in.scaleTolerance > 0.0 && in.scaleTolerance <= hubvalve::kMaxFindScaleTolerance
          ? in.scaleTolerance
          : hubvalve::kDefaultFindScaleTolerance;
  if (in.scaleTolerance != 0.0 && *options.scaleTolerance != in.scaleTolerance) {
    warn(QStringLiteral("scaleTolerance %1 is not in (0, %2]: %3 used")
             .arg(in.scaleTolerance)
             .arg(hubvalve::kMaxFindScaleTolerance)
             .arg(hubvalve::kDefaultFindScaleTolerance));
  }
  const int backgroundModel = hubvalve::backgroundModelIndex(library, options.modelName);
  if (backgroundModel >= 0) {
    options.background = storedBackgroundOf(library.model(backgroundModel), gray);
  }
  hubvalve::WheelSearchResult result;
  std::string searchWhy;
  if (!hubvalve::searchWheel(gray, library, options, result, searchWhy)) {
    return refuse(QString::fromStdString(searchWhy));
  }
  if (reloaded || gray.size() != lastLeftOutSize(gray.size())) {
    for (const std::string& line : result.leftOut) {
      warn(QString::fromStdString(line));
    }
  }
  if (!result.found) {
    // Not found is an answer, not a failure; the cause goes to the log.
    // The cause names model folders, which may hold any character: one printable line.
    QMessageLogger().info("hubvalve_find: not found (%s): %s", result.reason.c_str(),
                          hubvalve::printableLine(result.why).c_str());
  }
  return publishFind(*channel, gray, library, result, in.centre);
}
