// What a PNG or TIFF file will allocate when decoded, read from its header
// before a pixel is decoded.
//
// A model folder's images are small (templates and working-scale float
// images), so a header that announces more than the caller's pixel cap, or a
// file whose layout the decoder would follow into larger buffers than the
// header's size (a tag given twice, several pages or sub-images, strips or
// tiles larger than the image cap, data beyond the end of the file), is refused
// here. Sizes are pixels; byte counts are those of the decoded pixels.
#pragma once

#include <QByteArray>
#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace hubvalve {

struct ImageHeader {
  cv::Size size;  // width x height of the decoded image (a TIFF turned by its orientation), pixels
  int channels = 1;  // samples a pixel
  int bitsPerSample = 8;
};

// PNG: the IHDR chunk. False with a one-line `cause` ("not a PNG image",
// "declares WxH, more than N pixels") when the bytes hold no PNG header or it announces
// more than `maxPixels` pixels.
bool readPngHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                   std::string& cause);

// TIFF (classic, either byte order): the first and only directory, every entry
// checked: no tag twice, every value inside the file, one page, no sub-images,
// compression none, LZW, deflate or PackBits, strips and tiles within
// `maxPixels`. False with a one-line `cause` otherwise ("not a TIFF image",
// "tag 256 appears twice", "holds several pages", ...).
bool readTiffHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                    std::string& cause);

// Empty when `bytes` is no PNG (other signature) or a whole PNG: every chunk
// whole, with a valid CRC, up to IEND, and its image data inflating to just
// the rows its header announces (checked only within `maxPixels`). Otherwise
// the cause, for example "truncated PNG: ends inside the IDAT chunk at byte
// 229290" or "damaged PNG: its image data ends after 5000 of 9000 bytes".
QString pngDamage(const QByteArray& bytes, int64_t maxPixels);

// Empty unless `bytes` is an uncompressed BMP (BITMAPINFOHEADER or later)
// whose rows, as its header announces them, end past the end of the file:
// then "truncated BMP: 1000 bytes, its rows end at byte 1300".
QString bmpDamage(const QByteArray& bytes);

// JPEG: the frame header's size and components, the file followed through its
// segments to the end-of-image marker. False with a one-line `cause` for no
// JPEG, a size beyond `maxPixels`, or a file cut short ("truncated JPEG: ends
// inside its image data at byte 41000, before the end-of-image marker").
bool readJpegHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                    std::string& cause);

// What a camera image file (PNG, TIFF, JPEG or BMP) will decode to, read and
// checked before any pixel buffer exists: its declared size against
// `maxPixels` ("declares 30000x30000, more than 100000000 pixels"), its data
// against the file's length (the damage and truncation causes above). TIFF
// takes readTiffHeader's rules. False with a one-line `cause`, "not a PNG,
// TIFF, JPEG or BMP image" for any other content.
bool readCameraImageHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                           std::string& cause);

}  // namespace hubvalve
