// The own PNG and TIFF decoders against cv::imdecode, file kind by file kind
// and flag by flag, and the files they leave to OpenCV.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "finder/store/image_codec.h"

namespace hubvalve {
namespace {

using Bytes = std::vector<unsigned char>;

// Random samples, so that every bit of every pixel is checked.
std::vector<unsigned char> noise(size_t count, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on each run and a
  // failing case can be repeated.
  std::mt19937 random(seed);
  std::vector<unsigned char> out(count);
  for (unsigned char& b : out) {
    b = static_cast<unsigned char>(random() & 0xff);
  }
  return out;
}

// The write callback libpng calls with one piece of the file after another. The io pointer is the
// Bytes that writePng registered, so the pieces must be appended in the order they come.
void appendPng(png_structp png, png_bytep data, size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// A PNG of any colour type and depth cv::imencode cannot write (palette, gray
// with alpha, 1 to 4-bit gray, a transparent colour, interlaced), written
// with libpng from random samples.
struct PngKind {
  int colourType;
  // Bits per sample, or per palette index for a palette image; not bits per pixel.
  int bits;
  bool transparent;
  bool interlaced;
};

// Gives the whole file as bytes, or none when libpng reports an error. The samples use `seed`, the
// alphas `seed + 1` and the palette colours `seed + 2`, so the three differ from each other.
Bytes writePng(const PngKind& kind, int width, int height, unsigned seed) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point. The empty result then fails the check
  // on c.file in the test that reads the cases.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Bytes();
  }
  png_set_write_fn(png, &out, appendPng, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               kind.bits, kind.colourType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // As many entries as the depth has values: 4 bits give 16, 1 bit gives 2. Any random index is
  // thus within the palette. The cap of 8 keeps 16-bit kinds at 256.
  const int entries = 1 << std::min(kind.bits, 8);
  std::vector<png_color> palette(static_cast<size_t>(entries));
  std::vector<unsigned char> alphas = noise(static_cast<size_t>(entries), seed + 1);
  if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
    const std::vector<unsigned char> rgb = noise(3 * palette.size(), seed + 2);
    for (size_t i = 0; i < palette.size(); ++i) {
      palette[i] = png_color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    }
    png_set_PLTE(png, info, palette.data(), entries);
  }
  // The fields are index, red, green, blue, gray. RGB kinds take (3, 5, 7) as the transparent
  // colour and gray kinds take 1, which fits even the 2-bit kind.
  png_color_16 colour{0, 3, 5, 7, 1};
  if (kind.transparent) {
    // A palette image has one alpha for each entry; gray and RGB images have a single transparent
    // colour instead, hence the count of 0.
    png_set_tRNS(png, info, alphas.data(), kind.colourType == PNG_COLOR_TYPE_PALETTE ? entries : 0,
                 &colour);
  }
  png_write_info(png, info);
  // Rows are packed below 8 bits: 45 pixels take 6 bytes at 1 bit and 23 at 4 bits. The size
  // depends on the header set above.
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<unsigned char> pixels = noise(rowBytes * static_cast<size_t>(height), seed);
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows[static_cast<size_t>(y)] = pixels.data() + rowBytes * static_cast<size_t>(y);
  }
  // Takes the whole image at once because an interlaced file needs several passes over the rows;
  // libpng makes them itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A tiled one-sample TIFF (cv::imencode writes strips only), through a file.
Bytes writeTiledTiff(const cv::Mat& image, int compression) {
  // Removed with its contents on return, so the file has to be read back before then.
  QTemporaryDir dir;
  const std::string path = dir.filePath("tiled.tif").toStdString();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) {
    return Bytes();
  }
  const bool floats = image.depth() == CV_32F;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.cols));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.rows));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  // elemSize() is the size of a whole pixel, which equals that of a sample only because the image
  // has one channel: 4 bytes give 32 bits for floats.
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<int>(8 * image.elemSize()));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  // TIFF asks for tile sides that are multiples of 16. A 45 by 37 image takes 3 by 3 tiles, the
  // last column filled 13 pixels wide and the last row 5 high.
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  // The size follows from the tags set above, so they must come first: 16 * 16 * 4 = 1024 bytes
  // for floats.
  std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize(tiff)));
  for (int y = 0; y < image.rows; y += 16) {
    for (int x = 0; x < image.cols; x += 16) {
      // Edge tiles are filled only in part; without this their padding would hold samples of the
      // tile before.
      std::fill(tile.begin(), tile.end(), 0);
      for (int r = 0; r < 16 && y + r < image.rows; ++r) {
        const int w = std::min(16, image.cols - x);
        // Rows lie a full tile width apart even where fewer pixels are copied: at x = 32 only 13
        // of the 16 are taken, but the next row still starts 16 pixels on.
        std::memcpy(tile.data() + r * 16 * image.elemSize(), image.ptr(y + r, x),
                    w * image.elemSize());
      }
      TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0);
    }
  }
  // Closing writes out what libtiff still holds, the directory included; read earlier, the file
  // would be incomplete.
  TIFFClose(tiff);
  FILE* f = std::fopen(path.c_str(), "rb");
  Bytes out;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
    out.push_back(static_cast<unsigned char>(c));
  }
  std::fclose(f);
  return out;
}

cv::Mat randomImage(int type, unsigned seed) {
  cv::Mat image(37, 45, type);  // odd sides: padding, partial tiles and strips
  cv::RNG random(seed);
  // The depth is the type without its channel count, so CV_8UC3 and CV_8UC1 get the same range.
  // The upper bound is exclusive for integers: 256 gives samples up to 255.
  if (CV_MAT_DEPTH(type) == CV_32F) {
    random.fill(image, cv::RNG::UNIFORM, -1e3, 1e3);
  } else {
    random.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
  }
  return image;
}

// Empty `params` leave the format's settings to OpenCV's defaults.
Bytes encoded(const char* extension, const cv::Mat& image, std::vector<int> params = {}) {
  Bytes out;
  EXPECT_TRUE(cv::imencode(extension, image, out, params));
  return out;
}

// A file and whether decodeWithOwnCodec must take it. A false is checked as strictly as a true: a
// decoder that starts to take such a file fails the test until its case is changed here.
struct CodecCase {
  const char* name;
  Bytes file;
  bool own;            // decoded here for IMREAD_UNCHANGED
  bool ownGrayColour;  // decoded here for IMREAD_GRAYSCALE and IMREAD_COLOR as well
};

// Files from cv::imencode and writeTiledTiff come first, then those from writePng. Gray TIFFs of
// 16 bits and float TIFFs are expected from the own decoder for IMREAD_UNCHANGED alone.
std::vector<CodecCase> codecCases() {
  std::vector<CodecCase> cases = {
      {"png gray 8", encoded(".png", randomImage(CV_8UC1, 1)), true, true},
      {"png bgr 8", encoded(".png", randomImage(CV_8UC3, 2)), true, true},
      {"png bgra 8", encoded(".png", randomImage(CV_8UC4, 3)), true, true},
      {"png gray 16", encoded(".png", randomImage(CV_16UC1, 4)), true, true},
      {"png bgr 16", encoded(".png", randomImage(CV_16UC3, 5)), true, true},
      {"png bgra 16", encoded(".png", randomImage(CV_16UC4, 6)), true, true},
      {"tiff gray 8 none",
       encoded(".tiff", randomImage(CV_8UC1, 7), {cv::IMWRITE_TIFF_COMPRESSION, 1}), true, true},
      {"tiff gray 8 lzw",
       encoded(".tiff", randomImage(CV_8UC1, 8), {cv::IMWRITE_TIFF_COMPRESSION, 5}), true, true},
      {"tiff gray 8 packbits",
       encoded(".tiff", randomImage(CV_8UC1, 9), {cv::IMWRITE_TIFF_COMPRESSION, 32773}), true,
       true},
      {"tiff gray 16 deflate",
       encoded(".tiff", randomImage(CV_16UC1, 10), {cv::IMWRITE_TIFF_COMPRESSION, 8}), true, false},
      {"tiff float lzw", encoded(".tiff", randomImage(CV_32FC1, 11)), true, false},
      {"tiff float none",
       encoded(".tiff", randomImage(CV_32FC1, 12), {cv::IMWRITE_TIFF_COMPRESSION, 1}), true, false},
      {"tiff float tiled deflate",
       writeTiledTiff(randomImage(CV_32FC1, 13), COMPRESSION_ADOBE_DEFLATE), true, false},
      {"tiff gray 8 tiled lzw", writeTiledTiff(randomImage(CV_8UC1, 14), COMPRESSION_LZW), true,
       true},
      {"tiff gray 16 tiled", writeTiledTiff(randomImage(CV_16UC1, 15), COMPRESSION_NONE), true,
       false},
      // Left to OpenCV: colour TIFFs and every BMP.
      {"tiff bgr 8", encoded(".tiff", randomImage(CV_8UC3, 16)), false, false},
      {"bmp bgr", encoded(".bmp", randomImage(CV_8UC3, 17)), false, false},
      {"bmp gray", encoded(".bmp", randomImage(CV_8UC1, 18)), false, false},
  };
  // In the order of PngKind's fields. The kinds with an alpha channel keep `transparent` false, as
  // PNG forbids a tRNS chunk beside one.
  const PngKind kinds[] = {
      {PNG_COLOR_TYPE_PALETTE, 8, false, false},    {PNG_COLOR_TYPE_PALETTE, 4, true, false},
      {PNG_COLOR_TYPE_PALETTE, 1, false, true},     {PNG_COLOR_TYPE_GRAY, 1, false, false},
      {PNG_COLOR_TYPE_GRAY, 2, true, false},        {PNG_COLOR_TYPE_GRAY, 4, false, true},
      {PNG_COLOR_TYPE_GRAY, 8, true, true},         {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true}, {PNG_COLOR_TYPE_RGB, 8, true, false},
      {PNG_COLOR_TYPE_RGB, 16, true, true},         {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true},
  };
  unsigned seed = 100;
  for (const PngKind& k : kinds) {
    // These share one name, so the index in the failure message tells them apart: the first is
    // #18, after the 18 cases above. Width comes before height here, giving the same 45 by 37 as
    // randomImage.
    cases.push_back({"png written by libpng", writePng(k, 45, 37, seed++), true, true});
  }
  return cases;
}

// OpenCV reads nothing of some kinds for some flags (a float TIFF as 8-bit
// gray): then neither may we.
void expectSame(const cv::Mat& ours, const cv::Mat& theirs, const std::string& what) {
  // Emptiness, type and size are settled before any pixel is read: the row comparison takes its
  // length from `ours` and would run past a smaller `theirs`. A failure ends this function, not
  // the calling test.
  ASSERT_EQ(ours.empty(), theirs.empty()) << what;
  ASSERT_EQ(ours.type(), theirs.type()) << what;
  ASSERT_EQ(ours.size(), theirs.size()) << what;
  // Bytes, not values: float NaNs and signed zeros must come through alike.
  for (int y = 0; y < ours.rows; ++y) {
    // Row by row, since a Mat may have padding between its rows that is no part of the image.
    ASSERT_EQ(std::memcmp(ours.ptr(y), theirs.ptr(y), ours.cols * ours.elemSize()), 0)
        << what << ", row " << y;
  }
}

// cv::imdecode is the reference for two paths: the own decoder where it takes the file, and
// decodeImageBytes, which must agree whether or not it did.
TEST(ImageCodec, GivesTheTypeAndPixelsOpenCvGivesForEveryKindAndFlag) {
  int index = 0;
  for (const CodecCase& c : codecCases()) {
    ASSERT_FALSE(c.file.empty()) << c.name;
    for (const int flags : {cv::IMREAD_UNCHANGED, cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR}) {
      const std::string what =
          std::string(c.name) + " #" + std::to_string(index) + ", flags " + std::to_string(flags);
      const cv::Mat theirs = cv::imdecode(c.file, flags);
      const std::optional<cv::Mat> own = decodeWithOwnCodec(c.file.data(), c.file.size(), flags);
      const bool expectOwn = flags == cv::IMREAD_UNCHANGED ? c.own : c.ownGrayColour;
      // A value means the own decoder took the file, even if the Mat in it is empty; no value
      // means it left the file alone.
      EXPECT_EQ(own.has_value(), expectOwn) << what;
      if (own) {
        expectSame(*own, theirs, what + ", own decoder");
      }
      expectSame(decodeImageBytes(c.file.data(), c.file.size(), flags), theirs, what);
    }
    ++index;
  }
}

// A cut or damaged file decodes to nothing, silently: libpng and libtiff print
// by default, and the programs' output is read by other programs.
TEST(ImageCodec, DamagedFilesDecodeToNothingAndPrintNothing) {
  const Bytes png = encoded(".png", randomImage(CV_8UC3, 20));
  const Bytes tiff = encoded(".tiff", randomImage(CV_32FC1, 21));
  Bytes badCrc = png;
  badCrc[40] ^= 0x55;  // inside IDAT: its CRC no longer matches
  // The cut at 33 keeps the 8-byte signature and the 25 bytes of the IHDR chunk, with no image
  // data after them. The 8 bytes of a TIFF header end with the offset of a directory that is then
  // past the end.
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"png cut in its image data", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"png cut after its header", Bytes(png.begin(), png.begin() + 33)},
      {"png with a damaged chunk", badCrc},
      {"tiff cut in its strips", Bytes(tiff.begin(), tiff.begin() + tiff.size() / 2)},
      {"tiff header only", Bytes(tiff.begin(), tiff.begin() + 8)},
  };
  for (const auto& c : cases) {
    // Captures the process's stderr, so that what the C libraries print is seen too. Only one
    // capture may run at a time: each must be fetched before the next turn starts another.
    testing::internal::CaptureStderr();
    const std::optional<cv::Mat> own =
        decodeWithOwnCodec(c.file.data(), c.file.size(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    // Both ways of giving nothing pass: no value, or an empty Mat.
    EXPECT_TRUE(!own || own->empty()) << c.name;
  }
}

TEST(ImageCodec, EncodesThroughOpenCvLoadedOnDemand) {
  const cv::Mat image = randomImage(CV_32FC1, 30);
  // Filled beforehand to show that encoding replaces the contents: three bytes left in front would
  // spoil the TIFF header and the decoding below.
  Bytes out = {1, 2, 3};
  ASSERT_TRUE(encodeImageBytes(".tiff", image, out, {}));
  EXPECT_TRUE(openCvImageLibraryLoaded());
  // Compared with the source image itself, so the default TIFF settings must keep floats bit for
  // bit.
  expectSame(decodeImageBytes(out.data(), out.size(), cv::IMREAD_UNCHANGED), image, "tiff");
  // OpenCV's own refusal comes through as the cv::Exception the callers catch.
  EXPECT_THROW(encodeImageBytes(".nosuchformat", image, out, {}), cv::Exception);
}

}  // namespace
}  // namespace hubvalve
