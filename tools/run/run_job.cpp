#include "tools/run/run_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace hubvalve {

QString runName(const RunRequest& request) {
  return request.name.isEmpty() ? QFileInfo(request.imagePath).completeBaseName() : request.name;
}

namespace {

bool parseNumbers(const QString& text, int count, double* values) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != count) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    bool ok = false;
    values[i] = parts[i].trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(values[i])) {
      return false;
    }
  }
  return true;
}

bool fitsFloat(double v) {
  return std::fabs(v) <= std::numeric_limits<float>::max();
}

}  // namespace

bool parsePoint(const QString& text, QPointF* out) {
  double v[2];
  if (!parseNumbers(text, 2, v)) {
    return false;
  }
  *out = QPointF(v[0], v[1]);
  return true;
}

bool parseCircle(const QString& text, CircleArg* out) {
  double v[3];
  if (!parseNumbers(text, 3, v) || !fitsFloat(v[0]) || !fitsFloat(v[1]) || !fitsFloat(v[2])) {
    return false;
  }
  *out = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
  return true;
}

namespace {

// Finite numbers only: JSON has no NaN, but a huge literal parses to infinity.
bool jsonNumbers(const QJsonValue& value, int count, double* out) {
  const QJsonArray a = value.toArray();
  if (!value.isArray() || a.size() != count) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!a[i].isDouble() || !std::isfinite(a[i].toDouble())) {
      return false;
    }
    out[i] = a[i].toDouble();
  }
  return true;
}

bool jsonCircles(const QJsonValue& value, QVector<CircleArg>* out) {
  if (!value.isArray()) {
    return false;
  }
  out->clear();
  for (const QJsonValue& item : value.toArray()) {
    double v[3];
    if (!jsonNumbers(item, 3, v) || !fitsFloat(v[0]) || !fitsFloat(v[1]) || !fitsFloat(v[2])) {
      return false;
    }
    out->push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  }
  return true;
}

bool jsonInt(const QJsonValue& value, int* out) {
  const double v = value.toDouble();
  if (!value.isDouble() || v != std::trunc(v) || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max()) {
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

bool applyKey(const QString& key, const QJsonValue& value, RunRequest* request) {
  const struct {
    const char* key;
    int RunRequest::*field;
  } ints[] = {{"barNum", &RunRequest::barNum},
              {"flagCircle", &RunRequest::flagCircle},
              {"classify", &RunRequest::classify},
              {"backgroundId", &RunRequest::backgroundId},
              {"backgroundThresh", &RunRequest::backgroundThresh},
              {"ibackground", &RunRequest::ibackground}};
  for (const auto& entry : ints) {
    if (key == QLatin1String(entry.key)) {
      return jsonInt(value, &(request->*entry.field));
    }
  }
  if (key == QLatin1String("center")) {
    double v[2];
    if (!jsonNumbers(value, 2, v)) {
      return false;
    }
    request->center = QPointF(v[0], v[1]);
    return true;
  }
  if (key == QLatin1String("roi")) {
    return jsonCircles(value, &request->roi);
  }
  if (key == QLatin1String("barRoi")) {
    return jsonCircles(value, &request->barRoi);
  }
  return false;
}

const QSet<QString>& knownKeys() {
  static const QSet<QString> keys = {
      QStringLiteral("center"),       QStringLiteral("roi"),
      QStringLiteral("barRoi"),       QStringLiteral("barNum"),
      QStringLiteral("flagCircle"),   QStringLiteral("classify"),
      QStringLiteral("backgroundId"), QStringLiteral("backgroundThresh"),
      QStringLiteral("ibackground")};
  return keys;
}

// `where` names the object in messages ("defaults", "images[3]").
bool applyObject(const QJsonObject& object, const QString& where, RunRequest* request,
                 QString* error) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!knownKeys().contains(it.key())) {
      *error = QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key());
      return false;
    }
    if (!applyKey(it.key(), it.value(), request)) {
      *error = QStringLiteral("%1: bad value for \"%2\"").arg(where, it.key());
      return false;
    }
  }
  return true;
}

// The name becomes a folder under the output folder: nothing that leaves it.
bool isFolderName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

bool readImageEntry(const QJsonValue& entry, const QString& where, const QDir& base,
                    RunRequest* request, QString* error) {
  QJsonObject object;
  if (entry.isString()) {
    object.insert(QStringLiteral("image"), entry);
  } else if (entry.isObject()) {
    object = entry.toObject();
  } else {
    *error = QStringLiteral("%1: expected a path or an object").arg(where);
    return false;
  }
  const QJsonValue image = object.take(QStringLiteral("image"));
  const QJsonValue name = object.take(QStringLiteral("name"));
  if (!image.isString() || image.toString().isEmpty()) {
    *error = QStringLiteral("%1: \"image\" must be a non-empty path").arg(where);
    return false;
  }
  if (!name.isUndefined() && !isFolderName(name.toString())) {
    *error = QStringLiteral("%1: \"name\" must be a plain folder name").arg(where);
    return false;
  }
  request->imagePath = QDir::cleanPath(base.absoluteFilePath(image.toString()));
  request->name = name.toString();
  return applyObject(object, where, request, error);
}

bool readJobObject(const QJsonObject& root, const QDir& base, QVector<RunRequest>* runs,
                   QString* error) {
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (it.key() != QLatin1String("defaults") && it.key() != QLatin1String("images")) {
      *error = QStringLiteral("unknown key \"%1\"").arg(it.key());
      return false;
    }
  }
  RunRequest defaults;
  const QJsonValue shared = root.value(QStringLiteral("defaults"));
  if (!shared.isUndefined()) {
    if (!shared.isObject()) {
      *error = QStringLiteral("\"defaults\" must be an object");
      return false;
    }
    if (!applyObject(shared.toObject(), QStringLiteral("defaults"), &defaults, error)) {
      return false;
    }
  }
  const QJsonValue images = root.value(QStringLiteral("images"));
  if (!images.isArray() || images.toArray().isEmpty()) {
    *error = QStringLiteral("\"images\" must be a non-empty list");
    return false;
  }
  QSet<QString> names;
  const QJsonArray list = images.toArray();
  for (int i = 0; i < list.size(); ++i) {
    const QString where = QStringLiteral("images[%1]").arg(i);
    RunRequest request = defaults;
    if (!readImageEntry(list[i], where, base, &request, error)) {
      return false;
    }
    if (names.contains(runName(request))) {
      *error = QStringLiteral("%1: name \"%2\" used twice").arg(where, runName(request));
      return false;
    }
    names.insert(runName(request));
    runs->push_back(request);
  }
  return true;
}

}  // namespace

bool readJobFile(const QString& path, QVector<RunRequest>* runs, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read job file %1: %2").arg(path, file.errorString());
    return false;
  }
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString why =
        parseError.error != QJsonParseError::NoError
            ? QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
            : QStringLiteral("top level must be an object");
    *error = QStringLiteral("bad job file %1: %2").arg(path, why);
    return false;
  }
  QString why;
  runs->clear();
  if (!readJobObject(doc.object(), QFileInfo(path).absoluteDir(), runs, &why)) {
    *error = QStringLiteral("bad job file %1: %2").arg(path, why);
    return false;
  }
  return true;
}

void prepareHost(const RunRequest& request, const cv::Mat& image, SubstituteImageSource* source,
                 SubstituteParamChannel* channel) {
  source->record.id = request.backgroundId;
  source->record.name = runName(request);
  source->record.image = image;
  QMap<QString, QVariant>& in = channel->inputs;
  in.insert(QStringLiteral("ROI"), QVariant::fromValue(makeRoiData(request.roi, image.size())));
  in.insert(QStringLiteral("barROI"),
            QVariant::fromValue(makeRoiData(request.barRoi, image.size())));
  in.insert(QStringLiteral("barNum"), request.barNum);
  in.insert(QStringLiteral("flagCircle"), request.flagCircle);
  in.insert(QStringLiteral("backgroundThresh"), request.backgroundThresh);
  in.insert(QStringLiteral("ifClasify"), request.classify);
  in.insert(QStringLiteral("ibackground"), request.ibackground);
  if (request.center) {
    in.insert(QStringLiteral("center"), *request.center);
  }
}

double jsonFloat(float value) {
  char text[64];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text - 1, value);
  *end.ptr = '\0';
  return std::strtod(text, nullptr);
}

namespace {
QJsonArray circlesToJson(const QVector<CircleArg>& circles) {
  QJsonArray list;
  for (const CircleArg& c : circles) {
    list.append(QJsonArray{jsonFloat(c.x), jsonFloat(c.y), jsonFloat(c.r)});
  }
  return list;
}
}  // namespace

QJsonObject requestToJson(const RunRequest& request) {
  QJsonObject o;
  if (request.center) {
    o.insert(QStringLiteral("center"), QJsonArray{request.center->x(), request.center->y()});
  }
  o.insert(QStringLiteral("roi"), circlesToJson(request.roi));
  o.insert(QStringLiteral("barRoi"), circlesToJson(request.barRoi));
  o.insert(QStringLiteral("barNum"), request.barNum);
  o.insert(QStringLiteral("flagCircle"), request.flagCircle);
  o.insert(QStringLiteral("classify"), request.classify);
  o.insert(QStringLiteral("backgroundId"), request.backgroundId);
  o.insert(QStringLiteral("backgroundThresh"), request.backgroundThresh);
  o.insert(QStringLiteral("ibackground"), request.ibackground);
  return o;
}

}  // namespace hubvalve
