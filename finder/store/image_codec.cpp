/*
 * Turns the bytes of an image file in memory into a cv::Mat, and a cv::Mat into file bytes. A
 * decode goes first through decodeWithOwnCodec, which picks libpng or libtiff by the leading
 * bytes; std::nullopt from there means the file is OpenCV's to judge, while an engaged but empty
 * Mat is a final failure that is not tried again. Only the nullopt path and encoding reach
 * openCvCodecs, which fetches OpenCV's two functions once per process and keeps them. The libpng
 * and libtiff sources read the caller's bytes in place, so these must stay valid for the whole
 * call.
 */
#include "finder/store/image_codec.h"

#include <QLibrary>
#include <opencv2/imgproc.hpp>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace hubvalve {
namespace {

// cv::imdecode's limits: a side of 2^20 pixels, 2^30 pixels in all.
constexpr int kMaxSide = 1 << 20;
// Products of two sides need 64 bits: 2^20 x 2^20 is 2^40, far beyond an int.
constexpr int64_t kMaxPixels = int64_t(1) << 30;

// Compares the whole value, so a known flag combined with another bit is not taken here and goes
// to OpenCV.
bool ownFlags(int flags) {
  return flags == cv::IMREAD_UNCHANGED || flags == cv::IMREAD_GRAYSCALE ||
         flags == cv::IMREAD_COLOR;
}

// ---- PNG through libpng, with the transformations OpenCV's reader asks for.

struct PngSource {
  const unsigned char* data;
  size_t size;
  // Next byte to hand out. pngRead keeps it at or below size, so size - at cannot wrap.
  size_t at;
};

void pngRead(png_structp png, png_bytep to, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Compared with what is left, not as at + count, which could overflow. With size 40 and at 33, a
  // request for 8 finds 7 left; png_error then jumps away and the copy below is not reached.
  if (count > source->size - source->at) {
    png_error(png, "read past the end");
  }
  std::memcpy(to, source->data + source->at, count);
  source->at += count;
}

// libpng's default handlers print: errors jump back to the frame that set
// the jump, warnings are dropped.
void pngFailed(png_structp png, png_const_charp) {
  // libpng requires that an error handler does not return. The jump lands in whichever of
  // readPngInfo or readPngRows is running.
  png_longjmp(png, 1);
}
void pngWarned(png_structp, png_const_charp) {}

// A file OpenCV may turn by its EXIF orientation for the flags that turn:
// left to OpenCV, not restated here.
bool pngHoldsExif(const unsigned char* data, size_t size) {
  // A plain byte search over the whole file, not a walk over chunks. A chance match inside
  // compressed data only sends the file to OpenCV, which costs time but not correctness.
  static const char kType[] = "eXIf";
  return std::search(data, data + size, kType, kType + 4) != data + size;
}

// The image type OpenCV's reader announces for the header, then what the
// flags make of it.
int pngType(png_structp png, png_infop info, int flags) {
  const int colour = png_get_color_type(png, info);
  const int bits = png_get_bit_depth(png, info);
  int channels = 1;
  if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE) {
    channels = png_get_valid(png, info, PNG_INFO_tRNS) != 0 ? 4 : 3;
  } else if (colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA) {
    channels = 4;
  }
  if (flags == cv::IMREAD_GRAYSCALE) {
    return CV_8UC1;
  }
  if (flags == cv::IMREAD_COLOR) {
    return CV_8UC3;
  }
  return CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, channels);
}

// In frames that hold nothing with a destructor: libpng leaves them by longjmp.
bool readPngInfo(png_structp png, png_infop info, PngSource* source) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_read_fn(png, source, pngRead);
  png_read_info(png, info);
  return true;
}

bool readPngRows(png_structp png, png_infop info, int type, png_bytepp rows) {
  // The jump is set anew here because the one from readPngInfo points into a frame that has
  // returned; jumping there would be undefined.
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  const int colour = png_get_color_type(png, info);
  const int bits = png_get_bit_depth(png, info);
  const bool colourOut = CV_MAT_CN(type) > 1;
  if (CV_MAT_DEPTH(type) == CV_8U && bits == 16) {
    png_set_strip_16(png);
  } else {
    png_set_swap(png);  // 16-bit samples in the machine's order (little-endian here)
  }
  // Fewer than four channels leave no room for alpha: a kept alpha sample would make each row
  // longer than the image row it is written to.
  if (CV_MAT_CN(type) < 4) {
    png_set_strip_alpha(png);
  } else {
    png_set_tRNS_to_alpha(png);
  }
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
  }
  // Samples of 1, 2 or 4 bits are packed several to a byte; the image needs one byte a pixel.
  if ((colour & PNG_COLOR_MASK_COLOR) == 0 && bits < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if ((colour & PNG_COLOR_MASK_COLOR) != 0 && colourOut) {
    // cv::Mat keeps colour as blue, green, red, whereas PNG stores red first.
    png_set_bgr(png);
  } else if (!colourOut && (colour & PNG_COLOR_MASK_COLOR) != 0) {
    png_set_rgb_to_gray(png, 1, 0.299, 0.587);  // OpenCV's weights, libpng's arithmetic
  } else if (colourOut) {
    png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  // Fixes the output row layout from the requests above, so each png_set call has to come before
  // it.
  png_read_update_info(png, info);
  png_read_image(png, rows);
  // Reads on to the end chunk, so an error after the last row also makes the decode fail.
  png_read_end(png, nullptr);
  return true;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned);
    info = png == nullptr ? nullptr : png_create_info_struct(png);
  }
  // Copes with a half-built reader: info is handed over only if it was created.
  ~PngReader() { png_destroy_read_struct(&png, info == nullptr ? nullptr : &info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
};

std::optional<cv::Mat> decodePng(const unsigned char* data, size_t size, int flags) {
  if (flags != cv::IMREAD_UNCHANGED && pngHoldsExif(data, size)) {
    return std::nullopt;
  }
  PngReader reader;
  PngSource source{data, size, 0};
  // A null info covers both failed allocations, as the constructor leaves it null when png is
  // null.
  if (reader.info == nullptr || !readPngInfo(reader.png, reader.info, &source)) {
    return cv::Mat();
  }
  const int width = static_cast<int>(png_get_image_width(reader.png, reader.info));
  const int height = static_cast<int>(png_get_image_height(reader.png, reader.info));
  if (width <= 0 || height <= 0) {
    return cv::Mat();
  }
  // OpenCV's own size limits, refused as it refuses them.
  CV_Assert(width <= kMaxSide && height <= kMaxSide && int64_t(width) * height <= kMaxPixels);
  const int type = pngType(reader.png, reader.info, flags);
  cv::Mat image(height, width, type);
  // The row table and the image live in this frame, not in readPngRows, because a longjmp out of
  // that function would skip their destructors.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows[static_cast<size_t>(y)] = image.ptr(y);
  }
  if (!readPngRows(reader.png, reader.info, type, rows.data())) {
    return cv::Mat();
  }
  return image;
}

// ---- TIFF through libtiff, for the layouts whose pixels are the samples.

struct TiffSource {
  const unsigned char* data;
  toff_t size;
  toff_t at;
};

tmsize_t tiffRead(thandle_t handle, void* to, tmsize_t count) {
  auto* s = static_cast<TiffSource*>(handle);
  // A negative count reads as 0, and so does a position past the end, which tiffSeek allows. With
  // size 100 and at 96, a request for 8 copies 4 and returns 4.
  const toff_t n = std::min<toff_t>(static_cast<toff_t>(std::max<tmsize_t>(count, 0)),
                                    s->at < s->size ? s->size - s->at : 0);
  std::memcpy(to, s->data + s->at, static_cast<size_t>(n));
  s->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
  return 0;
}
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<TiffSource*>(handle);
  const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size : 0;
  // The offset is unsigned, so a backward seek arrives wrapped and the sum wraps back: at 10 with
  // an offset of 2^64 - 4 gives 6.
  s->at = base + offset;
  return s->at;
}
int tiffClose(thandle_t) {
  return 0;
}
toff_t tiffSize(thandle_t handle) {
  return static_cast<TiffSource*>(handle)->size;
}
// Zero declines to map the file, which leaves libtiff to fetch its bytes through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) {
  return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;  // handled: nothing printed
}

struct TiffFile {
  TIFF* tiff = nullptr;
  TIFFOpenOptions* options = nullptr;
  explicit TiffFile(TiffSource* source) {
    options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
      return;
    }
    // The handlers belong to this one open file, so libtiff's process-wide handlers stay as they
    // are for other users.
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    tiff = TIFFClientOpenExt("image", "rm", source, tiffRead, tiffWrite, tiffSeek, tiffClose,
                             tiffSize, tiffMap, tiffUnmap, options);
  }
  ~TiffFile() {
    if (tiff != nullptr) {
      TIFFClose(tiff);
    }
    TIFFOpenOptionsFree(options);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
};

// CV_8U, CV_16U or CV_32F for a one-sample image whose stored samples are its
// pixels as OpenCV gives them (no palette, no inversion, no turn); -1 else.
int tiffDepth(TIFF* tiff, int flags) {
  uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0, orientation = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  // The photometric tag has no default, so a file without it is turned down here as well.
  if (samples != 1 || orientation != ORIENTATION_TOPLEFT ||
      TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
      photometric != PHOTOMETRIC_MINISBLACK) {
    return -1;
  }
  // A 16-bit file gives CV_16U with IMREAD_UNCHANGED, but -1 with IMREAD_COLOR.
  int depth = -1;
  if (bits == 8 && format == SAMPLEFORMAT_UINT) {
    depth = CV_8U;
  } else if (bits == 16 && format == SAMPLEFORMAT_UINT) {
    depth = CV_16U;
  } else if (bits == 32 && format == SAMPLEFORMAT_IEEEFP) {
    depth = CV_32F;
  }
  // OpenCV turns other depths to 8 bits by its own arithmetic for these flags.
  return depth == CV_8U || flags == cv::IMREAD_UNCHANGED ? depth : -1;
}

// One strip or tile of `blockW` x `blockH` samples into the image at (x, y),
// clipped to the image.
void copyBlock(const std::vector<unsigned char>& block, int blockW, int blockH, int x, int y,
               cv::Mat& image) {
  const size_t pixelBytes = image.elemSize();
  // On an image 100 pixels wide with tiles of 64, the tile at x = 64 gives 36 pixels a row, while
  // the source still advances by 64.
  const int w = std::min(blockW, image.cols - x);
  const int h = std::min(blockH, image.rows - y);
  for (int r = 0; r < h; ++r) {
    std::memcpy(image.ptr(y + r, x), block.data() + pixelBytes * static_cast<size_t>(blockW) * r,
                pixelBytes * static_cast<size_t>(w));
  }
}

bool readTiffBlocks(TIFF* tiff, cv::Mat& image) {
  // A strip spans the whole width, so for strips the inner loop below runs once per row of blocks.
  uint32_t blockW = static_cast<uint32_t>(image.cols), blockH = 0;
  const bool tiled = TIFFIsTiled(tiff) != 0;
  if (tiled) {
    if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockW) != 1 ||
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockH) != 1) {
      return false;
    }
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &blockH);
    // Without the tag libtiff reports 2^32 - 1 rows per strip, meaning a single strip; this cuts
    // it to the image's height.
    blockH = std::min<uint32_t>(blockH, static_cast<uint32_t>(image.rows));
  }
  if (blockW == 0 || blockH == 0 || blockW > uint32_t(kMaxSide) || blockH > uint32_t(kMaxSide)) {
    return false;  // the byte count below then fits in 64 bits
  }
  const tmsize_t blockBytes = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  const tmsize_t wanted = static_cast<tmsize_t>(image.elemSize()) * blockW * blockH;
  // copyBlock reads up to this many bytes from the buffer. A 16-bit tile of 64 x 64 needs 2 x 64 x
  // 64 = 8192. A size of 0, libtiff's answer on failure, is refused here too.
  if (blockBytes < wanted) {
    return false;
  }
  std::vector<unsigned char> block(static_cast<size_t>(blockBytes));
  // Sides and steps are at most 2^20, so neither counter can wrap, and the zero check above makes
  // sure that both advance.
  for (uint32_t y = 0; y < static_cast<uint32_t>(image.rows); y += blockH) {
    for (uint32_t x = 0; x < static_cast<uint32_t>(image.cols); x += blockW) {
      const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0),
                                                       block.data(), blockBytes)
                                 : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, 0),
                                                        block.data(), blockBytes);
      if (got < 0) {
        return false;
      }
      copyBlock(block, static_cast<int>(blockW), static_cast<int>(blockH), static_cast<int>(x),
                static_cast<int>(y), image);
    }
  }
  return true;
}

std::optional<cv::Mat> decodeTiff(const unsigned char* data, size_t size, int flags) {
  // Declared before the file so that it outlives it: libtiff holds its address until TIFFClose.
  TiffSource source{data, static_cast<toff_t>(size), 0};
  TiffFile file(&source);
  if (file.tiff == nullptr) {
    return std::nullopt;  // OpenCV reads what libtiff cannot open as nothing either
  }
  const int depth = tiffDepth(file.tiff, flags);
  // A missing size tag leaves the 0, which is refused below.
  uint32_t width = 0, height = 0;
  TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &height);
  if (depth < 0 || width == 0 || height == 0 || width > uint32_t(kMaxSide) ||
      height > uint32_t(kMaxSide) || int64_t(width) * height > kMaxPixels) {
    return std::nullopt;
  }
  cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(depth, 1));
  if (!readTiffBlocks(file.tiff, image)) {
    return cv::Mat();
  }
  // Only 8-bit images get here with this flag, as tiffDepth turns the other depths away.
  if (flags == cv::IMREAD_COLOR) {
    cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
  }
  return image;
}

// Classic TIFF in either byte order. BigTIFF carries 43 in place of 42 and so goes to OpenCV.
bool isTiff(const unsigned char* data, size_t size) {
  return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                       (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

// ---- OpenCV's image-file library for every other file.

using ImdecodeFn = cv::Mat (*)(const cv::_InputArray&, int);
using ImencodeFn = bool (*)(const std::string&, const cv::_InputArray&, std::vector<uchar>&,
                            const std::vector<int>&);
using HaveWriterFn = bool (*)(const std::string&);

// Either both pointers are set or both are null, so a caller need test only the one it uses.
struct OpenCvCodecs {
  ImdecodeFn decode = nullptr;
  ImencodeFn encode = nullptr;
};

// Atomic because openCvImageLibraryLoaded may read it while another thread is still loading.
std::atomic<bool> gLibraryLoaded{false};

#if defined(HUBVALVE_IMGCODECS_LIBRARY)
// Loaded by its file name as the build found it, the functions by their
// names as GCC and Clang with libstdc++ spell them.
OpenCvCodecs loadOpenCvCodecs() {
  // Nothing deletes this object, so it stays for the life of the process, like the function
  // pointers taken from it.
  static QLibrary* library = new QLibrary(QStringLiteral(HUBVALVE_IMGCODECS_LIBRARY));
  OpenCvCodecs codecs;
  if (!library->load()) {
    return codecs;
  }
  // The cast is unchecked: the mangled name spells out the parameter types, and ImdecodeFn has to
  // match them. The same holds for the two names below.
  codecs.decode =
      reinterpret_cast<ImdecodeFn>(library->resolve("_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
  codecs.encode = reinterpret_cast<ImencodeFn>(
      library->resolve("_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_"
                       "11_InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE"));
  const auto haveWriter = reinterpret_cast<HaveWriterFn>(library->resolve(
      "_ZN2cv15haveImageWriterERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
  if (codecs.decode == nullptr || codecs.encode == nullptr || haveWriter == nullptr) {
    return OpenCvCodecs();
  }
  // OpenCV builds its codec list on first use: built here, under this
  // function's one-time guard, no two threads race to it.
  haveWriter(".png");
  gLibraryLoaded = true;
  return codecs;
}
#else
OpenCvCodecs loadOpenCvCodecs() {
  cv::haveImageWriter(".png");  // the codec list built once, as above
  gLibraryLoaded = true;
  return OpenCvCodecs{
      [](const cv::_InputArray& in, int flags) { return cv::imdecode(in, flags); },
      [](const std::string& ext, const cv::_InputArray& in, std::vector<uchar>& out,
         const std::vector<int>& params) { return cv::imencode(ext, in, out, params); }};
}
#endif

const OpenCvCodecs& openCvCodecs() {
  // The outcome is kept even when loading fails, so a missing library is not looked for again.
  static const OpenCvCodecs codecs = loadOpenCvCodecs();
  return codecs;
}

}  // namespace

std::optional<cv::Mat> decodeWithOwnCodec(const unsigned char* data, size_t size, int flags) {
  if (!ownFlags(flags) || data == nullptr) {
    return std::nullopt;
  }
  // The length is tested first because png_sig_cmp reads eight bytes.
  if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) {
    return decodePng(data, size, flags);
  }
  if (isTiff(data, size)) {
    return decodeTiff(data, size, flags);
  }
  return std::nullopt;
}

cv::Mat decodeImageBytes(const unsigned char* data, size_t size, int flags) {
  std::optional<cv::Mat> own = decodeWithOwnCodec(data, size, flags);
  if (own) {
    return *own;
  }
  const ImdecodeFn decode = openCvCodecs().decode;
  if (decode == nullptr || size == 0) {
    return cv::Mat();
  }
  // Wraps the caller's bytes as a single row without copying them. The column count is an int,
  // hence the cap.
  const cv::Mat bytes(1, static_cast<int>(std::min<size_t>(size, INT_MAX)), CV_8UC1,
                      const_cast<unsigned char*>(data));
  return decode(bytes, flags);
}

bool encodeImageBytes(const std::string& extension, const cv::Mat& image,
                      std::vector<unsigned char>& out, const std::vector<int>& params) {
  out.clear();
  const ImencodeFn encode = openCvCodecs().encode;
  return encode != nullptr && encode(extension, image, out, params);
}

bool openCvImageLibraryLoaded() {
  return gLibraryLoaded;
}

}  // namespace hubvalve
