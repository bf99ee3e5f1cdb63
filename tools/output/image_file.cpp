#include "tools/output/image_file.h"

#include <QFile>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <cstddef>
#include <cstdio>

#include <algorithm>
#include <csetjmp>

#include <cstdio>
#include <new>
#include <string>

#include "finder/store/bounded_file.h"
#include "finder/store/image_codec.h"

namespace hubvalve {

namespace {

// libjpeg's error manager with its messages kept instead of printed: OpenCV's
// JPEG reader lets libjpeg print its warnings ("Corrupt JPEG data: 14
// extraneous bytes before marker 0xd9") and decodes the damaged rows.
struct QuietJpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  bool warned = false;
};

void jpegFailed(j_common_ptr info) {
  auto* errors = reinterpret_cast<QuietJpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void jpegWarned(j_common_ptr info) {
  auto* errors = reinterpret_cast<QuietJpegErrors*>(info->err);
  if (!errors->warned) {
    (*info->err->format_message)(info, errors->message);
    errors->warned = true;
  }
}

// The steps that may fail through libjpeg's longjmp, each in a frame that
// holds nothing with a destructor.
bool readJpegStart(jpeg_decompress_struct& info, QuietJpegErrors& errors, const QByteArray& bytes) {
  if (setjmp(errors.jump)) {
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  return true;
}

bool readJpegRows(jpeg_decompress_struct& info, QuietJpegErrors& errors, cv::Mat& image) {
  if (setjmp(errors.jump)) {
    return false;
  }
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.ptr(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

// A JPEG decoded as cv::imdecode does with `flags` (gray stays gray unless
// colour is asked for, colour comes as BGR; no EXIF turn), refused on any
// error or warning of libjpeg's with its message. `handled` false: a JPEG of
// four components, left to OpenCV.
cv::Mat decodeJpeg(const QByteArray& bytes, int flags, bool* handled, QString* cause) {
  jpeg_decompress_struct info{};
  QuietJpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFailed;
  errors.manager.output_message = jpegWarned;
  cv::Mat image;
  *handled = true;
  bool ok = readJpegStart(info, errors, bytes);
  if (ok && info.num_components != 1 && info.num_components != 3) {
    *handled = false;
    ok = false;
  }
  if (ok) {
    const bool gray = flags == cv::IMREAD_GRAYSCALE ||
                      (flags == cv::IMREAD_UNCHANGED && info.num_components == 1);
    info.out_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    image.create(static_cast<int>(info.image_height), static_cast<int>(info.image_width),
                 gray ? CV_8UC1 : CV_8UC3);
    ok = readJpegRows(info, errors, image);
  }
  jpeg_destroy_decompress(&info);
  if (*handled && (!ok || errors.warned)) {
    *cause = QStringLiteral("damaged JPEG: %1").arg(QString::fromLatin1(errors.message));
    return cv::Mat();
  }
  return ok ? image : cv::Mat();
}

}  // namespace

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

cv::Mat decodeImage(const QByteArray& bytes, int flags, QString* cause, int64_t maxPixels) {
  ImageHeader header;
  std::string refusal;
  if (!readCameraImageHeader(bytes, std::min(maxPixels, kMaxCameraImagePixels), header, refusal)) {
    *cause = QString::fromStdString(refusal);
    return cv::Mat();
  }
  cv::Mat image;
  try {
    bool handled = false;
    if (bytes.startsWith("\xff\xd8")) {
      image = decodeJpeg(bytes, flags, &handled, cause);
    }
    if (!handled) {
      image = decodeImageBytes(reinterpret_cast<const unsigned char*>(bytes.constData()),
                               static_cast<size_t>(bytes.size()), flags);
    } else if (image.empty()) {
      return image;
    }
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

cv::Mat readImageFile(const QString& path, int flags, QString* cause, int64_t maxPixels) {
  const std::optional<QByteArray> bytes = readCommandLineFile(path, kMaxCameraFileBytes, cause);
  return bytes ? decodeImage(*bytes, flags, cause, maxPixels) : cv::Mat();
}

}  // namespace hubvalve
