#include "tools/output/image_file.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <new>
#include <string>

#include "finder/store/bounded_file.h"
#include "finder/store/taught_model.h"

namespace hubvalve {

std::optional<QByteArray> readCommandLineFile(const QString& path, int64_t maxBytes,
                                              QString* cause) {
  try {
    if (path == QLatin1String("-")) {
      QFile in;
      if (!in.open(stdin, QIODevice::ReadOnly)) {
        *cause = in.errorString();
        return std::nullopt;
      }
      QByteArray bytes = in.read(maxBytes + 1);
      if (bytes.size() > maxBytes) {
        *cause = QStringLiteral("too large (more than %1 bytes)").arg(maxBytes);
        return std::nullopt;
      }
      return bytes;
    }
    std::string refusal;
    std::optional<QByteArray> bytes = readRegularFile(path, maxBytes, refusal);
    if (!bytes) {
      *cause = QString::fromStdString(refusal);
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    *cause = QStringLiteral("no memory to read it");
    return std::nullopt;
  }
}

cv::Mat decodeImage(const QByteArray& bytes, int flags, QString* cause) {
  ImageHeader header;
  std::string refusal;
  if (!readCameraImageHeader(bytes, kMaxCameraImagePixels, header, refusal)) {
    *cause = QString::fromStdString(refusal);
    return cv::Mat();
  }
  cv::Mat image;
  try {
    image = cv::imdecode(cv::Mat(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData())),
                         flags);
  } catch (const cv::Exception&) {
    // A buffer the decoder could not have: its own text would name no file.
    image.release();
    *cause =
        QStringLiteral("no memory to decode %1x%2").arg(header.size.width).arg(header.size.height);
    return image;
  }
  if (image.empty()) {
    *cause = QStringLiteral("not an image or truncated");
  }
  return image;
}

cv::Mat readImageFile(const QString& path, int flags, QString* cause) {
  const std::optional<QByteArray> bytes = readCommandLineFile(path, kMaxCameraFileBytes, cause);
  return bytes ? decodeImage(*bytes, flags, cause) : cv::Mat();
}

}  // namespace hubvalve
