#include "plugin/bmp_gray_reader.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hubvalve {
namespace {

constexpr qint64 kFileHeaderBytes = 14;
constexpr qint64 kMaxSide = qint64(1) << 20;  // the decoder's own limit per side

uint32_t le32(const uchar* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uchar* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// OpenCV's palette-to-gray: weights 0.299, 0.587 and 0.114 in 1/16384,
// rounded to nearest; palette entries are blue, green, red, reserved.
void grayPalette(const uchar* entries, int count, uchar gray[256]) {
  constexpr int kShift = 14;
  constexpr int kRed = static_cast<int>(0.299 * (1 << kShift) + 0.5);
  constexpr int kGreen = static_cast<int>(0.587 * (1 << kShift) + 0.5);
  constexpr int kBlue = (1 << kShift) - kRed - kGreen;
  std::memset(gray, 0, 256);  // indices past the stored entries read as black
  for (int i = 0; i < count; ++i) {
    const uchar* e = entries + 4 * i;
    gray[i] = static_cast<uchar>(
        (e[0] * kBlue + e[1] * kGreen + e[2] * kRed + (1 << (kShift - 1))) >> kShift);
  }
}

struct PaletteBmp {
  qint64 width = 0;
  qint64 height = 0;
  qint64 pixelOffset = 0;
  qint64 paletteOffset = 0;
  int paletteEntries = 0;
};

// The header fields of a file of `size` bytes this reader takes, or false;
// `head` holds the file's first kFileHeaderBytes + 40 bytes.
bool parseHeader(const uchar* head, qint64 size, PaletteBmp& bmp) {
  if (head[0] != 'B' || head[1] != 'M') {
    return false;
  }
  const uchar* info = head + kFileHeaderBytes;
  const qint64 infoBytes = le32(info);
  const int32_t height = static_cast<int32_t>(le32(info + 8));
  const uint32_t usedColours = le32(info + 32);
  if (infoBytes < 40 || le16(info + 12) != 1 || le16(info + 14) != 8 || le32(info + 16) != 0 ||
      usedColours > 256 || height <= 0) {
    return false;
  }
  bmp.width = static_cast<int32_t>(le32(info + 4));
  bmp.height = height;
  bmp.paletteEntries = usedColours == 0 ? 256 : static_cast<int>(usedColours);
  bmp.paletteOffset = kFileHeaderBytes + infoBytes;
  bmp.pixelOffset = le32(head + 10);
  const qint64 pitch = (bmp.width + 3) & ~qint64(3);
  return bmp.width > 0 && bmp.width <= kMaxSide && bmp.height <= kMaxSide &&
         bmp.paletteOffset + 4 * bmp.paletteEntries <= size &&
         bmp.pixelOffset + pitch * bmp.height <= size;
}

bool readExactly(QFile& file, qint64 at, char* to, qint64 count) {
  return file.seek(at) && file.read(to, count) == count;
}

// The pixel rows in file order (bottom-up), a few at a time through a small
// buffer, each index mapped through the gray palette into its image row.
bool readRows(QFile& file, const PaletteBmp& bmp, const uchar lookup[256], cv::Mat& out) {
  const qint64 pitch = (bmp.width + 3) & ~qint64(3);
  const int rowsPerChunk = static_cast<int>(std::max<qint64>(1, (qint64(1) << 16) / pitch));
  std::vector<uchar> chunk(static_cast<size_t>(pitch * rowsPerChunk));
  // A gray palette (what gray images are written with) maps every index to itself.
  bool identity = true;
  for (int i = 0; i < 256; ++i) {
    identity = identity && lookup[i] == i;
  }
  if (!file.seek(bmp.pixelOffset)) {
    return false;
  }
  for (int fileRow = 0; fileRow < out.rows; fileRow += rowsPerChunk) {
    const int rows = std::min(rowsPerChunk, out.rows - fileRow);
    if (file.read(reinterpret_cast<char*>(chunk.data()), pitch * rows) != pitch * rows) {
      return false;
    }
    for (int r = 0; r < rows; ++r) {
      const uchar* src = chunk.data() + pitch * r;
      uchar* dst = out.ptr<uchar>(out.rows - 1 - (fileRow + r));
      if (identity) {
        std::memcpy(dst, src, static_cast<size_t>(out.cols));
        continue;
      }
      for (int x = 0; x < out.cols; ++x) {
        dst[x] = lookup[src[x]];
      }
    }
  }
  return true;
}

}  // namespace

bool readPaletteBmpAsGray(const QString& path, cv::Mat& gray) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return false;
  }
  uchar head[kFileHeaderBytes + 40];
  PaletteBmp bmp;
  if (!readExactly(file, 0, reinterpret_cast<char*>(head), sizeof head) ||
      !parseHeader(head, file.size(), bmp)) {
    return false;
  }
  uchar entries[4 * 256];
  if (!readExactly(file, bmp.paletteOffset, reinterpret_cast<char*>(entries),
                   4 * bmp.paletteEntries)) {
    return false;
  }
  uchar lookup[256];
  grayPalette(entries, bmp.paletteEntries, lookup);
  cv::Mat out(static_cast<int>(bmp.height), static_cast<int>(bmp.width), CV_8UC1);
  if (!readRows(file, bmp, lookup, out)) {
    return false;
  }
  gray = out;
  return true;
}

}  // namespace hubvalve
