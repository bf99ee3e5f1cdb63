#include "plugin/stored_background.h"

#include "plugin/bmp_gray_reader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageLogger>

#include <algorithm>
#include <exception>
#include <mutex>

namespace hubvalve {
namespace {

// Eight bytes a pixel (16-bit RGBA) twice over, and never less than a few tens
// of megabytes, so every image file of an allowed size is read.
constexpr qint64 kBytesPerPixel = 16;
constexpr qint64 kMinReadableBytes = qint64(64) << 20;

}  // namespace

QString hostProgramDir() {
  static std::mutex mutex;
  static QString known;
  std::lock_guard<std::mutex> lock(mutex);
  if (known.isEmpty() && QCoreApplication::instance() != nullptr) {
    known = QCoreApplication::applicationDirPath();
  }
  return known;
}

QString storedBackgroundPath(const QString& applicationDir, int id) {
  if (applicationDir.isEmpty()) {
    return QString();
  }
  return QDir(applicationDir).filePath(QStringLiteral("backGround/%1.BMP").arg(id));
}

cv::Mat readStoredBackground(const QString& path, qint64 maxPixels) {
  // Through Qt, which takes any path the platform can name (an install folder
  // with non-ASCII characters on Windows too); the header is parsed once.
  // Only a regular file (or a link to one): a named pipe in its place would
  // block the open for ever, a device would read without end.
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.isSequential()) {
    return cv::Mat();
  }
  const BmpHeader header = parseBmpHeader(file.read(kBmpHeadBytes), file.size());
  // The decoder allocates the announced pixels before it reads a row, so a
  // header of a few bytes could ask for a gigabyte; other formats keep the
  // decoder's own ceiling.
  if (header.announcedPixels > maxPixels) {
    QMessageLogger().warning() << "tarlo : background image is too large :"
                               << header.announcedPixels << "pixels";
    return cv::Mat();
  }
  cv::Mat gray;
  if (readPaletteBmpAsGray(file, header, gray)) {
    return gray;  // the usual 8-bit file, read directly with the decoder's result
  }
  // Other files are decoded from memory: a file far longer than any image of
  // the allowed size is refused before it is read.
  const qint64 maxBytes = std::max(kMinReadableBytes, kBytesPerPixel * maxPixels);
  if (file.size() > maxBytes) {
    QMessageLogger().warning() << "tarlo : background file is too large :" << file.size()
                               << "bytes";
    return cv::Mat();
  }
  if (!file.seek(0)) {
    return cv::Mat();
  }
  try {
    return decodeGray(file.readAll());
  } catch (const std::exception& e) {
    // The decoder reports most bad files as empty, but a header announcing a
    // size above its limits throws (as may the allocation for it): same as unreadable.
    QMessageLogger().warning() << "tarlo : background image cannot be decoded :" << e.what();
    return cv::Mat();
  }
}

}  // namespace hubvalve
