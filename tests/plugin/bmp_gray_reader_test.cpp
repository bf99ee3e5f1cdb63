#include "plugin/bmp_gray_reader.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#include "plugin/stored_background.h"

namespace hubvalve {
namespace {

// A hand-made 8-bit BMP: `info` header bytes (40, 108 or 124), `used` palette
// entries stored (0 means 256 in the header, and 256 are written), rows
// bottom-up padded to four bytes, or top-down for a negative height.
QByteArray paletteBmp(int width, int height, int info, int used, const std::vector<uchar>& bgra,
                      const cv::Mat& indices, int compression = 0) {
  const int stored = used == 0 ? 256 : used;
  const int pitch = (width + 3) & ~3;
  const int rows = height < 0 ? -height : height;
  const int offset = 14 + info + 4 * stored;
  QByteArray b(offset + pitch * rows, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = char((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, uint32_t(b.size()));
  put32(10, uint32_t(offset));
  put32(14, uint32_t(info));
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  put32(26, 1 | (8 << 16));  // one plane, 8 bits per pixel
  put32(30, uint32_t(compression));
  put32(46, uint32_t(used));
  for (int i = 0; i < 4 * stored; ++i)
    b[14 + info + i] = char(bgra[i % bgra.size()]);
  for (int y = 0; y < rows; ++y) {
    const int fileRow = height < 0 ? y : rows - 1 - y;
    for (int x = 0; x < width; ++x)
      b[offset + fileRow * pitch + x] = char(indices.at<uchar>(y, x));
  }
  return b;
}

cv::Mat randomBytes(int rows, int cols, int seed) {
  cv::Mat m(rows, cols, CV_8UC1);
  cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

std::vector<uchar> randomPalette(int seed) {
  cv::Mat m = randomBytes(1, 1024, seed);
  return std::vector<uchar>(m.data, m.data + 1024);
}

struct BmpCase {
  const char* name;
  QByteArray bytes;
  bool direct;  // taken by the direct reader (else left to the decoder)
};

std::vector<BmpCase> bmpCases() {
  const std::vector<uchar> gray = [] {
    std::vector<uchar> p;
    for (int i = 0; i < 256; ++i)
      p.insert(p.end(), {uchar(i), uchar(i), uchar(i), 0});
    return p;
  }();
  const cv::Mat img = randomBytes(7, 5, 1);
  QByteArray truncated = paletteBmp(5, 7, 40, 0, gray, img);
  truncated.chop(3);
  return {
      {"GrayPaletteOddWidth", paletteBmp(5, 7, 40, 0, gray, img), true},
      {"ColourPalette", paletteBmp(6, 4, 40, 0, randomPalette(2), randomBytes(4, 6, 3)), true},
      // Indices past the 16 stored entries read as black.
      {"SixteenEntries", paletteBmp(9, 3, 40, 16, randomPalette(4), randomBytes(3, 9, 5)), true},
      {"VersionFiveHeader", paletteBmp(417, 33, 124, 0, randomPalette(6), randomBytes(33, 417, 7)),
       true},
      {"OnePixel", paletteBmp(1, 1, 108, 0, gray, randomBytes(1, 1, 8)), true},
      {"TopDownRows", paletteBmp(5, -7, 40, 0, gray, img), false},
      {"RunLengthEncoded", paletteBmp(5, 7, 40, 0, gray, img, 1), false},
      {"TruncatedPixels", truncated, false},
  };
}

// Every case written as a file of its own, in a folder whose name is not ASCII.
class StoredBackgroundRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.filePath(QStringLiteral("Station \u00dc \u99c5"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    cases_ = bmpCases();
    // Files as OpenCV itself writes them: gray, and colour (24-bit, left to the decoder).
    for (const auto& written :
         {std::make_pair("ImwriteGray", randomBytes(333, 417, 9)),
          std::make_pair("ImwriteColour", cv::Mat(5, 6, CV_8UC3, cv::Scalar(10, 200, 90)))}) {
      std::vector<uchar> bytes;
      ASSERT_TRUE(cv::imencode(".bmp", written.second, bytes));
      cases_.push_back(
          {written.first,
           QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())),
           written.second.channels() == 1});
    }
    for (const BmpCase& c : cases_) {
      QFile f(path(c));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
  }
  void TearDown() override { recheckDirectBmpReader(decodeGray); }

  QString path(const BmpCase& c) const { return QDir(folder_).filePath(QString(c.name) + ".BMP"); }

  // Whether the direct reader took the file, reading it as readStoredBackground does.
  static bool readDirectly(const QString& path) {
    QFile file(path);
    cv::Mat gray;
    return file.open(QIODevice::ReadOnly) &&
           readPaletteBmpAsGray(file, parseBmpHeader(file.read(kBmpHeadBytes), file.size()), gray);
  }

  void expectDecoderPixels() const {
    for (const BmpCase& c : cases_) {
      // cv::imread of the file: what the plug-in read before it decoded from memory.
      const cv::Mat expected =
          cv::imread(QFile::encodeName(path(c)).toStdString(), cv::IMREAD_GRAYSCALE);
      const cv::Mat got = readStoredBackground(path(c), qint64(1) << 30);
      ASSERT_EQ(got.size(), expected.size()) << c.name;
      ASSERT_EQ(got.type(), expected.type()) << c.name;
      EXPECT_TRUE(expected.empty() || cv::countNonZero(got != expected) == 0) << c.name;
    }
  }

  QTemporaryDir dir_;
  QString folder_;
  std::vector<BmpCase> cases_;
};

// Whatever the path, readStoredBackground gives cv::imread's pixels.
TEST_F(StoredBackgroundRead, SameAsTheDecoder) {
  ASSERT_TRUE(directBmpReaderEnabled()) << "the probe disagrees with this OpenCV";
  for (const BmpCase& c : cases_) {
    EXPECT_EQ(readDirectly(path(c)), c.direct) << c.name;
  }
  expectDecoderPixels();
}

// A decoder that disagrees on the probe (here one that darkens every pixel)
// turns the direct reader off: every file then goes to the real decoder.
TEST_F(StoredBackgroundRead, DisagreeingDecoderTurnsTheDirectReaderOff) {
  recheckDirectBmpReader([](const QByteArray& bytes) {
    cv::Mat gray = decodeGray(bytes);
    gray -= 1;
    return gray;
  });
  EXPECT_FALSE(directBmpReaderEnabled());
  for (const BmpCase& c : cases_) {
    EXPECT_FALSE(readDirectly(path(c))) << c.name;
  }
  expectDecoderPixels();
  recheckDirectBmpReader(decodeGray);
  EXPECT_TRUE(directBmpReaderEnabled());
}

TEST(BmpHeader, AnnouncedPixelsFromTheFirstBytes) {
  const cv::Mat img = randomBytes(7, 5, 1);
  const QByteArray file = paletteBmp(5, -7, 40, 0, randomPalette(1), img);
  const struct {
    const char* name;
    QByteArray head;
    qint64 announced;
  } cases[] = {
      {"TopDownHeight", file.left(kBmpHeadBytes), 35},
      {"ShorterThanTheHeight", file.left(25), -1},
      {"NoSignature", QByteArray(kBmpHeadBytes, 'x'), -1},
  };
  for (const auto& c : cases) {
    const BmpHeader header = parseBmpHeader(c.head, file.size());
    EXPECT_EQ(header.announcedPixels, c.announced) << c.name;
    EXPECT_FALSE(header.direct) << c.name;
  }
}

}  // namespace
}  // namespace hubvalve
