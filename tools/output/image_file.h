// Camera and background images read from files, with the cause of a failure in
// words and nothing printed by the codec libraries.
//
// libpng reports a damaged PNG on stderr ("libpng error: Read Error"), and
// OpenCV's BMP reader a short file ("imdecode_(''): can't read data"), before
// the decoder gives up; both are therefore checked first and a damaged file
// is refused with the cause instead.
#pragma once

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

namespace hubvalve {

// Empty when `bytes` is no PNG (other signature) or a PNG whose chunks are all
// whole, with a valid CRC, up to IEND. Otherwise the cause, for example
// "truncated PNG: ends inside the IDAT chunk at byte 229290".
QString pngDamage(const QByteArray& bytes);

// Empty unless `bytes` is an uncompressed BMP (BITMAPINFOHEADER or later)
// whose rows, as its header announces them, end past the end of the file:
// then "truncated BMP: 1000 bytes, its rows end at byte 1300".
QString bmpDamage(const QByteArray& bytes);

// cv::imdecode of `bytes` with `flags` (cv::IMREAD_*). Empty with the cause in
// *cause: the PNG or BMP damage above, or "not an image or truncated" for what
// OpenCV cannot decode.
cv::Mat decodeImage(const QByteArray& bytes, int flags, QString* cause);

// The file at `path` (a Qt path: non-ASCII names work) decoded as above. Empty
// with the cause in *cause (the file's open error, or decodeImage's).
cv::Mat readImageFile(const QString& path, int flags, QString* cause);

}  // namespace hubvalve
