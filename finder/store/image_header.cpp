#include "finder/store/image_header.h"

#include <cstring>
#include <set>

namespace hubvalve {

namespace {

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
    cause = std::string(what) + "size " + sizeText(w, h) + " larger than " +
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
constexpr uint32_t kTagSamplesPerPixel = 277;
constexpr uint32_t kTagTileWidth = 322;
constexpr uint32_t kTagTileLength = 323;
constexpr uint32_t kTagSubIfds = 330;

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
  // The first value of an entry as an unsigned number; -1 for a type that is no integer.
  int64_t firstValue(uint32_t type, int64_t count, int64_t dataAt) const {
    if (count < 1) {
      return -1;
    }
    if (type == 3) {
      return u16(dataAt);
    }
    if (type == 4) {
      return u32(dataAt);
    }
    return -1;
  }

  const unsigned char* p_;
  int64_t n_;
  mutable bool little_ = true;
};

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
  if (ifd < 8 || ifd + 2 > n_) {
    return false;
  }
  const int64_t entries = u16(ifd);
  if (ifd + 2 + entries * 12 + 4 > n_) {
    cause = "directory runs past the end of the file";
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
    switch (tag) {
      case kTagWidth:
        width = count == 1 ? value : -1;
        break;
      case kTagHeight:
        height = count == 1 ? value : -1;
        break;
      case kTagBitsPerSample:
        bits = value;
        // Every sample of a pixel must have the same depth for one decoded type.
        for (int64_t i = 1; i < count && type == 3; ++i) {
          if (u16(dataAt + 2 * i) != value) {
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
      case kTagSubIfds:
        cause = "holds sub-images";
        return false;
      default:
        break;
    }
  }
  if (width < 0 || height < 0) {
    cause = "width or height missing or not one SHORT or LONG";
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
  // Strips of any height are cut to the image's height by the decoder; tiles are not.
  if ((tileWidth >= 0) != (tileLength >= 0)) {
    cause = "tile width without tile length";
    return false;
  }
  if (tileWidth >= 0 && !withinPixels(tileWidth, tileLength, maxPixels, "tile ", cause)) {
    return false;
  }
  header.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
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

}  // namespace hubvalve
