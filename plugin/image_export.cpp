#include "plugin/image_export.h"

#include <QDebug>
#include <QMessageLogger>
#include <QVector>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <new>

namespace QCV {
namespace {

// Function-local static: built once on first use, safely even when two threads
// convert their first gray image at the same moment.
const QVector<QRgb>& grayColorTable() {
  static const QVector<QRgb> table = [] {
    QVector<QRgb> entries(256);
    for (int i = 0; i < 256; ++i) {
      entries[i] = qRgb(i, i, i);
    }
    return entries;
  }();
  return table;
}

void freePixelCopy(void* pixels) {
  delete[] static_cast<uchar*>(pixels);
}

// Wraps the matrix's memory, or a private row-by-row copy of it in the matrix's
// layout (padding bytes zero) that the image frees when its last copy goes.
QImage wrapPixels(const cv::Mat& mat, bool copyPixels, QImage::Format format) {
  const int bytesPerLine = static_cast<int>(mat.step[0]);
  if (!copyPixels) {
    // Not the read-only constructor: setColorTable() would detach it into a copy.
    return QImage(mat.data, mat.cols, mat.rows, bytesPerLine, format);
  }
  const size_t rowBytes = static_cast<size_t>(mat.cols) * mat.elemSize();
  uchar* copy = new (std::nothrow) uchar[static_cast<size_t>(mat.rows) * mat.step[0]]();
  if (copy == nullptr) {
    QMessageLogger().warning("%s", "QCV::cvMatToQImage() - no memory for the pixel copy");
    return QImage();
  }
  for (int row = 0; row < mat.rows; ++row) {
    std::memcpy(copy + static_cast<size_t>(row) * mat.step[0], mat.ptr(row), rowBytes);
  }
  return QImage(copy, mat.cols, mat.rows, bytesPerLine, format, freePixelCopy, copy);
}

// The colours in Qt's order in pixels of the image's own, rows aligned as Qt
// aligns them. The same pixels as wrapping and rgbSwapped(), but a buffer that
// cannot be had is a warning and a null image, where rgbSwapped() dereferences
// its failed allocation.
QImage swappedImage(const cv::Mat& mat, QImage::Format format) {
  const int channels = mat.channels();
  const size_t bytesPerLine = (static_cast<size_t>(mat.cols) * channels + 3) / 4 * 4;
  uchar* pixels = new (std::nothrow) uchar[static_cast<size_t>(mat.rows) * bytesPerLine]();
  if (pixels == nullptr) {
    QMessageLogger().warning("%s", "QCV::cvMatToQImage() - no memory for the display image");
    return QImage();
  }
  cv::Mat rgb(mat.rows, mat.cols, mat.type(), pixels, bytesPerLine);
  cv::cvtColor(mat, rgb, channels == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
  return QImage(pixels, mat.cols, mat.rows, static_cast<int>(bytesPerLine), format, freePixelCopy,
                pixels);
}

QImage colourImage(const cv::Mat& mat, bool copyPixels, bool swapRedBlue, QImage::Format format) {
  return swapRedBlue ? swappedImage(mat, format) : wrapPixels(mat, copyPixels, format);
}

QImage floatImage(const cv::Mat& mat) {
  double smallest = 0.0;
  double largest = 0.0;
  cv::minMaxIdx(mat, &smallest, &largest);
  cv::Mat bytes;
  if (largest == smallest) {
    // Nothing to stretch: a flat matrix has no contrast, so it shows as black
    // instead of dividing by zero.
    bytes = cv::Mat::zeros(mat.rows, mat.cols, CV_8UC1);
  } else {
    const cv::Mat scaled = (mat - smallest) / (largest - smallest) * 255.0;
    scaled.convertTo(bytes, CV_8U, 1.0, 0.0);
  }
  // The 8-bit matrix dies with this call, so the image must own a copy.
  return cvMatToQImage(bytes, true, true);
}

}  // namespace

QImage cvMatToQImage(const cv::Mat& mat, bool copyPixels, bool swapRedBlue) {
  if (mat.empty()) {
    return QImage();
  }
  if (mat.dims != 2) {
    QMessageLogger().warning() << "QCV::cvMatToQImage() - cv::Mat with dimensions:" << mat.dims;
    return QImage();
  }
  switch (mat.type()) {
    case CV_8UC1: {
      QImage image = wrapPixels(mat, copyPixels, QImage::Format_Indexed8);
      image.setColorTable(grayColorTable());
      return image;
    }
    case CV_8UC3:
      return colourImage(mat, copyPixels, swapRedBlue, QImage::Format_RGB888);
    case CV_8UC4:
      return colourImage(mat, copyPixels, swapRedBlue, QImage::Format_RGBA8888);
    case CV_32FC1:
      return floatImage(mat);
    default:
      QMessageLogger().warning()
          << "QCV::cvMatToQImage() - cv::Mat image type not handled in switch:" << mat.type();
      return QImage();
  }
}

}  // namespace QCV
