#include "finder/store/image_header.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace hubvalve {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int kSignatureBytes = 8;

uint32_t bigEndian(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

uint32_t littleEndian(const char* p, int bytes) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | u[i];
  }
  return v;
}

uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::string sizeText(int64_t w, int64_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

bool withinPixels(int64_t w, int64_t h, int64_t maxPixels, const char* what, std::string& cause) {
  if (w < 1 || h < 1) {
    cause = std::string(what) + "size " + sizeText(w, h) + " is empty";
    return false;
  }
  // Each side is at most 2^32, so the product stays within int64 only after this check.
  if (w > maxPixels || h > maxPixels || w * h > maxPixels) {
    cause = std::string(what) + "declares " + sizeText(w, h) + ", more than " +
            std::to_string(maxPixels) + " pixels";
    return false;
  }
  return true;
}

// Bytes of one value of a TIFF field type; 0 for a type no baseline reader knows.
int64_t tiffTypeBytes(uint32_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
  }
}

constexpr uint32_t kTagWidth = 256;
constexpr uint32_t kTagHeight = 257;
constexpr uint32_t kTagBitsPerSample = 258;
constexpr uint32_t kTagCompression = 259;
constexpr uint32_t kTagStripOffsets = 273;
constexpr uint32_t kTagOrientation = 274;
constexpr uint32_t kTagSamplesPerPixel = 277;
constexpr uint32_t kTagRowsPerStrip = 278;
constexpr uint32_t kTagStripByteCounts = 279;
constexpr uint32_t kTagTileOffsets = 324;
constexpr uint32_t kTagTileByteCounts = 325;
constexpr uint32_t kTagTileWidth = 322;
constexpr uint32_t kTagTileLength = 323;
constexpr uint32_t kTagSubIfds = 330;

// The single numbers of the directory the decoder sizes, decodes and turns by.
bool steersDecoder(uint32_t tag) {
  switch (tag) {
    case kTagWidth:
    case kTagHeight:
    case kTagBitsPerSample:
    case kTagCompression:
    case kTagOrientation:
    case kTagSamplesPerPixel:
    case kTagRowsPerStrip:
    case kTagTileWidth:
    case kTagTileLength:
      return true;
    default:
      return false;
  }
}

// Pixels a strip or tile buffer may hold whatever the image's size.
constexpr int64_t kLeastBufferPixels = int64_t(1) << 20;

class TiffReader {
 public:
  explicit TiffReader(const QByteArray& bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.constData())), n_(bytes.size()) {}

  bool read(int64_t maxPixels, ImageHeader& header, std::string& cause) const;

 private:
  uint32_t u16(int64_t at) const {
    return little_ ? uint32_t(p_[at]) | uint32_t(p_[at + 1]) << 8
                   : uint32_t(p_[at]) << 8 | uint32_t(p_[at + 1]);
  }
  uint32_t u32(int64_t at) const {
    return little_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }
  // Value i of an integer entry, as the decoder reads it whatever integer type
  // a writer chose (BYTE, SHORT, LONG or their signed kinds); -1 for another
  // type or a negative value.
  int64_t valueAt(uint32_t type, int64_t dataAt, int64_t i) const {
    switch (type) {
      case 1:
        return p_[dataAt + i];
      case 3:
        return u16(dataAt + 2 * i);
      case 4:
        return u32(dataAt + 4 * i);
      case 6:
        return static_cast<int8_t>(p_[dataAt + i]) >= 0 ? p_[dataAt + i] : -1;
      case 8:
        return static_cast<int16_t>(u16(dataAt + 2 * i)) >= 0 ? u16(dataAt + 2 * i) : -1;
      case 9:
        return static_cast<int32_t>(u32(dataAt + 4 * i)) >= 0 ? u32(dataAt + 4 * i) : -1;
      default:
        return -1;
    }
  }
  // Cause when the strips or tiles that `offsets` and `counts` (entries as
  // {type, count, dataAt}) describe do not lie inside the file.
  std::string dataDamage(const int64_t offsets[3], const int64_t counts[3]) const;
  // The first value of an entry as valueAt reads it; -1 for none.
  int64_t firstValue(uint32_t type, int64_t count, int64_t dataAt) const {
    return count < 1 ? -1 : valueAt(type, dataAt, 0);
  }

  const unsigned char* p_;
  int64_t n_;
  mutable bool little_ = true;
};

std::string TiffReader::dataDamage(const int64_t offsets[3], const int64_t counts[3]) const {
  if (offsets[1] < 1 || offsets[1] != counts[1]) {
    return "strip or tile offsets and byte counts missing or of different lengths";
  }
  for (int64_t i = 0; i < offsets[1]; ++i) {
    const int64_t at = valueAt(static_cast<uint32_t>(offsets[0]), offsets[2], i);
    const int64_t bytes = valueAt(static_cast<uint32_t>(counts[0]), counts[2], i);
    if (at < 0 || bytes < 0) {
      return "strip or tile offsets or byte counts not unsigned integers";
    }
    if (at + bytes > n_) {
      return "truncated TIFF: " + std::to_string(n_) + " bytes, its image data ends at byte " +
             std::to_string(at + bytes);
    }
  }
  return std::string();
}

bool TiffReader::read(int64_t maxPixels, ImageHeader& header, std::string& cause) const {
  cause = "not a TIFF image";
  if (n_ < 8) {
    return false;
  }
  little_ = p_[0] == 'I' && p_[1] == 'I';
  if (!little_ && !(p_[0] == 'M' && p_[1] == 'M')) {
    return false;
  }
  if (u16(2) != 42) {
    return false;  // BigTIFF (43) included: no teach run writes one
  }
  const int64_t ifd = u32(4);
  if (ifd < 8) {
    return false;
  }
  if (ifd + 2 > n_) {
    cause = "truncated TIFF: " + std::to_string(n_) + " bytes, its directory starts at byte " +
            std::to_string(ifd);
    return false;
  }
  const int64_t entries = u16(ifd);
  if (ifd + 2 + entries * 12 + 4 > n_) {
    cause = "truncated TIFF: " + std::to_string(n_) + " bytes, its directory runs past the end";
    return false;
  }
  if (u32(ifd + 2 + entries * 12) != 0) {
    cause = "holds several pages";
    return false;
  }
  std::set<uint32_t> seen;
  int64_t width = -1;
  int64_t height = -1;
  int64_t bits = 1;
  int64_t samples = 1;
  int64_t compression = 1;
  int64_t tileWidth = -1;
  int64_t tileLength = -1;
  int64_t rowsPerStrip = -1;
  int64_t orientation = 1;
  int64_t stripOffsets[3] = {0, 0, 0};  // type, count, where the values lie
  int64_t stripCounts[3] = {0, 0, 0};
  int64_t tileOffsets[3] = {0, 0, 0};
  int64_t tileCounts[3] = {0, 0, 0};
  for (int64_t e = 0; e < entries; ++e) {
    const int64_t at = ifd + 2 + e * 12;
    const uint32_t tag = u16(at);
    const uint32_t type = u16(at + 2);
    const int64_t count = u32(at + 4);
    if (!seen.insert(tag).second) {
      cause = "tag " + std::to_string(tag) + " appears twice";
      return false;
    }
    const int64_t unit = tiffTypeBytes(type);
    if (unit == 0) {
      cause = "tag " + std::to_string(tag) + " has unknown type " + std::to_string(type);
      return false;
    }
    // Values of more than four bytes lie elsewhere in the file; they must lie inside it.
    const int64_t bytes = unit * count;
    const int64_t dataAt = bytes <= 4 ? at + 8 : u32(at + 8);
    if (bytes > n_ || dataAt + bytes > n_) {
      cause = "tag " + std::to_string(tag) + " points past the end of the file";
      return false;
    }
    const int64_t value = firstValue(type, count, dataAt);
    // Every tag read here steers the decoder: one it reads as a number must be
    // one here too, and of one value where the decoder ignores or fails on more.
    if (steersDecoder(tag) && value < 0) {
      cause = "tag " + std::to_string(tag) + " holds no unsigned integer";
      return false;
    }
    if (steersDecoder(tag) && tag != kTagBitsPerSample && count != 1) {
      cause = "tag " + std::to_string(tag) + " holds " + std::to_string(count) + " values, not one";
      return false;
    }
    switch (tag) {
      case kTagWidth:
        width = value;
        break;
      case kTagHeight:
        height = value;
        break;
      case kTagBitsPerSample:
        bits = value;
        // Every sample of a pixel must have the same depth for one decoded type.
        for (int64_t i = 1; i < count; ++i) {
          if (valueAt(type, dataAt, i) != value) {
            bits = -1;
          }
        }
        break;
      case kTagCompression:
        compression = value;
        break;
      case kTagSamplesPerPixel:
        samples = value;
        break;
      case kTagTileWidth:
        tileWidth = value;
        break;
      case kTagTileLength:
        tileLength = value;
        break;
      case kTagRowsPerStrip:
        rowsPerStrip = value;
        break;
      case kTagOrientation:
        orientation = value;
        break;
      case kTagStripOffsets:
      case kTagStripByteCounts:
      case kTagTileOffsets:
      case kTagTileByteCounts: {
        int64_t* entry = tag == kTagStripOffsets      ? stripOffsets
                         : tag == kTagStripByteCounts ? stripCounts
                         : tag == kTagTileOffsets     ? tileOffsets
                                                      : tileCounts;
        entry[0] = type;
        entry[1] = count;
        entry[2] = dataAt;
        break;
      }
      case kTagSubIfds:
        cause = "holds sub-images";
        return false;
      default:
        break;
    }
  }
  if (width < 0 || height < 0) {
    cause = "width or height missing";
    return false;
  }
  if (!withinPixels(width, height, maxPixels, "", cause)) {
    return false;
  }
  if (samples < 1 || samples > 4 || bits < 1 || bits > 64) {
    cause =
        std::to_string(samples) + " samples of " + std::to_string(bits) + " bits a pixel: not read";
    return false;
  }
  // None, LZW, deflate (both codes), PackBits: what OpenCV writes and reads without codec state.
  if (compression != 1 && compression != 5 && compression != 8 && compression != 32946 &&
      compression != 32773) {
    cause = "compression " + std::to_string(compression) + " not read";
    return false;
  }
  if ((tileWidth >= 0) != (tileLength >= 0)) {
    cause = "tile width without tile length";
    return false;
  }
  // The decoder sizes one buffer for a whole strip or tile as the tags give
  // it, not cut to the image: a 64x48 image claiming strips of 16 million rows
  // would have it ask for gigabytes. Such a buffer may exceed the image only
  // up to a small floor (a 1024x1024 tile on a small image is ordinary).
  const int64_t bufferCap = std::min(maxPixels, std::max(width * height, kLeastBufferPixels));
  if (tileWidth >= 0 && !withinPixels(tileWidth, tileLength, bufferCap, "tile ", cause)) {
    return false;
  }
  // No tag, 0 and 2^32-1 all mean one strip of the image's height to the decoder.
  if (tileWidth < 0 && rowsPerStrip > height && rowsPerStrip != 0xffffffffLL &&
      rowsPerStrip * width > bufferCap) {
    cause = "strips of " + std::to_string(rowsPerStrip) + " rows on an image of " +
            std::to_string(height) + ": a strip buffer of more than " + std::to_string(bufferCap) +
            " pixels";
    return false;
  }
  // The decoder reads every strip or tile: one that ends past the file is a cut copy.
  cause =
      tileWidth >= 0 ? dataDamage(tileOffsets, tileCounts) : dataDamage(stripOffsets, stripCounts);
  if (!cause.empty()) {
    return false;
  }
  // Orientations 5 to 8 put rows as columns: the decoder hands the image over turned.
  const bool turned = orientation >= 5 && orientation <= 8;
  header.size = turned ? cv::Size(static_cast<int>(height), static_cast<int>(width))
                       : cv::Size(static_cast<int>(width), static_cast<int>(height));
  header.channels = static_cast<int>(samples);
  header.bitsPerSample = static_cast<int>(bits);
  return true;
}

}  // namespace

bool readPngHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                   std::string& cause) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  if (bytes.size() < 33 || std::memcmp(p, kSignature, 8) != 0 || bigEndian32(p + 8) != 13 ||
      std::memcmp(p + 12, "IHDR", 4) != 0) {
    cause = "not a PNG image";
    return false;
  }
  const int64_t w = bigEndian32(p + 16);
  const int64_t h = bigEndian32(p + 20);
  if (!withinPixels(w, h, maxPixels, "", cause)) {
    return false;
  }
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const int colourType = p[25];
  header.size = cv::Size(static_cast<int>(w), static_cast<int>(h));
  header.channels = colourType <= 6 && kChannels[colourType] > 0 ? kChannels[colourType] : 4;
  header.bitsPerSample = p[24];
  return true;
}

bool readTiffHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                    std::string& cause) {
  return TiffReader(bytes).read(maxPixels, header, cause);
}

QString bmpDamage(const QByteArray& bytes) {
  // File header (14 bytes), then a BITMAPINFOHEADER's first 20 bytes.
  if (bytes.size() < 34 || !bytes.startsWith("BM") ||
      littleEndian(bytes.constData() + 14, 4) < 40) {
    return QString();
  }
  const char* p = bytes.constData();
  const qint64 offset = littleEndian(p + 10, 4);
  const qint64 width = static_cast<int32_t>(littleEndian(p + 18, 4));
  const qint64 height = std::abs(qint64(static_cast<int32_t>(littleEndian(p + 22, 4))));
  const qint64 bits = littleEndian(p + 28, 2);
  const uint32_t compression = littleEndian(p + 30, 4);
  // Compressed, odd or beyond any decoder's sides: the decoder judges it (and
  // the row arithmetic below stays far from overflow).
  constexpr qint64 kLargestSide = qint64(1) << 24;
  if ((compression != 0 && compression != 3) || width <= 0 || width > kLargestSide ||
      height > kLargestSide || bits == 0 || bits > 32) {
    return QString();
  }
  const qint64 end = offset + (width * bits + 31) / 32 * 4 * height;
  return end > bytes.size() ? QStringLiteral("truncated BMP: %1 bytes, its rows end at byte %2")
                                  .arg(bytes.size())
                                  .arg(end)
                            : QString();
}

namespace {

// Bytes the PNG's image data inflates to: a filter byte and the packed samples
// of every row, over the seven passes of an interlaced image.
int64_t pngRawBytes(int64_t w, int64_t h, int64_t bitsPerPixel, bool interlaced) {
  const auto rows = [&](int64_t width, int64_t height) {
    return width < 1 || height < 1 ? 0 : height * ((width * bitsPerPixel + 7) / 8 + 1);
  };
  if (!interlaced) {
    return rows(w, h);
  }
  static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  int64_t total = 0;
  for (const auto& pass : kPass) {
    total += rows((w - pass[0] + pass[2] - 1) / pass[2], (h - pass[1] + pass[3] - 1) / pass[3]);
  }
  return total;
}

// libpng reports image data that ends early ("Not enough image data") or runs
// on on stderr; inflating the stream once here finds both first.
QString pngStreamDamage(const QByteArray& bytes, int64_t maxPixels) {
  ImageHeader header;
  std::string cause;
  if (!readPngHeader(bytes, maxPixels, header, cause)) {
    return QString();  // a size the caller refuses anyway, or no header to judge
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  static const int kSamples[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
  const int colourType = p[25];
  if (colourType > 6 || kSamples[colourType] == 0) {
    return QStringLiteral("damaged PNG: colour type %1").arg(colourType);
  }
  const int bits = header.bitsPerSample;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    return QStringLiteral("damaged PNG: %1 bits a sample").arg(bits);
  }
  const int64_t expected =
      pngRawBytes(header.size.width, header.size.height,
                  int64_t(kSamples[colourType]) * header.bitsPerSample, p[28] != 0);
  QByteArray stream;
  for (qint64 at = kSignatureBytes; at + 12 <= bytes.size();) {
    const qint64 length = bigEndian(bytes.constData() + at);
    // pngDamage vouched for the chunks up to IEND only: what trails it is not read.
    if (length > bytes.size() - at - 12 ||
        std::memcmp(bytes.constData() + at + 4, "IEND", 4) == 0) {
      break;
    }
    if (std::memcmp(bytes.constData() + at + 4, "IDAT", 4) == 0) {
      stream.append(bytes.constData() + at + 8, static_cast<int>(length));
    }
    at += length + 12;
  }
  std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[size_t(expected) + 1]);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (!raw || inflater == nullptr) {
    libdeflate_free_decompressor(inflater);
    return QStringLiteral("no memory to check its %1 bytes of rows").arg(expected);
  }
  size_t produced = 0;
  // One byte of room beyond the rows tells data that runs on from data that fits.
  const libdeflate_result result =
      libdeflate_zlib_decompress(inflater, stream.constData(), size_t(stream.size()), raw.get(),
                                 size_t(expected) + 1, &produced);
  libdeflate_free_decompressor(inflater);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE ||
      (result == LIBDEFLATE_SUCCESS && int64_t(produced) > expected)) {
    return QStringLiteral("damaged PNG: its image data holds more than its %1 bytes of rows")
        .arg(expected);
  }
  if (result != LIBDEFLATE_SUCCESS) {
    return QStringLiteral("damaged PNG: its image data does not inflate");
  }
  if (int64_t(produced) < expected) {
    return QStringLiteral("damaged PNG: its image data ends after %1 of %2 bytes")
        .arg(produced)
        .arg(expected);
  }
  // Each row starts with its filter, 0 to 4 (libpng: "bad adaptive filter value").
  if (p[28] == 0) {
    const int64_t rowBytes = expected / header.size.height;
    for (int64_t row = 0; row < header.size.height; ++row) {
      if (raw[size_t(row * rowBytes)] > 4) {
        return QStringLiteral("damaged PNG: row %1 has filter %2")
            .arg(row)
            .arg(raw[size_t(row * rowBytes)]);
      }
    }
  }
  return QString();
}

// Bytes the frame header of a JPEG marker leads: SOF0 to SOF15 but DHT, JPG and DAC.
bool isFrameMarker(int marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

bool readBmpHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                   std::string& cause) {
  if (bytes.size() < 26 || !bytes.startsWith("BM")) {
    cause = "truncated BMP: " + std::to_string(bytes.size()) + " bytes, no whole header";
    return false;
  }
  const char* p = bytes.constData();
  const uint32_t infoBytes = littleEndian(p + 14, 4);
  int64_t w = 0;
  int64_t h = 0;
  int64_t bits = 0;
  if (infoBytes == 12) {  // BITMAPCOREHEADER: 16-bit sides
    w = littleEndian(p + 18, 2);
    h = littleEndian(p + 20, 2);
    bits = littleEndian(p + 24, 2);
  } else if (infoBytes >= 40 && bytes.size() >= 30) {
    w = static_cast<int32_t>(littleEndian(p + 18, 4));
    h = std::abs(int64_t(static_cast<int32_t>(littleEndian(p + 22, 4))));
    bits = littleEndian(p + 28, 2);
  } else {
    cause = "damaged BMP: header of " + std::to_string(infoBytes) + " bytes";
    return false;
  }
  if (!withinPixels(w, h, maxPixels, "", cause)) {
    return false;
  }
  const QString damage = bmpDamage(bytes);
  if (!damage.isEmpty()) {
    cause = damage.toStdString();
    return false;
  }
  header.size = cv::Size(static_cast<int>(w), static_cast<int>(h));
  header.channels = bits == 32 ? 4 : bits <= 8 ? 1 : 3;
  header.bitsPerSample = 8;
  return true;
}

// A chunk type as a message may name it: a damaged file's type bytes can be
// anything, a line break among them, so all but letters are written as \\xHH.
QString chunkTypeText(const char* type) {
  QString text;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(type[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      text += QLatin1Char(static_cast<char>(c));
    } else {
      text += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
  }
  return text;
}

}  // namespace

QString pngDamage(const QByteArray& bytes, int64_t maxPixels) {
  if (!bytes.startsWith(QByteArray(kPngSignature, kSignatureBytes))) {
    return QString();
  }
  const qint64 size = bytes.size();
  qint64 at = kSignatureBytes;
  while (true) {
    if (size - at < 12) {
      return QStringLiteral("truncated PNG: ends at byte %1, before its IEND chunk").arg(size);
    }
    const qint64 length = bigEndian(bytes.constData() + at);
    const QString type = chunkTypeText(bytes.constData() + at + 4);
    if (length > size - at - 12) {
      return QStringLiteral("truncated PNG: ends inside the %1 chunk at byte %2")
          .arg(type)
          .arg(size);
    }
    // The CRC covers the chunk's type and data.
    const uint32_t crc = libdeflate_crc32(0, bytes.constData() + at + 4, size_t(length) + 4);
    if (crc != bigEndian(bytes.constData() + at + 8 + length)) {
      return QStringLiteral("damaged PNG: the %1 chunk at byte %2 fails its CRC check")
          .arg(type)
          .arg(at);
    }
    if (type == QLatin1String("IEND")) {
      return pngStreamDamage(bytes, maxPixels);
    }
    at += length + 12;
  }
}

bool readJpegHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                    std::string& cause) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const int64_t n = bytes.size();
  if (n < 4 || p[0] != 0xff || p[1] != 0xd8) {
    cause = "not a JPEG image";
    return false;
  }
  const std::string where = "truncated JPEG: " + std::to_string(n) + " bytes, ";
  bool framed = false;
  int64_t at = 2;
  while (true) {
    // Fill bytes (0xff) may stand before any marker.
    while (at < n && p[at] == 0xff && at + 1 < n && p[at + 1] == 0xff) {
      ++at;
    }
    if (at + 2 > n) {
      cause = where + "ends before its end-of-image marker";
      return false;
    }
    if (p[at] != 0xff) {
      cause = "damaged JPEG: no marker at byte " + std::to_string(at);
      return false;
    }
    const int marker = p[at + 1];
    if (marker == 0xd9) {
      if (!framed) {
        cause = "damaged JPEG: no frame header";
        return false;
      }
      return true;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      at += 2;  // standalone markers carry no length
      continue;
    }
    if (at + 4 > n) {
      cause = where + "ends inside a segment header";
      return false;
    }
    const int64_t length = (int64_t(p[at + 2]) << 8) | p[at + 3];
    if (length < 2 || at + 2 + length > n) {
      cause = where + "ends inside a segment at byte " + std::to_string(at);
      return false;
    }
    if (isFrameMarker(marker)) {
      if (length < 8) {
        cause = "damaged JPEG: frame header of " + std::to_string(length) + " bytes";
        return false;
      }
      const int64_t h = (int64_t(p[at + 5]) << 8) | p[at + 6];
      const int64_t w = (int64_t(p[at + 7]) << 8) | p[at + 8];
      if (!withinPixels(w, h, maxPixels, "", cause)) {
        return false;
      }
      header.size = cv::Size(static_cast<int>(w), static_cast<int>(h));
      header.channels = p[at + 9] >= 3 ? 3 : 1;
      header.bitsPerSample = p[at + 4];
      framed = true;
    }
    at += 2 + length;
    if (marker == 0xda) {
      if (!framed) {
        cause = "damaged JPEG: image data before its frame header";
        return false;
      }
      // Entropy-coded data runs to the next marker that is no stuffed byte or restart.
      while (true) {
        const void* next = at < n ? std::memchr(p + at, 0xff, size_t(n - at)) : nullptr;
        if (next == nullptr || static_cast<const unsigned char*>(next) + 1 >= p + n) {
          cause = where + "ends inside its image data, before the end-of-image marker";
          return false;
        }
        at = static_cast<const unsigned char*>(next) - p;
        const int following = p[at + 1];
        if (following == 0x00 || following == 0xff || (following >= 0xd0 && following <= 0xd7)) {
          at += following == 0xff ? 1 : 2;
          continue;
        }
        break;
      }
    }
  }
}

bool readCameraImageHeader(const QByteArray& bytes, int64_t maxPixels, ImageHeader& header,
                           std::string& cause) {
  if (bytes.startsWith(QByteArray(kPngSignature, kSignatureBytes))) {
    // The chunks first: a cut file is named as one, whatever its header says.
    cause = pngDamage(bytes, maxPixels).toStdString();
    return cause.empty() && readPngHeader(bytes, maxPixels, header, cause);
  }
  if (bytes.startsWith("II") || bytes.startsWith("MM")) {
    return readTiffHeader(bytes, maxPixels, header, cause);
  }
  if (bytes.startsWith("\xff\xd8")) {
    return readJpegHeader(bytes, maxPixels, header, cause);
  }
  if (bytes.startsWith("BM")) {
    return readBmpHeader(bytes, maxPixels, header, cause);
  }
  cause = "not a PNG, TIFF, JPEG or BMP image";
  return false;
}

}  // namespace hubvalve
