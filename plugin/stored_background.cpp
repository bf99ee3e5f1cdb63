#include "plugin/stored_background.h"

#include <QDir>
#include <QFile>
#include <QDebug>
#include <QMessageLogger>
#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <string>

namespace hubvalve {

QString storedBackgroundPath(const QString& applicationDir, int id) {
  if (applicationDir.isEmpty()) {
    return QString();
  }
  return QDir(applicationDir).filePath(QStringLiteral("backGround/%1.BMP").arg(id));
}

cv::Mat readStoredBackground(const QString& path) {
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
