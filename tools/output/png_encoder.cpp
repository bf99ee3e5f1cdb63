/*
 * Turns an image into a whole PNG in memory: the pixels are laid out as unfiltered scanlines,
 * compressed in one go to a single zlib stream, and wrapped with the signature and three chunks.
 * The input checks run before the scanline copy is made, and `out` is filled after compression has
 * succeeded, so a refused or failed image leaves it empty. No state is kept between calls.
 */
#include "tools/output/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace hubvalve {

namespace {

void putBigEndian(std::vector<uchar>* out, uint32_t v) {
  const uchar bytes[4] = {static_cast<uchar>(v >> 24), static_cast<uchar>(v >> 16),
                          static_cast<uchar>(v >> 8), static_cast<uchar>(v)};
  out->insert(out->end(), bytes, bytes + 4);
}

// Length, type, data, and the CRC of type and data.
void putChunk(std::vector<uchar>* out, const char type[4], const uchar* data, size_t size) {
  putBigEndian(out, static_cast<uint32_t>(size));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data, data + size);
  // PNG's CRC leaves out the length field, so it starts at the type: IHDR's 13 data bytes give a
  // CRC over 17.
  putBigEndian(out, libdeflate_crc32(0, out->data() + start, size + 4));
}

// The image as PNG scanlines: a filter byte 0 ahead of each row, colour
// channels in PNG's order (RGB, RGBA).
std::vector<uchar> scanlines(const cv::Mat& image) {
  const int channels = image.channels();
  // The leading 1 is the filter byte: a row of 5 BGR pixels takes 16 bytes.
  const size_t rowBytes = 1 + static_cast<size_t>(image.cols) * channels;
  std::vector<uchar> raw(rowBytes * image.rows);
  for (int y = 0; y < image.rows; ++y) {
    uchar* dst = raw.data() + rowBytes * y;
    const uchar* src = image.ptr<uchar>(y);
    dst[0] = 0;
    if (channels == 1) {
      std::memcpy(dst + 1, src, image.cols);
      continue;
    }
    // `dst` steps by whole pixels from the filter byte, hence offsets from 1: BGR pixel 0 fills
    // bytes 1 to 3, pixel 1 bytes 4 to 6.
    for (int x = 0; x < image.cols; ++x, src += channels, dst += channels) {
      dst[1] = src[2];
      dst[2] = src[1];
      dst[3] = src[0];
      if (channels == 4) {
        dst[4] = src[3];
      }
    }
  }
  return raw;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

bool encodePng(const cv::Mat& image, int level, std::vector<uchar>* out) {
  out->clear();
  const int type = image.type();
  // Each scanline and the whole buffer must stay within PNG's 31-bit lengths.
  const double rawBytes = (1.0 + static_cast<double>(image.cols) * image.channels()) * image.rows;
  if (image.empty() || image.dims != 2 || (type != CV_8UC1 && type != CV_8UC3 && type != CV_8UC4) ||
      rawBytes > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  const std::vector<uchar> raw = scanlines(image);
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(std::clamp(level, 0, 12)));
  if (!compressor) {
    return false;
  }
  std::vector<uchar> packed(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
  const size_t packedSize = libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(),
                                                     packed.data(), packed.size());
  // libdeflate returns 0 when the stream does not fit the buffer it was given.
  if (packedSize == 0 || packedSize > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  static const uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const uchar colourType = type == CV_8UC1 ? 0 : type == CV_8UC3 ? 2 : 6;
  std::vector<uchar> header;
  putBigEndian(&header, static_cast<uint32_t>(image.cols));
  putBigEndian(&header, static_cast<uint32_t>(image.rows));
  header.insert(header.end(),
                {8, colourType, 0, 0, 0});  // depth, colour, deflate, filters, no interlace
  // The signature (8), three chunk frames of 12 and IHDR's 13 bytes make 57, so 64 spares the
  // vector a regrowth.
  out->reserve(packedSize + 64);
  out->insert(out->end(), kSignature, kSignature + 8);
  putChunk(out, "IHDR", header.data(), header.size());
  putChunk(out, "IDAT", packed.data(), packedSize);
  putChunk(out, "IEND", nullptr, 0);
  return true;
}

}  // namespace hubvalve
