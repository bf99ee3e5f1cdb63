/*
 * Reads a JSON job into a list of RunRequests, stopping at the first problem. readJobFile loads
 * and parses the bytes, then readJobObject fills one request from "defaults" and starts each image
 * entry from a copy of it, so an entry's own keys override the shared ones. readImageEntry takes
 * out the keys that describe the image and leaves the rest to applyObject, which looks them up in
 * the same table as the flags. The inner functions report the place and cause, and readJobFile
 * adds the job's path in front.
 */
#include "tools/run/run_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>
#include <cstdio>
#include <optional>

#include "finder/store/taught_view.h"
#include "tools/output/image_file.h"

namespace hubvalve {

// Both kinds of slash are refused on every platform, and so is an empty name, which would mean the
// output folder itself. Dots within a name are fine: "w.1" passes, ".." does not.
bool isFolderName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

namespace {

// `where` names the object in messages ("defaults", "images[3]").
bool applyObject(const QJsonObject& object, const QString& where, RunRequest* request,
                 QString* error) {
  // A key outside the input table is an error, so a misspelt one is not silently ignored. This
  // also bars "image", "name" and "views" from "defaults". Values applied before the bad one stay
  // in the request.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const RunInput* input = inputByJsonKey(it.key());
    if (!input) {
      *error = QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key());
      return false;
    }
    if (!applyJsonValue(*input, it.value(), request)) {
      *error = QStringLiteral("%1: bad value for \"%2\"").arg(where, it.key());
      return false;
    }
  }
  return true;
}

// "views": [{"image": path, "center": [x, y], "valveAngle": degrees}, ...].
bool readViews(const QJsonValue& value, const QString& where, const QDir& base, RunRequest* request,
               QString* error) {
  const QJsonArray list = value.toArray();
  // toArray gives an empty list for a value of another type, so isArray is needed to tell a wrong
  // type from a valid [].
  if (!value.isArray() || list.size() > kMaxTaughtViews) {
    *error = QStringLiteral("%1: \"views\" must be a list of at most %2 views")
                 .arg(where)
                 .arg(kMaxTaughtViews);
    return false;
  }
  for (int i = 0; i < list.size(); ++i) {
    const QString at = QStringLiteral("%1.views[%2]").arg(where).arg(i);
    const QJsonObject o = list[i].toObject();
    const QJsonArray centre = o.value(QStringLiteral("center")).toArray();
    const QJsonValue angle = o.value(QStringLiteral("valveAngle"));
    // Exactly three members, with the three wanted ones checked by type, leaves no room for an
    // unknown key.
    if (!list[i].isObject() || o.size() != 3 || !o.value(QStringLiteral("image")).isString() ||
        o.value(QStringLiteral("image")).toString().isEmpty() || centre.size() != 2 ||
        !centre[0].isDouble() || !centre[1].isDouble() || !angle.isDouble() ||
        !std::isfinite(centre[0].toDouble()) || !std::isfinite(centre[1].toDouble()) ||
        !std::isfinite(angle.toDouble())) {
      *error = QStringLiteral("%1: want {\"image\", \"center\": [x, y], \"valveAngle\"}").arg(at);
      return false;
    }
    // absoluteFilePath keeps an absolute path and puts `base` before a relative one, and cleanPath
    // then resolves the dots: "../v.png" under /jobs/a becomes /jobs/v.png.
    request->views.push_back(
        {QDir::cleanPath(base.absoluteFilePath(o.value(QStringLiteral("image")).toString())),
         QPointF(centre[0].toDouble(), centre[1].toDouble()), angle.toDouble()});
  }
  return true;
}

bool readImageEntry(const QJsonValue& entry, const QString& where, const QDir& base,
                    RunRequest* request, QString* error) {
  QJsonObject object;
  // A bare path is shorthand for an object holding just "image", so both forms pass through the
  // same checks below.
  if (entry.isString()) {
    object.insert(QStringLiteral("image"), entry);
  } else if (entry.isObject()) {
    object = entry.toObject();
  } else {
    *error = QStringLiteral("%1: expected a path or an object").arg(where);
    return false;
  }
  // take removes the key and returns Undefined when it is absent. These three have to be gone
  // before applyObject runs, which would refuse them as unknown.
  const QJsonValue image = object.take(QStringLiteral("image"));
  const QJsonValue name = object.take(QStringLiteral("name"));
  const QJsonValue views = object.take(QStringLiteral("views"));
  if (!views.isUndefined() && !readViews(views, where, base, request, error)) {
    return false;
  }
  if (!image.isString() || image.toString().isEmpty()) {
    *error = QStringLiteral("%1: \"image\" must be a non-empty path").arg(where);
    return false;
  }
  // toString gives an empty string for a value that is not a string, and isFolderName refuses
  // that, so "name": 5 fails here too.
  if (!name.isUndefined() && !isFolderName(name.toString())) {
    *error = QStringLiteral("%1: \"name\" must be a plain folder name").arg(where);
    return false;
  }
  // Since the path is made absolute, "-" in a job names a file called "-" in the base folder, not
  // stdin.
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
    // Runs sharing a name would share an output folder. Names derived from the path count as well:
    // a/w.bmp and b/w.bmp both give "w", so one of them needs an explicit "name".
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
  const bool fromStdin = path == QLatin1String("-");
  QString cause;
  const std::optional<QByteArray> bytes = readCommandLineFile(path, kMaxJobFileBytes, &cause);
  if (!bytes) {
    *error = QStringLiteral("cannot read job file %1: %2").arg(path, cause);
    return false;
  }
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString why =
        parseError.error != QJsonParseError::NoError
            ? QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
            : QStringLiteral("top level must be an object");
    *error = QStringLiteral("bad job file %1: %2").arg(path, why);
    return false;
  }
  QString why;
  // The list is cleared once the JSON has parsed: a read or syntax error leaves the caller's list
  // untouched, while a later error leaves the runs accepted so far.
  runs->clear();
  if (!readJobObject(doc.object(), fromStdin ? QDir::current() : QFileInfo(path).absoluteDir(),
                     runs, &why)) {
    *error = QStringLiteral("bad job file %1: %2").arg(path, why);
    return false;
  }
  return true;
}

}  // namespace hubvalve
