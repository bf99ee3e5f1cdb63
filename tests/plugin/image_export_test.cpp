// QCV::cvMatToQImage: formats, colour order, ownership of the pixels.
#include <gtest/gtest.h>
#include <QImage>

#include <thread>
#include <vector>

#include "plugin/image_export.h"
#include "tests/support/log_capture.h"

namespace {

using QCV::cvMatToQImage;

// Converts small matrices with known pixels and checks the resulting QImage: its format, its pixel
// values and whose memory it uses. The second argument of cvMatToQImage asks for a copy, the third
// for exchanging the first and third colour bytes. Without a copy, an 8-bit gray image points into
// the matrix, so these tests keep the matrix alive while they read the image.
TEST(ImageExport, ColourBytesAreSwappedOnlyWhenAsked) {
  // OpenCV's first byte is blue.
  const cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(255, 0, 0));
  const QImage swapped = cvMatToQImage(bgr, false, true);
  const QImage raw = cvMatToQImage(bgr, false, false);
  EXPECT_EQ(swapped.format(), QImage::Format_RGB888);
  EXPECT_EQ(swapped.pixel(1, 1), qRgb(0, 0, 255));
  // Unswapped, the leading 255 is read as red, so OpenCV's blue shows as red.
  EXPECT_EQ(raw.pixel(1, 1), qRgb(255, 0, 0));

  const cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(255, 0, 0, 200));
  const QImage rgba = cvMatToQImage(bgra, false, true);
  EXPECT_EQ(rgba.format(), QImage::Format_RGBA8888);
  // The swap leaves the fourth byte alone: alpha stays 200.
  EXPECT_EQ(rgba.pixel(2, 1), qRgba(0, 0, 255, 200));
}

TEST(ImageExport, GrayUsesTheMatrixMemoryAndTheGrayTable) {
  cv::Mat gray(3, 4, CV_8UC1, cv::Scalar(0));
  gray.at<uchar>(2, 1) = 200;
  const QImage image = cvMatToQImage(gray, false, false);
  EXPECT_EQ(image.format(), QImage::Format_Indexed8);
  EXPECT_EQ(image.constBits(), gray.data);
  // QImage takes x before y while at() takes the row first, so row 2, column 1 is read as (1, 2).
  EXPECT_EQ(image.pixelIndex(1, 2), 200);
  ASSERT_EQ(image.colorTable().size(), 256);
  // Entry 200 is opaque gray: 200 is 0xC8, repeated for red, green and blue under alpha 0xFF.
  EXPECT_EQ(image.colorTable()[200], 0xFFC8C8C8u);
  EXPECT_EQ(image.colorTable()[0], 0xFF000000u);
}

TEST(ImageExport, ColumnRangeFollowsTheRowStep) {
  cv::Mat wide(4, 10, CV_8UC1, cv::Scalar(0xEE));
  // A column range shares the wide matrix's buffer: rows are 4 pixels long but still start 10
  // bytes apart. Assuming tightly packed rows would shear the image.
  cv::Mat part = wide.colRange(2, 6);
  for (int y = 0; y < part.rows; ++y) {
    for (int x = 0; x < part.cols; ++x) {
      part.at<uchar>(y, x) = static_cast<uchar>(10 * y + x);
    }
  }
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy);
    const QImage image = cvMatToQImage(part, copy, false);
    ASSERT_EQ(image.size(), QSize(4, 4));
    // The copy keeps the source's step of 10 too, so each of its rows has 6 bytes beyond the 4
    // pixels.
    EXPECT_EQ(image.bytesPerLine(), 10);
    EXPECT_EQ(image.pixelIndex(3, 3), 33);
    EXPECT_EQ(image.constBits() == part.data, !copy);
  }
  // The copy takes each row's own bytes only: the neighbouring columns of the
  // wider matrix (0xEE) lie outside the matrix and never reach the copy.
  const QImage copied = cvMatToQImage(part, true, false);
  for (int y = 0; y < 4; ++y) {
    const uchar* line = copied.constScanLine(y);
    for (int x = 4; x < 10; ++x) {
      EXPECT_EQ(line[x], 0) << "row " << y << " byte " << x;
    }
  }
}

TEST(ImageExport, CopyOutlivesTheMatrix) {
  QImage image;
  {
    cv::Mat gray(5, 5, CV_8UC1, cv::Scalar(42));
    image = cvMatToQImage(gray, true, false);
  }
  // The matrix has released its buffer by now, so the value must come from the image's own pixels.
  EXPECT_EQ(image.pixelIndex(4, 4), 42);
}

TEST(ImageExport, FloatIsStretchedAndRounded) {
  const cv::Mat values = (cv::Mat_<float>(1, 3) << 0.f, 1.f, 2.f);
  // The range 0 to 2 is spread over 0 to 255, that is v * 255 / 2. The 8-bit pixels are newly
  // computed, so the image cannot point into the float matrix even though no copy is asked for.
  const QImage image = cvMatToQImage(values, false, false);
  ASSERT_EQ(image.format(), QImage::Format_Indexed8);
  // 1.0 maps to 127.5, which rounds to 128.
  EXPECT_EQ(image.pixelIndex(0, 0), 0);
  EXPECT_EQ(image.pixelIndex(1, 0), 128);
  EXPECT_EQ(image.pixelIndex(2, 0), 255);
}

TEST(ImageExport, FlatFloatGivesBlackInsteadOfDividingByZero) {
  // Minimum and maximum are both 5.5, which leaves a range of zero to scale by.
  const cv::Mat flat(3, 4, CV_32FC1, cv::Scalar(5.5));
  const QImage image = cvMatToQImage(flat, false, false);
  ASSERT_EQ(image.size(), QSize(4, 3));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(image.pixelIndex(x, y), 0);
    }
  }
}

TEST(ImageExport, UnhandledTypesWarnAndGiveNull) {
  hubvalve_test::LogCapture log;
  EXPECT_TRUE(cvMatToQImage(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1)), true, true).isNull());
  // The 2 in the message is the numeric value of CV_16UC1.
  EXPECT_EQ(log.texts(QtWarningMsg),
            QStringList("QCV::cvMatToQImage() - cv::Mat image type not handled in switch: 2"));
  EXPECT_TRUE(cvMatToQImage(cv::Mat(), false, true).isNull());
  const int sizes[] = {2, 2, 2};
  // A matrix with three dimensions has rows and cols of -1, so it cannot be described as an image.
  EXPECT_TRUE(cvMatToQImage(cv::Mat(3, sizes, CV_8UC1, cv::Scalar(1)), false, true).isNull());
}

TEST(ImageExport, GrayTableIsCompleteForThreadsStartingTogether) {
  std::vector<std::thread> threads;
  std::vector<int> sizes(8, 0);
  const cv::Mat gray(2, 2, CV_8UC1, cv::Scalar(1));
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own element of a vector that is already full size, so no lock is
    // needed; i is captured by value because the loop goes on changing it.
    threads.emplace_back(
        [&sizes, &gray, i] { sizes[i] = cvMatToQImage(gray, true, false).colorTable().size(); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (const int n : sizes) {
    EXPECT_EQ(n, 256);
  }
}

}  // namespace
