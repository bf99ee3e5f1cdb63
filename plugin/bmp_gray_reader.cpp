#include "plugin/bmp_gray_reader.h"

#include <QBuffer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "finder/store/image_codec.h"

namespace hubvalve {
namespace {

constexpr int kFileHeaderBytes = 14;
constexpr int kAnnouncingBytes = 26;          // through the height of any header version
constexpr qint64 kMaxSide = qint64(1) << 20;  // the decoder's own limit per side

quint32 le32(const QByteArray& bytes, int at) {
  return qFromLittleEndian<quint32>(bytes.constData() + at);
}
quint16 le16(const QByteArray& bytes, int at) {
  return qFromLittleEndian<quint16>(bytes.constData() + at);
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

qint64 pitchOf(qint64 width) {
  return (width + 3) & ~qint64(3);
}

// The fields of the direct reader's files, from a head of kBmpHeadBytes bytes.
bool parseDirect(const QByteArray& head, qint64 fileSize, BmpHeader& bmp) {
  const int info = kFileHeaderBytes;
  const qint64 infoBytes = le32(head, info);
  const qint32 height = static_cast<qint32>(le32(head, info + 8));
  const quint32 usedColours = le32(head, info + 32);
  if (infoBytes < 40 || le16(head, info + 12) != 1 || le16(head, info + 14) != 8 ||
      le32(head, info + 16) != 0 || usedColours > 256 || height <= 0) {
    return false;
  }
  bmp.width = static_cast<qint32>(le32(head, info + 4));
  bmp.height = height;
  bmp.paletteEntries = usedColours == 0 ? 256 : static_cast<int>(usedColours);
  bmp.paletteOffset = kFileHeaderBytes + infoBytes;
  bmp.pixelOffset = le32(head, 10);
  return bmp.width > 0 && bmp.width <= kMaxSide && bmp.height <= kMaxSide &&
         bmp.paletteOffset + 4 * bmp.paletteEntries <= fileSize &&
         bmp.pixelOffset + pitchOf(bmp.width) * bmp.height <= fileSize;
}

bool readExactly(QIODevice& device, qint64 at, char* to, qint64 count) {
  return device.seek(at) && device.read(to, count) == count;
}

// The pixel rows in file order (bottom-up), a few at a time through a small
// buffer, each index mapped through the gray palette into its image row.
bool readRows(QIODevice& device, const BmpHeader& bmp, const uchar lookup[256], cv::Mat& out) {
  const qint64 pitch = pitchOf(bmp.width);
  const int rowsPerChunk = static_cast<int>(std::max<qint64>(1, (qint64(1) << 16) / pitch));
  std::vector<uchar> chunk(static_cast<size_t>(pitch * rowsPerChunk));
  // A gray palette (what gray images are written with) maps every index to itself.
  bool identity = true;
  for (int i = 0; i < 256; ++i) {
    identity = identity && lookup[i] == i;
  }
  if (!device.seek(bmp.pixelOffset)) {
    return false;
  }
  for (int fileRow = 0; fileRow < out.rows; fileRow += rowsPerChunk) {
    const int rows = std::min(rowsPerChunk, out.rows - fileRow);
    if (device.read(reinterpret_cast<char*>(chunk.data()), pitch * rows) != pitch * rows) {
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

bool readDirect(QIODevice& device, const BmpHeader& bmp, cv::Mat& gray) {
  if (!bmp.direct) {
    return false;
  }
  uchar entries[4 * 256];
  if (!readExactly(device, bmp.paletteOffset, reinterpret_cast<char*>(entries),
                   4 * bmp.paletteEntries)) {
    return false;
  }
  uchar lookup[256];
  grayPalette(entries, bmp.paletteEntries, lookup);
  cv::Mat out(static_cast<int>(bmp.height), static_cast<int>(bmp.width), CV_8UC1);
  if (!readRows(device, bmp, lookup, out)) {
    return false;
  }
  gray = out;
  return true;
}

// A 5 x 3 file (rows padded) whose 256 palette entries are all different
// colours, with every third index used: it touches the weights, the rounding,
// the padding and the row order.
QByteArray probeFile() {
  constexpr int kWidth = 5, kHeight = 3, kEntries = 256;
  constexpr int kOffset = kBmpHeadBytes + 4 * kEntries;
  // Built in a plain buffer: GCC's overflow check misreads writes through
  // QByteArray::data() at -O2 with sanitizers and rejects the build.
  std::vector<char> b(kOffset + 8 * kHeight, '\0');
  auto put32 = [&b](int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<quint32>(b.size()));
  put32(10, kOffset);
  put32(14, 40);
  put32(18, kWidth);
  put32(22, kHeight);
  put32(26, 1 | (8 << 16));  // one plane, 8 bits per pixel
  for (int i = 0; i < kEntries; ++i) {
    b[kBmpHeadBytes + 4 * i] = static_cast<char>(i * 37 + 11);
    b[kBmpHeadBytes + 4 * i + 1] = static_cast<char>(i * 91 + 5);
    b[kBmpHeadBytes + 4 * i + 2] = static_cast<char>(255 - i);
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      b[kOffset + 8 * y + x] = static_cast<char>((y * kWidth + x) * 3 * 17 % 256);
    }
  }
  return QByteArray(b.data(), static_cast<int>(b.size()));
}

bool readerMatches(BmpDecodeFn reference) {
  const QByteArray bytes = probeFile();
  QBuffer buffer;
  buffer.setData(bytes);
  cv::Mat direct;
  if (!buffer.open(QIODevice::ReadOnly) ||
      !readDirect(buffer, parseBmpHeader(bytes.left(kBmpHeadBytes), bytes.size()), direct)) {
    return false;
  }
  try {
    const cv::Mat expected = reference(bytes);
    return expected.type() == CV_8UC1 && expected.size() == direct.size() &&
           cv::countNonZero(expected != direct) == 0;
  } catch (const std::exception&) {
    return false;  // a decoder that cannot read the probe is no decoder to stand in for
  }
}

// The running OpenCV is the version this reader was built and tested against:
// its decoder's arithmetic is known, and the probe, which would load OpenCV's
// image-file library (a fifth of a second of a short process), is not needed.
bool openCvAsBuilt() {
  return cv::getVersionString() == CV_VERSION;
}

std::atomic<bool> gReaderEnabled{false};
std::once_flag gReaderChecked;

}  // namespace

BmpHeader parseBmpHeader(const QByteArray& head, qint64 fileSize) {
  BmpHeader bmp;
  if (head.size() < kAnnouncingBytes || !head.startsWith("BM")) {
    return bmp;
  }
  const bool coreHeader = le32(head, kFileHeaderBytes) == 12;
  const qint64 width = coreHeader ? le16(head, 18) : le32(head, 18);
  qint64 height = coreHeader ? le16(head, 20) : le32(head, 22);
  if (!coreHeader && height >= (qint64(1) << 31)) {
    height = (qint64(1) << 32) - height;  // negative: rows stored top-down
  }
  bmp.announcedPixels = width * height;
  BmpHeader direct = bmp;
  if (head.size() >= kBmpHeadBytes && parseDirect(head, fileSize, direct)) {
    direct.direct = true;
    return direct;
  }
  return bmp;
}

cv::Mat decodeGray(const QByteArray& bytes) {
  if (bytes.isEmpty()) {
    return cv::Mat();
  }
  return decodeImageBytes(reinterpret_cast<const unsigned char*>(bytes.constData()),
                          static_cast<size_t>(bytes.size()), cv::IMREAD_GRAYSCALE);
}

bool directBmpReaderEnabled() {
  std::call_once(gReaderChecked,
                 [] { gReaderEnabled = openCvAsBuilt() || readerMatches(decodeGray); });
  return gReaderEnabled;
}

void recheckDirectBmpReader(BmpDecodeFn reference) {
  std::call_once(gReaderChecked, [] {});
  gReaderEnabled = readerMatches(reference);
}

bool readPaletteBmpAsGray(QIODevice& device, const BmpHeader& header, cv::Mat& gray) {
  return header.direct && directBmpReaderEnabled() && readDirect(device, header, gray);
}

}  // namespace hubvalve
