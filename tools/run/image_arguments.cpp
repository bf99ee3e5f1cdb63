/*
 * Turns the names on a command line into one list of image paths, in argument order, and stops at
 * the first folder that cannot be read or adds nothing.
 */
#include "tools/run/image_arguments.h"

#include <QDir>
#include <QFileInfo>

namespace hubvalve {

namespace {

bool isImageFile(const QFileInfo& info) {
  static const QStringList kSuffixes = {"png", "bmp", "jpg", "jpeg", "tif", "tiff"};
  // Lower-casing the suffix lets "A.BMP" match; isFile() keeps out a folder named like an image.
  return info.isFile() && kSuffixes.contains(info.suffix().toLower());
}

}  // namespace

bool expandImages(const QStringList& arguments, QStringList* images, QString* error) {
  for (const QString& argument : arguments) {
    const QFileInfo info(argument);
    if (argument == QLatin1String("-") || !info.isDir()) {
      *images << (argument == QLatin1String("-") ? argument : info.absoluteFilePath());
      continue;
    }
    // Qt lists an unreadable folder as empty: say which it is.
    if (!info.isReadable() || !info.isExecutable()) {
      *error = QStringLiteral("folder %1 cannot be read (permission denied)").arg(argument);
      return false;
    }
    const QFileInfoList entries = QDir(argument).entryInfoList(QDir::Files, QDir::Name);
    // *images may already hold paths from earlier arguments, so an empty folder shows only as an
    // unchanged count.
    const int before = images->size();
    for (const QFileInfo& entry : entries) {
      if (isImageFile(entry)) {
        *images << entry.absoluteFilePath();
      }
    }
    if (images->size() == before) {
      *error = QStringLiteral("no images (png, bmp, jpg, tif) in folder %1").arg(argument);
      return false;
    }
  }
  return true;
}

}  // namespace hubvalve
