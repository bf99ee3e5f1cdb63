// What hubvalve-find is asked to do: the model library, the images and, per
// image, an optional hub centre; from the command line or a JSON job file.
#pragma once

#include <QPointF>
#include <QString>
#include <QVector>

#include <optional>

namespace hubvalve {

struct FindRequest {
  QString imagePath;              // absolute
  QString name;                   // output folder of the image; see findRunName()
  std::optional<QPointF> centre;  // none: found in the image
};

struct FindJob {
  QString modelsPath;      // the library folder, absolute
  QString modelName;       // empty: recognise among the library
  QString backgroundPath;  // station background for every image; empty: the models' own
  QVector<FindRequest> requests;
};

// The explicit name, else the image file's name without its last extension.
QString findRunName(const FindRequest& request);

// Reads a job file (format in docs/find.md). Relative paths resolve against
// the file's folder. False with a one-line reason on an unreadable file, bad
// JSON, an unknown key, a value of the wrong type, no images, or two images
// sharing a name.
bool readFindJob(const QString& path, FindJob* job, QString* error);

}  // namespace hubvalve
