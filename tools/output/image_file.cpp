#include "tools/output/image_file.h"

#include <libdeflate.h>

#include <QFile>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdlib>

namespace hubvalve {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int kSignatureBytes = 8;

uint32_t bigEndian(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

uint32_t littleEndian(const char* p, int bytes) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | u[i];
  }
  return v;
}

}  // namespace

QString bmpDamage(const QByteArray& bytes) {
  // File header (14 bytes), then a BITMAPINFOHEADER's first 20 bytes.
  if (bytes.size() < 34 || !bytes.startsWith("BM") ||
      littleEndian(bytes.constData() + 14, 4) < 40) {
    return QString();
  }
  const char* p = bytes.constData();
  const qint64 offset = littleEndian(p + 10, 4);
  const qint64 width = static_cast<int32_t>(littleEndian(p + 18, 4));
  const qint64 height = std::abs(qint64(static_cast<int32_t>(littleEndian(p + 22, 4))));
  const qint64 bits = littleEndian(p + 28, 2);
  const uint32_t compression = littleEndian(p + 30, 4);
  // Compressed, odd or beyond any decoder's sides: the decoder judges it (and
  // the row arithmetic below stays far from overflow).
  constexpr qint64 kLargestSide = qint64(1) << 24;
  if ((compression != 0 && compression != 3) || width <= 0 || width > kLargestSide ||
      height > kLargestSide || bits == 0 || bits > 32) {
    return QString();
  }
  const qint64 end = offset + (width * bits + 31) / 32 * 4 * height;
  return end > bytes.size() ? QStringLiteral("truncated BMP: %1 bytes, its rows end at byte %2")
                                  .arg(bytes.size())
                                  .arg(end)
                            : QString();
}

QString pngDamage(const QByteArray& bytes) {
  if (!bytes.startsWith(QByteArray(kPngSignature, kSignatureBytes))) {
    return QString();
  }
  const qint64 size = bytes.size();
  qint64 at = kSignatureBytes;
  while (true) {
    if (size - at < 12) {
      return QStringLiteral("truncated PNG: ends at byte %1, before its IEND chunk").arg(size);
    }
    const qint64 length = bigEndian(bytes.constData() + at);
    const QString type = QString::fromLatin1(bytes.constData() + at + 4, 4);
    if (length > size - at - 12) {
      return QStringLiteral("truncated PNG: ends inside the %1 chunk at byte %2")
          .arg(type)
          .arg(size);
    }
    // The CRC covers the chunk's type and data.
    const uint32_t crc = libdeflate_crc32(0, bytes.constData() + at + 4, size_t(length) + 4);
    if (crc != bigEndian(bytes.constData() + at + 8 + length)) {
      return QStringLiteral("damaged PNG: the %1 chunk at byte %2 fails its CRC check")
          .arg(type)
          .arg(at);
    }
    if (type == QLatin1String("IEND")) {
      return QString();
    }
    at += length + 12;
  }
}

cv::Mat decodeImage(const QByteArray& bytes, int flags, QString* cause) {
  QString damage = pngDamage(bytes);
  if (damage.isEmpty()) {
    damage = bmpDamage(bytes);
  }
  if (!damage.isEmpty()) {
    *cause = damage;
    return cv::Mat();
  }
  cv::Mat image;
  try {
    image = cv::imdecode(cv::Mat(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData())),
                         flags);
  } catch (const cv::Exception&) {
    image.release();
  }
  if (image.empty()) {
    *cause = QStringLiteral("not an image or truncated");
  }
  return image;
}

cv::Mat readImageFile(const QString& path, int flags, QString* cause) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *cause = file.errorString();
    return cv::Mat();
  }
  return decodeImage(file.readAll(), flags, cause);
}

}  // namespace hubvalve
