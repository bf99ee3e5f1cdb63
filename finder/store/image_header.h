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

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace hubvalve {

struct ImageHeader {
  cv::Size size;     // width x height, pixels, each >= 1
  int channels = 1;  // samples a pixel
  int bitsPerSample = 8;
};

// PNG: the IHDR chunk. False with a one-line `cause` ("not a PNG image", "size
// WxH more than N pixels") when the bytes hold no PNG header or it announces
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

}  // namespace hubvalve
