// Camera and background images read from files, with the cause of a failure in
// words and nothing printed by the codec libraries.
//
// libpng reports a damaged PNG on stderr ("libpng error: Not enough image
// data"), OpenCV's BMP and TIFF readers a short file ("imdecode_(''): can't
// read data"), and a JPEG cut short decodes with grey rows at its foot, and a
// small file may declare a size whose pixels exhaust the host's memory. Every
// file's header and length are therefore checked first
// (finder/store/image_header.h) and the file refused with the cause instead,
// before any pixel buffer is made.
#pragma once

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>

#include "finder/store/image_header.h"
#include "finder/store/taught_model.h"

namespace hubvalve {

// Largest camera image file read: a 100 MP image of four 8-bit samples
// uncompressed, with room for its headers.
constexpr int64_t kMaxCameraFileBytes = int64_t(448) << 20;

// Largest job file read: far beyond any job of a line's images.
constexpr int64_t kMaxJobFileBytes = int64_t(16) << 20;

// A file named on a command line: "-" is standard input, read up to
// `maxBytes` (one byte more is refused as too large); any other path only
// when it is a regular file of at most `maxBytes` (finder/store/bounded_file.h:
// a named pipe or a device is refused at once, never read). None with the
// cause in *cause.
std::optional<QByteArray> readCommandLineFile(const QString& path, int64_t maxBytes,
                                              QString* cause);

// cv::imdecode of `bytes` with `flags` (cv::IMREAD_*) when readCameraImageHeader
// accepts them within `maxPixels` (at most kMaxCameraImagePixels); JPEGs of one or three components
// through libjpeg itself, to the same pixels, but with no EXIF turn and refused
// on any libjpeg warning ("damaged JPEG: Corrupt JPEG data: ..."), which
// OpenCV would print and decode past. Empty with the cause in *cause:
// the header's refusal, "no memory to decode WxH" for a decoder that could not
// have its buffers, or "not an image or truncated" for what OpenCV cannot decode.
cv::Mat decodeImage(const QByteArray& bytes, int flags, QString* cause,
                    int64_t maxPixels = kMaxCameraImagePixels);

// The file at `path` (a Qt path: non-ASCII names work) decoded as above, read
// only when it is a regular file of at most 448 MiB (no pipe or device can make
// it wait or read without end). Empty with the cause in *cause (the file's
// refusal, see finder/store/bounded_file.h, or decodeImage's).
cv::Mat readImageFile(const QString& path, int flags, QString* cause,
                      int64_t maxPixels = kMaxCameraImagePixels);

}  // namespace hubvalve
