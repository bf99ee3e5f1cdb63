// A direct reader for the stored background's usual file: an uncompressed
// 8-bit palette BMP stored bottom-up. It gives what cv::imdecode with
// IMREAD_GRAYSCALE gives for such a file (each index through the palette
// turned to gray with OpenCV's fixed-point weights), without the decoder's
// byte stream; every other file is left to the decoder.
//
// The reader restates one OpenCV version's arithmetic, and the host ships its
// own OpenCV. So on first use, unless the running OpenCV is the version it was
// built against, it reads a small probe file both ways; on any difference it
// stands aside for the life of the process and every file goes to
// cv::imdecode.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QtGlobal>
#include <opencv2/core.hpp>

namespace hubvalve {

// How many leading bytes of a file parseBmpHeader looks at: the file header
// and the fields of a BITMAPINFOHEADER.
constexpr int kBmpHeadBytes = 54;

// What the first bytes of a file say, parsed once.
struct BmpHeader {
  // width * |height| as announced (16-bit sides in a core header, a 32-bit
  // width and a signed height in later ones): what a decoder allocates before
  // it reads a row. -1 when the file is no BMP or shorter than 26 bytes.
  qint64 announcedPixels = -1;
  // The direct reader takes the file: a BITMAPINFOHEADER or later version, one
  // plane, 8 bits, uncompressed, positive height, at most 256 palette entries,
  // sides up to 2^20, and palette and rows within the file.
  bool direct = false;
  qint64 width = 0;
  qint64 height = 0;
  qint64 paletteOffset = 0;
  int paletteEntries = 0;
  qint64 pixelOffset = 0;
};

// `head`: the file's first kBmpHeadBytes bytes (fewer for a shorter file);
// `fileSize`: its length in bytes.
BmpHeader parseBmpHeader(const QByteArray& head, qint64 fileSize);

// True with `gray` (CV_8UC1) read from `device` (open for reading, seekable)
// when header.direct holds and the reader is enabled. False, `gray`
// untouched, for anything else, a short read included.
bool readPaletteBmpAsGray(QIODevice& device, const BmpHeader& header, cv::Mat& gray);

// The decoder the direct reader stands for: the file's bytes to an image.
using BmpDecodeFn = cv::Mat (*)(const QByteArray& bytes);

// cv::imdecode(bytes, IMREAD_GRAYSCALE); empty for no bytes.
cv::Mat decodeGray(const QByteArray& bytes);

// Whether the direct reader is in use: decided once per process (thread-safe)
// on first use, by the OpenCV version or else by reading the probe with it and
// with decodeGray.
bool directBmpReaderEnabled();

// For tests: decides again against `reference` in place of decodeGray. A
// reference that differs from the reader on the probe turns the reader off;
// decodeGray turns it back on. Not to be called while files are being read.
void recheckDirectBmpReader(BmpDecodeFn reference);

}  // namespace hubvalve
