/*
 * Stores a taught run in two forms: a model folder in a library and an entry in a JSON job file.
 * Both take their name from `runName`, so saving under a known name replaces what was there. The
 * two savers work independently and report failure by returning false with a cause in `error`.
 */
#include "tools/teach/model_saving.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <vector>

#include "plugin/stored_background.h"
#include "tools/output/atomic_file.h"
#include "tools/output/run_folder.h"
#include "tools/run/run_output.h"

namespace hubvalve {

namespace {

QJsonObject jobEntry(const RunRequest& request) {
  QJsonObject entry = requestToJson(request);
  // Inserted after `requestToJson`, so these values win over any it wrote under the same keys. A
  // relative image path is resolved against the current directory.
  entry.insert(QStringLiteral("image"), QFileInfo(request.imagePath).absoluteFilePath());
  entry.insert(QStringLiteral("name"), runName(request));
  return entry;
}

// The images array with `entry` in place of the entry of its name, or added.
QJsonArray withEntry(QJsonArray images, const QJsonObject& entry) {
  const QString name = entry.value(QStringLiteral("name")).toString();
  for (int i = 0; i < images.size(); ++i) {
    const QJsonValue v = images.at(i);
    const QString existing =
        v.isObject() ? v.toObject().value(QStringLiteral("name")).toString() : QString();
    // Entries that are not objects or have no name never match and stay as they are. With entries
    // a and b, saving b replaces index 1, while saving c appends at index 2.
    if (!existing.isEmpty() && existing == name) {
      images.replace(i, entry);
      return images;
    }
  }
  images.append(entry);
  return images;
}

}  // namespace

bool saveTaughtModel(const QString& library, const TeachRunResult& run, const QJsonObject& selfTest,
                     QString* folder, QString* error) {
  const QString dir = QDir(library).absoluteFilePath(runName(run.request));
  // writeRunFiles builds the folder beside its place and swaps it in whole: a
  // reader of the library never sees half a model, or one model's templates
  // with another's numbers.
  OutputOptions options;
  options.groups |= kOutputReport;
  // An empty `selfTest` means no verdict was given, and the options then keep their default for NG
  // runs.
  if (!selfTest.isEmpty()) {
    options.selfTest = [selfTest](const QString&) { return selfTest; };
    options.keepNg = true;
  }
  const QJsonObject result = writeRunFiles(run.request, run.outcome, {}, dir, options);
  // Failure is known by the "error" key alone; `folder` is set only on success.
  if (result.contains(QStringLiteral("error"))) {
    *error = QStringLiteral("%1: %2").arg(dir, result.value(QStringLiteral("error")).toString());
    return false;
  }
  *folder = dir;
  return true;
}

bool saveJobEntry(const QString& path, const RunRequest& request, QString* error) {
  QJsonObject root;
  QFile existing(path);
  if (existing.exists()) {
    if (!existing.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("%1: %2").arg(path, existing.errorString());
      return false;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(existing.readAll(), &parse);
    // Unparsable text gives a document that is no object, so it is refused here too. An object
    // without "images" is accepted and gains the array below.
    if (!doc.isObject() || (doc.object().contains(QStringLiteral("images")) &&
                            !doc.object().value(QStringLiteral("images")).isArray())) {
      *error = QStringLiteral("%1: not a job file, left as it is").arg(path);
      return false;
    }
    root = doc.object();
  }
  // Only "images" is replaced, so other keys of the job file survive. For a new file the missing
  // value reads as an empty array, which leaves just this entry.
  root.insert(QStringLiteral("images"),
              withEntry(root.value(QStringLiteral("images")).toArray(), jobEntry(request)));
  return writeFileAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Indented), error);
}

}  // namespace hubvalve
