/*
 * Runs the header check and the full decode on the same bytes independently, then compares their
 * answers.
 */
#include "fuzz/image_file_case.h"

#include <QByteArray>
#include <QString>
#include <opencv2/imgcodecs.hpp>

#include <string>

#include "finder/store/image_header.h"
#include "finder/store/taught_model.h"
#include "tools/output/image_file.h"

namespace hubvalve {

bool imageFileCaseConsistent(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  ImageHeader header;
  std::string refusal;
  const bool accepted = readCameraImageHeader(bytes, kMaxCameraImagePixels, header, refusal);
  QString cause;
  const cv::Mat image = decodeImage(bytes, cv::IMREAD_UNCHANGED, &cause);
  // A file the header check accepts may still fail to decode; that counts as consistent as long as
  // the cause is given.
  if (image.empty()) {
    return !cause.isEmpty() && !cause.contains(QLatin1Char('\n'));
  }
  return accepted && image.cols == header.size.width && image.rows == header.size.height;
}

}  // namespace hubvalve
