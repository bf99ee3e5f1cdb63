// Image files made byte by byte: whole ones, cut ones and ones whose header
// declares far more than their data holds, for the readers' refusals.
#pragma once

#include <libdeflate.h>

#include <QByteArray>

#include <cstdint>
#include <iterator>

namespace hubvalve_test {

// A PNG of `w` x `h` gray pixels whose image stream holds `rows` rows of them,
// each led by `filter`, each chunk with its right CRC: a whole file to every
// chunk check.
inline QByteArray grayPng(uint32_t w, uint32_t h, uint32_t rows, char filter = 0) {
  const auto chunk = [](const char* type, const QByteArray& data) {
    QByteArray out;
    const auto be = [&out](uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(char((v >> shift) & 0xff));
      }
    };
    be(uint32_t(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    out.append(typed);
    be(libdeflate_crc32(0, typed.constData(), size_t(typed.size())));
    return out;
  };
  QByteArray ihdr(13, '\0');
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = char((w >> (24 - 8 * i)) & 0xff);
    ihdr[4 + i] = char((h >> (24 - 8 * i)) & 0xff);
  }
  ihdr[8] = 8;  // bits a sample; colour type 0 (gray), no interlace
  QByteArray raw(int(rows * (w + 1)), '\x40');
  for (uint32_t row = 0; row < rows; ++row) {
    raw[int(row * (w + 1))] = filter;
  }
  libdeflate_compressor* deflater = libdeflate_alloc_compressor(6);
  QByteArray packed(int(libdeflate_zlib_compress_bound(deflater, size_t(raw.size()))), '\0');
  packed.resize(int(libdeflate_zlib_compress(deflater, raw.constData(), size_t(raw.size()),
                                             packed.data(), size_t(packed.size()))));
  libdeflate_free_compressor(deflater);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) +
         chunk("IEND", QByteArray());
}

// A classic little-endian TIFF of one 8-bit gray strip: the directory right
// after the header (122 bytes with it), the strip's `stripBytes` at `stripAt`.
// `rowsPerStrip` 0 writes the image's height.
inline QByteArray grayTiff(uint32_t w, uint32_t h, uint32_t stripAt, uint32_t stripBytes,
                           uint32_t rowsPerStrip = 0) {
  QByteArray out("II*\0\x08\0\0\0", 8);
  const auto le = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.append(char((v >> (8 * i)) & 0xff));
    }
  };
  const uint32_t tags[][2] = {
      {256, w},         {257, h},       {258, 8}, {259, 1},
      {262, 1},         {273, stripAt}, {277, 1}, {278, rowsPerStrip > 0 ? rowsPerStrip : h},
      {279, stripBytes}};
  le(uint32_t(std::size(tags)), 2);
  for (const auto& tag : tags) {
    le(tag[0], 2);
    le(4, 2);  // LONG
    le(1, 4);
    le(tag[1], 4);
  }
  le(0, 4);  // no next page
  return out;
}

}  // namespace hubvalve_test
