/*
 * Reads a JSON job file into a FindJob: the model library, an optional model, background and
 * common centre, and the list of images. The top level is read before the images, because an image
 * takes the common centre unless it brings its own. The first fault ends the reading with one
 * message, and the job may then be partly filled.
 */
#include "tools/find/find_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <optional>

#include "tools/output/image_file.h"

namespace hubvalve {

namespace {

// Returns true for a fault, the reverse of the read functions below, so callers join it to their
// negated results. Refusing strange keys catches slips such as "centre" for "center", which would
// otherwise be ignored.
bool unknownKey(const QJsonObject& object, const QStringList& known, const QString& where,
                QString* error) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!known.contains(it.key())) {
      *error = QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key());
      return true;
    }
  }
  return false;
}

bool readString(const QJsonObject& object, const char* key, const QString& where, QString* out,
                QString* error) {
  const QJsonValue value = object.value(QLatin1String(key));
  // A missing key succeeds and leaves the output as it was. A JSON null is not the same as missing
  // and is refused below.
  if (value.isUndefined()) {
    return true;
  }
  if (!value.isString() || value.toString().isEmpty()) {
    *error = QStringLiteral("%1: \"%2\" must be a non-empty string").arg(where, key);
    return false;
  }
  *out = value.toString();
  return true;
}

bool readCentre(const QJsonObject& object, const QString& where, std::optional<QPointF>* out,
                QString* error) {
  const QJsonValue value = object.value(QStringLiteral("center"));
  if (value.isUndefined()) {
    return true;
  }
  // toArray gives an empty array for any other type, so the size can be tested without a crash.
  const QJsonArray xy = value.toArray();
  if (!value.isArray() || xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble()) {
    *error = QStringLiteral("%1: \"center\" must be [x, y]").arg(where);
    return false;
  }
  *out = QPointF(xy[0].toDouble(), xy[1].toDouble());
  return true;
}

bool readImage(const QJsonValue& entry, const QDir& base, const std::optional<QPointF>& centre,
               int index, FindRequest* request, QString* error) {
  const QString where = QStringLiteral("images[%1]").arg(index);
  QString image;
  // Set first so that readCentre, which leaves its output alone when the key is missing, overrides
  // it only for an image with its own centre.
  request->centre = centre;
  if (entry.isString()) {
    image = entry.toString();
  } else if (entry.isObject()) {
    const QJsonObject object = entry.toObject();
    if (unknownKey(object, {"image", "name", "center"}, where, error) ||
        !readString(object, "image", where, &image, error) ||
        !readString(object, "name", where, &request->name, error) ||
        !readCentre(object, where, &request->centre, error)) {
      return false;
    }
  }
  // One test for three cases: an empty string, an object without "image", and an entry that is
  // neither string nor object, such as a number.
  if (image.isEmpty()) {
    *error = QStringLiteral("%1: an image path or {\"image\": ...} is needed").arg(where);
    return false;
  }
  request->imagePath = QDir::cleanPath(base.absoluteFilePath(image));
  return true;
}

}  // namespace

QString findRunName(const FindRequest& request) {
  // completeBaseName drops only the last suffix, so wheel.1.png is named "wheel.1".
  return request.name.isEmpty() ? QFileInfo(request.imagePath).completeBaseName() : request.name;
}

bool readFindJob(const QString& path, FindJob* job, QString* error) {
  QString cause;
  const std::optional<QByteArray> bytes = readCommandLineFile(path, kMaxJobFileBytes, &cause);
  if (!bytes) {
    *error = QStringLiteral("cannot read job file %1: %2").arg(path, cause);
    return false;
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
  // A parse error leaves a null document, so this covers broken JSON as well as a valid top level
  // that is a list.
  if (!document.isObject()) {
    *error = QStringLiteral("job file %1 is not a JSON object: %2")
                 .arg(path, parseError.error != QJsonParseError::NoError
                                ? parseError.errorString()
                                : QStringLiteral("top level is no object"));
    return false;
  }
  const QJsonObject top = document.object();
  const QString where = QFileInfo(path).fileName();
  const QDir base = QFileInfo(path).absoluteDir();
  QString models, background;
  std::optional<QPointF> centre;
  if (unknownKey(top, {"models", "model", "background", "center", "images"}, where, error) ||
      !readString(top, "models", where, &models, error) ||
      !readString(top, "model", where, &job->modelName, error) ||
      !readString(top, "background", where, &background, error) ||
      !readCentre(top, where, &centre, error)) {
    return false;
  }
  if (!models.isEmpty()) {
    job->modelsPath = QDir::cleanPath(base.absoluteFilePath(models));
  }
  if (!background.isEmpty()) {
    job->backgroundPath = QDir::cleanPath(base.absoluteFilePath(background));
  }
  const QJsonArray images = top.value(QStringLiteral("images")).toArray();
  if (images.isEmpty()) {
    *error = QStringLiteral("%1: \"images\" must be a non-empty list").arg(where);
    return false;
  }
  QSet<QString> names;
  for (int i = 0; i < images.size(); ++i) {
    FindRequest request;
    if (!readImage(images[i], base, centre, i, &request, error)) {
      return false;
    }
    const QString name = findRunName(request);
    // Refused here whether or not files will be written, unlike images given on the command line.
    if (names.contains(name)) {
      *error = QStringLiteral("%1: two images named \"%2\"").arg(where, name);
      return false;
    }
    names.insert(name);
    job->requests.push_back(request);
  }
  return true;
}

}  // namespace hubvalve
