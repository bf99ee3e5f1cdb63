#include "plugin/stored_background.h"

#include "plugin/bmp_gray_reader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMessageLogger>
#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <string>

namespace hubvalve {

namespace {

qint64 littleEndian(const QByteArray& bytes, int at, int count) {
  qint64 value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<uchar>(bytes[at + i]);
  }
  return value;
}

// Pixels a BMP header announces, or -1 for a file that is no BMP. The decoder
// allocates them before it reads a row, so a header of a few bytes could ask
// for a gigabyte; other formats keep the decoder's own ceiling.
qint64 announcedBmpPixels(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return -1;
  }
  const QByteArray head = file.read(26);
  if (head.size() < 26 || !head.startsWith("BM")) {
    return -1;
  }
  const bool coreHeader = littleEndian(head, 14, 4) == 12;
  const qint64 width = coreHeader ? littleEndian(head, 18, 2) : littleEndian(head, 18, 4);
  qint64 height = coreHeader ? littleEndian(head, 20, 2) : littleEndian(head, 22, 4);
  if (!coreHeader && height >= (qint64(1) << 31)) {
    height = (qint64(1) << 32) - height;  // negative: rows stored top-down
  }
  return width * height;
}

}  // namespace

QString storedBackgroundPath(const QString& applicationDir, int id) {
  if (applicationDir.isEmpty()) {
    return QString();
  }
  return QDir(applicationDir).filePath(QStringLiteral("backGround/%1.BMP").arg(id));
}

cv::Mat readStoredBackground(const QString& path, qint64 maxPixels) {
  const qint64 announced = announcedBmpPixels(path);
  if (announced > maxPixels) {
    QMessageLogger().warning() << "tarlo : background image is too large :" << announced
                               << "pixels";
    return cv::Mat();
  }
  cv::Mat gray;
  if (readPaletteBmpAsGray(path, gray)) {
    return gray;  // the usual 8-bit file, read directly with the decoder's result
  }
  const QByteArray localPath = QFile::encodeName(path);
  try {
    return cv::imread(std::string(localPath.constData(), localPath.size()), cv::IMREAD_GRAYSCALE);
  } catch (const std::exception& e) {
    // imread reports most bad files as empty, but a header announcing a size
    // above its limits throws (as may the allocation for it): same as unreadable.
    QMessageLogger().warning() << "tarlo : background image cannot be decoded :" << e.what();
    return cv::Mat();
  }
}

}  // namespace hubvalve
